/*
 * Drives the coroutine helpers to completion with runTask, or spins the event loop with spinUntil
 * while detached tasks run. Cancellation is fired from a QTimer single shot so that it lands while
 * the awaited sleep, reply or task is still pending, and network replies come from a FakeGateway.
 * Copies of a TaskHandle share one run, so every awaiter and any later wait see its one result,
 * error or cancellation.
 */
#include "common/Async.h"

#include "CoroTest.h"
#include "FakeGateway.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QtConcurrent>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace pylora;
using pylora::test::runTask;
using pylora::test::spinUntil;

TEST(Async, SleepEndsAfterItsSpanAndCancelWakesItEarly)
{
    QElapsedTimer timer;
    timer.start();
    runTask(sleepFor(30ms));
    // One millisecond of slack is allowed below the 30 ms span, since elapsed reads whole
    // milliseconds.
    EXPECT_GE(timer.elapsed(), 29);

    Cancellation token;
    timer.restart();
    // The lambda holds a copy of token, and the expected throw shows that copies share one
    // cancellation state: cancel on the copy wakes the sleep that awaits the original.
    QTimer::singleShot(20ms, [token] { token.cancel(); });
    EXPECT_THROW(runTask(sleepFor(10s, token)), CancelledError);
    EXPECT_LT(timer.elapsed(), 2000);

    // Already cancelled: throws without sleeping.
    EXPECT_THROW(runTask(sleepFor(10s, token)), CancelledError);
}

TEST(Async, SleepUntilUsesTheBootClockDeadline)
{
    const Deadline deadline = Deadline::after(40ms);
    runTask(sleepUntil(deadline));
    EXPECT_TRUE(deadline.hasPassed());
    EXPECT_EQ(deadline.remaining(), 0ms);
}

TEST(Async, CancelDuringAReplyAbortsIt)
{
    test::FakeGateway server;
    // The slow route gets a 5 s span, beyond the 2 s bound below, so only the cancel at 50 ms can
    // end the wait in time.
    server.on("GET", "slow", test::FakeGateway::Reply{200, "{}", 5s, {}});
    QNetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl(server.baseUrl() + "/slow"))));
    Cancellation token;
    QTimer::singleShot(50ms, [token] { token.cancel(); });
    QElapsedTimer timer;
    timer.start();
    EXPECT_THROW(runTask(awaitReply(reply.get(), token)), CancelledError);
    EXPECT_LT(timer.elapsed(), 2000);
    // Cancelling aborts the reply itself, not only the wait, so the reply reports finished with
    // OperationCanceledError.
    EXPECT_TRUE(reply->isFinished());
    EXPECT_EQ(reply->error(), QNetworkReply::OperationCanceledError);
}

TEST(Async, AwaitReplyReturnsWhenTheReplyFinishes)
{
    test::FakeGateway server;
    server.on("GET", "ok", 200, "{\"a\":1}");
    QNetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl(server.baseUrl() + "/ok"))));
    runTask(awaitReply(reply.get()));
    EXPECT_EQ(reply->readAll(), "{\"a\":1}");
}

TEST(Async, TaskHandleIsAwaitedByManyAndKeepsItsResult)
{
    auto handle = TaskHandle<int>::start([](Cancellation token) -> QCoro::Task<int> {
        co_await sleepFor(30ms, token);
        co_return 42;
    });
    EXPECT_TRUE(handle.isRunning());
    int first = 0, second = 0;
    // Each awaiter takes the handle by value, so copies of one handle share a single run and its
    // result.
    auto a = [](TaskHandle<int> h, int &out) -> QCoro::Task<> { out = co_await h.wait(); };
    auto t1 = a(handle, first);
    auto t2 = a(handle, second);
    ASSERT_TRUE(spinUntil([&] { return first && second; }));
    EXPECT_EQ(first, 42);
    EXPECT_EQ(second, 42);
    EXPECT_FALSE(handle.isRunning());
    // Awaiting a finished task returns its result at once.
    EXPECT_EQ(runTask(handle.wait()), 42);

    // A result that a move would empty reaches every awaiter whole.
    auto text = TaskHandle<QString>::start([](Cancellation token) -> QCoro::Task<QString> {
        co_await sleepFor(30ms, token);
        co_return QStringLiteral("结果");
    });
    QString firstText, secondText;
    auto b = [](TaskHandle<QString> h, QString &out) -> QCoro::Task<> { out = co_await h.wait(); };
    auto t3 = b(text, firstText);
    auto t4 = b(text, secondText);
    // This spins only until the task ends, so the checks below also expect both awaiters to have
    // resumed by then.
    ASSERT_TRUE(spinUntil([&] { return !text.isRunning(); }));
    EXPECT_EQ(firstText, QStringLiteral("结果"));
    EXPECT_EQ(secondText, QStringLiteral("结果"));
    EXPECT_EQ(runTask(text.wait()), QStringLiteral("结果"));
}

