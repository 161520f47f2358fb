#include "common/PageWork.h"
#include "CoroTest.h"

#include <gtest/gtest.h>

#include <QPointer>

using namespace pylora;
using namespace std::chrono_literals;

namespace {

// Records each run: the key it saw, and whether it ended by cancellation or by itself.
struct Recorder {
    QStringList started;
    int cancelled = 0;
    int finished = 0;
    int overlapping = 0;
    int live = 0;
    std::chrono::milliseconds span = 50ms;

    PageWork::Work work(PageWork *page)
    {
        return [this, page](Cancellation token) -> QCoro::Task<> {
            overlapping += live > 0 ? 1 : 0;
            ++live;
            started << page->key().toString();
            bool wasCancelled = false;
            try {
                co_await sleepFor(span, token);
                ++finished;
            } catch (const CancelledError &) {
                wasCancelled = true;
            }
            if (wasCancelled) {
                ++cancelled;
                // Still busy for a moment after the cancel: a new run must wait for this one.
                co_await sleepFor(20ms);
            }
            --live;
            if (wasCancelled)
                throw CancelledError();
        };
    }
};

} // namespace

TEST(PageWork, RunsWhileActiveAndRestartsOnANewKey)
{
    PageWork page;
    Recorder recorder;
    page.setWork(recorder.work(&page));
    page.setKey(8787);
    EXPECT_EQ(page.runs(), 0) << "nothing runs before the page is shown";

    page.setActive(true);
    ASSERT_TRUE(test::spinUntil([&] { return page.running(); }));
    page.setKey(8788);
    page.setKey(8788); // the same key again is no change
    ASSERT_TRUE(test::spinUntil([&] { return recorder.finished == 1; }));
    EXPECT_EQ(recorder.started, (QStringList{QStringLiteral("8787"), QStringLiteral("8788")}));
    EXPECT_EQ(recorder.cancelled, 1);
    EXPECT_EQ(recorder.overlapping, 0);
    ASSERT_TRUE(test::spinUntil([&] { return !page.running(); }));

    // Shown and given a new key in one turn: one run, with the new key.
    page.setActive(false);
    page.setActive(true);
    page.setKey(9000);
    ASSERT_TRUE(test::spinUntil([&] { return recorder.finished == 2; }));
    EXPECT_EQ(recorder.started.last(), QStringLiteral("9000"));
    EXPECT_EQ(recorder.started.size(), 3);
}

TEST(PageWork, HidingCancelsAndShowingAgainRunsAfresh)
{
    PageWork page;
    Recorder recorder;
    recorder.span = 10s;
    page.setWork(recorder.work(&page));
    page.setActive(true);
    ASSERT_TRUE(test::spinUntil([&] { return page.running(); }));
    page.setActive(false);
    ASSERT_TRUE(test::spinUntil([&] { return recorder.cancelled == 1 && !page.running(); }));

    // Hidden, shown and nudged in one turn: one new run, after the cancelled one ended.
    page.setActive(true);
    page.setActive(false);
    page.setActive(true);
    page.runNow();
    ASSERT_TRUE(test::spinUntil([&] { return page.running(); }));
    test::spinFor(100ms);
    EXPECT_EQ(recorder.overlapping, 0);
    EXPECT_EQ(recorder.started.size(), 2);
    test::runTask(page.stop());
    EXPECT_FALSE(page.running());
    EXPECT_EQ(recorder.cancelled, 2);
}

TEST(PageWork, DestroyedPageCancelsItsWork)
{
    Recorder recorder;
    recorder.span = 10s;
    auto page = std::make_unique<PageWork>();
    page->setWork(recorder.work(page.get()));
    page->setActive(true);
    ASSERT_TRUE(test::spinUntil([&] { return recorder.live == 1; }));
    page.reset();
    ASSERT_TRUE(test::spinUntil([&] { return recorder.live == 0; }));
    EXPECT_EQ(recorder.cancelled, 1);
}
