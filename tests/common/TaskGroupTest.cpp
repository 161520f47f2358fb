/*
 * Exercises TaskGroup, which starts coroutine tasks from factories that receive a Cancellation
 * token and hands back a TaskHandle for each. Owner plays the part of a model that keeps a group
 * as a member. Its work checks a QPointer to itself after each wait, so deleting the owner must
 * cancel the tasks before they touch it. The cases pin down which tasks the group keeps, how
 * cancel, destruction and moves reach the handles, and what wait covers.
 */
#include "common/TaskGroup.h"

#include "CoroTest.h"

#include <QObject>
#include <QPointer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace pylora;
using pylora::test::runTask;
using pylora::test::spinUntil;

namespace {

// Counts the tasks the group still keeps by walking its iterator range.
int kept(const TaskGroup<> &group)
{
    return int(std::distance(group.begin(), group.end()));
}

// An owner as the models are: its work sleeps, then checks the owner before touching it.
class Owner : public QObject {
public:
    TaskGroup<> tasks;
    int touched = 0;

    TaskHandle<> startSleep(std::chrono::milliseconds span, bool *ended)
    {
        return tasks.start([this, span, ended](Cancellation token) { return sleepThenTouch(span, token, ended); });
    }

private:
    QCoro::Task<> sleepThenTouch(std::chrono::milliseconds span, Cancellation token, bool *ended)
    {
        // Taken before the first suspension, so a deleted owner reads as null on resume instead of
        // leaving a dangling this.
        QPointer self(this);
        // A cancelled sleep throws CancelledError; catching it lets the coroutine still set ended
        // and then check the owner.
        try {
            co_await sleepFor(span, token);
        } catch (const CancelledError &) {
        }
        *ended = true;
        // Either the owner is gone or the group was cancelled with the owner alive; in both cases
        // touched stays unchanged.
        if (!self || token.isCancelled())
            co_return;
        ++touched;
    }
};

} // namespace

TEST(TaskGroup, StartKeepsOnlyRunningTasksAndHandsBackTheResult)
{
    TaskGroup<int> group;
    const TaskHandle<int> quick = group.start([](Cancellation) -> QCoro::Task<int> { co_return 7; });
    EXPECT_EQ(runTask(quick.wait()), 7);
    const TaskHandle<int> slow = group.start([](Cancellation token) -> QCoro::Task<int> {
        co_await sleepFor(10s, token);
        co_return 1;
    });
    // The ended task was forgotten when the next one started.
    EXPECT_EQ(std::distance(group.begin(), group.end()), 1);
    EXPECT_TRUE(group.isRunning());
    // Cancelling ends the 10 s sleep early; its handle's wait then throws CancelledError.
    group.cancel();
    EXPECT_THROW(runTask(slow.wait()), CancelledError);
    EXPECT_FALSE(group.isRunning());
}

TEST(TaskGroup, GoingAwayCancelsEveryTaskAndTheWorkFindsItsOwnerGone)
{
    bool firstEnded = false;
    bool secondEnded = false;
    auto *owner = new Owner;
    const TaskHandle<> first = owner->startSleep(10s, &firstEnded);
    const TaskHandle<> second = owner->startSleep(10s, &secondEnded);
    EXPECT_EQ(kept(owner->tasks), 2);
    delete owner;
    EXPECT_TRUE(first.isCancelled());
    EXPECT_TRUE(second.isCancelled());
    // Under ASan a resume into the deleted owner would fail here.
    EXPECT_TRUE(spinUntil([&] { return firstEnded && secondEnded; }, 2s));
}

TEST(TaskGroup, WaitCoversTasksStartedMeanwhileAndOutlivesTheGroup)
{
    Owner owner;
    bool firstEnded = false;
    bool secondEnded = false;
    // The first task ends near 20 ms and the timer adds a second at 10 ms that ends near 70 ms, so
    // wait must cover both for touched to reach 2.
    owner.startSleep(20ms, &firstEnded);
    QTimer::singleShot(10ms, &owner, [&] { owner.startSleep(60ms, &secondEnded); });
    runTask(owner.tasks.wait());
    EXPECT_TRUE(firstEnded);
    EXPECT_TRUE(secondEnded);
    EXPECT_EQ(owner.touched, 2);

    // The group goes away while an awaiter waits: the awaiter ends with the cancelled work.
    auto group = std::make_unique<TaskGroup<>>();
    group->start([](Cancellation token) { return sleepFor(10s, token); });
    bool waited = false;
    auto waiter = [](const TaskGroup<> &g, bool &done) -> QCoro::Task<> {
        co_await g.wait();
        done = true;
    }(*group, waited);
    group.reset();
    EXPECT_TRUE(spinUntil([&] { return waited; }, 2s));
}

TEST(TaskGroup, MovingHandsTheTasksOverAndReplacingCancelsTheOldOnes)
{
    TaskGroup<> first;
    const TaskHandle<> moved = first.start([](Cancellation token) { return sleepFor(10s, token); });
    TaskGroup<> second = std::move(first);
    EXPECT_EQ(kept(first), 0);
    EXPECT_EQ(kept(second), 1);
    EXPECT_FALSE(moved.isCancelled());

    TaskGroup<> third;
    const TaskHandle<> replaced = third.start([](Cancellation token) { return sleepFor(10s, token); });
    // Move-assigning over third cancels the task third already held, while the moved task stays
    // live.
    third = std::move(second);
    EXPECT_TRUE(replaced.isCancelled());
    EXPECT_FALSE(moved.isCancelled());
    third.cancel();
    EXPECT_TRUE(spinUntil([&] { return !moved.isRunning() && !replaced.isRunning(); }, 2s));
}
