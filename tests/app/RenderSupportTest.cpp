// The page renderer's waits end when what they wait for ends, a throwing task included.
#include "RenderSupport.h"

#include <QElapsedTimer>
#include <QCoroTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace pylora;

namespace {

// Ends after a 20 ms single-shot timer, then either returns value or throws, so both await paths
// run through a real event-loop wait.
QCoro::Task<int> answerLater(int value, bool fail)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(20);
    co_await timer;
    if (fail)
        throw std::runtime_error("refused");
    co_return value;
}

} // namespace

TEST(RenderSupport, AwaitEndsWhenTheTaskEndsOrThrows)
{
    // Both cases must end well under the 10-second limit; a throw that left await waiting would
    // take the full ten seconds and fail the 5000 ms check.
    for (const bool fail : {false, true}) {
        QElapsedTimer timer;
        timer.start();
        EXPECT_EQ(render::await(answerLater(1, fail), 10000), !fail) << (fail ? "throwing" : "ending");
        EXPECT_LT(timer.elapsed(), 5000) << (fail ? "a throw ends the wait" : "the end ends the wait");
    }
}

TEST(RenderSupport, SpinUntilReportsTheConditionAtTheLimit)
{
    bool fired = false;
    QTimer::singleShot(10, [&] { fired = true; });
    EXPECT_TRUE(render::spinUntil([&] { return fired; }, 5000));
    EXPECT_FALSE(render::spinUntil([] { return false; }, 30));
}