TEST(Async, TaskHandleCarriesErrorsAndCancellation)
{
    auto failing = TaskHandle<>::start([](Cancellation) -> QCoro::Task<> {
        co_await sleepFor(1ms);
        throw Error(QStringLiteral("失败"));
    });
    try {
        runTask(failing.wait());
        FAIL() << "no error";
    } catch (const Error &error) {
        EXPECT_EQ(error.description(), QStringLiteral("失败"));
    }

    auto sleeping = TaskHandle<>::start([](Cancellation token) -> QCoro::Task<> { co_await sleepFor(10s, token); });
    // Cancel comes right after start, while the body is in its 10 s sleep, and wait is expected to
    // rethrow CancelledError at once.
    sleeping.cancel();
    EXPECT_THROW(runTask(sleeping.wait()), CancelledError);
    EXPECT_FALSE(sleeping.isRunning());

    // An empty handle has nothing to wait for.
    runTask(TaskHandle<>().wait());
}

namespace {
// An owner that cancels its task when destroyed; the task must not touch it afterwards.
class Owner : public QObject {
public:
    int wakes = 0;
    TaskHandle<> task;
    void start()
    {
        task = TaskHandle<>::start([this](Cancellation token) { return run(token); });
    }
    // Cancelling here makes the pending sleep throw CancelledError instead of resuming run
    // normally.
    ~Owner() override { task.cancel(); }

private:
    QCoro::Task<> run(Cancellation token)
    {
        // A QPointer becomes null when its QObject is destroyed, so after resuming, the check sees
        // a deleted owner before anything touches wakes.
        QPointer self(this);
        co_await sleepFor(50ms, token);
        if (!self)
            co_return;
        ++wakes;
    }
};
} // namespace

TEST(Async, AnOwnerDestroyedWhileItsTaskSleepsCancelsItAndIsNotResumedInto)
{
    auto owner = std::make_unique<Owner>();
    owner->start();
    // A copy of the handle is taken before the owner, which holds the other copy, is destroyed, so
    // wait still has the task to follow.
    auto handle = owner->task;
    owner.reset();
    EXPECT_THROW(runTask(handle.wait()), CancelledError);
    // Nothing resumes into the destroyed owner (AddressSanitizer would report it).
    test::spinFor(100ms);
}

TEST(Async, AwaitFutureReturnsTheWorkersResult)
{
    auto future = QtConcurrent::run([] { return 7; });
    EXPECT_EQ(runTask(awaitFuture(future)), 7);
}

TEST(Async, AwaitFutureRethrowsTheWorkersOwnError)
{
    // The explicit int return type makes this a QFuture<int> though the lambda only throws; the
    // worker's own Error is expected back with its text.
    auto failing = QtConcurrent::run([]() -> int { throw Error(QStringLiteral("写入失败。")); });
    try {
        runTask(awaitFuture(failing));
        ADD_FAILURE() << "no error";
    } catch (const Error &error) {
        EXPECT_EQ(error.description(), QStringLiteral("写入失败。"));
    }
    auto failingVoid = QtConcurrent::run([] { throw CancelledError(); });
    EXPECT_THROW(runTask(awaitFuture(failingVoid)), CancelledError);
}

TEST(Async, CompletedTasksEndAtOnce)
{
    auto nothing = completed();
    EXPECT_TRUE(nothing.isReady());
    runTask(std::move(nothing));
    auto value = completed(QStringLiteral("x"));
    EXPECT_TRUE(value.isReady());
    EXPECT_EQ(runTask(std::move(value)), QStringLiteral("x"));
}
