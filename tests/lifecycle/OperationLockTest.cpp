#include "CoroTest.h"
#include "installer/MacUpdateError.h"
#include "lifecycle/GatewayOperationLock.h"
#include "lifecycle/GatewayStartupError.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace pylora;
using namespace pylora::lifecycle;
using namespace std::chrono_literals;

namespace {

class OperationLockTest : public testing::Test {
protected:
    QString folder() const { return m_dir.path() + QStringLiteral("/state/Pylora"); }

    // Runs an operation under the lock and tells whether it ran; rethrows the call's error.
    bool runLocked(bool waitForLock, std::chrono::milliseconds limit = 30s, std::function<bool()> mayManage = {},
                   Cancellation token = {})
    {
        bool ran = false;
        test::runTask(withGatewayOperationLock(folder(), waitForLock, limit, std::move(mayManage), [&]() -> QCoro::Task<> {
            ran = true;
            // Held while the operation runs.
            EXPECT_THROW(acquireGatewayOperationLock(folder()), GatewayStartupError);
            co_return;
        }, token));
        return ran;
    }
    static GatewayStartupError::Kind kindOf(const std::function<void()> &call)
    {
        try {
            call();
        } catch (const GatewayStartupError &error) {
            return error.kind();
        }
        ADD_FAILURE() << "no GatewayStartupError";
        return GatewayStartupError::Kind::TimedOut;
    }

    QTemporaryDir m_dir;
};

TEST_F(OperationLockTest, CreatesPrivateFolderAndLockFile)
{
    auto lock = acquireGatewayOperationLock(folder());
    EXPECT_GE(lock.descriptor(), 0);
    struct stat info {};
    ASSERT_EQ(stat(QFile::encodeName(folder()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(QFile::encodeName(folder() + QStringLiteral("/gateway-operation.lock")).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 0);
    lock.release();
    EXPECT_NO_THROW(acquireGatewayOperationLock(folder()));
}

TEST_F(OperationLockTest, HeldLockIsBusyAtOnceOrAfterTheWait)
{
    auto held = std::make_optional(acquireGatewayOperationLock(folder()));
    EXPECT_EQ(kindOf([&] { acquireGatewayOperationLock(folder()); }), GatewayStartupError::Kind::AnotherOperation);
    EXPECT_EQ(kindOf([&] { runLocked(false); }), GatewayStartupError::Kind::AnotherOperation);

    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(kindOf([&] { runLocked(true, 300ms); }), GatewayStartupError::Kind::AnotherOperation);
    EXPECT_GE(timer.elapsed(), 300);

    // Freed while waiting: the operation runs.
    QTimer::singleShot(250ms, [&] { held.reset(); });
    timer.restart();
    EXPECT_TRUE(runLocked(true));
    EXPECT_GE(timer.elapsed(), 200);
}

TEST_F(OperationLockTest, ReleasedAfterFailureCancellationAndClosedGate)
{
    // The operation's own error reaches the caller and the lock is free afterwards.
    EXPECT_THROW(test::runTask(withGatewayOperationLock(folder(), false, 30s, {}, []() -> QCoro::Task<> {
                     throw Error(QStringLiteral("boom"));
                     co_return;
                 })),
                 Error);
    EXPECT_NO_THROW(acquireGatewayOperationLock(folder()));

    // A gate that closes while waiting ends the wait silently.
    auto held = std::make_optional(acquireGatewayOperationLock(folder()));
    bool open = true;
    QTimer::singleShot(200ms, [&] { open = false; });
    EXPECT_THROW(runLocked(true, 30s, [&] { return open; }), CancelledError);

    Cancellation token;
    QTimer::singleShot(200ms, [&] { token.cancel(); });
    EXPECT_THROW(runLocked(true, 30s, {}, token), CancelledError);
    held.reset();
    EXPECT_NO_THROW(acquireGatewayOperationLock(folder()));

    EXPECT_THROW(runLocked(false, 30s, [] { return false; }), CancelledError);
}

TEST_F(OperationLockTest, SymbolicLinkInPlaceOfTheLockIsRefused)
{
    QDir().mkpath(folder());
    const QString target = m_dir.path() + QStringLiteral("/target");
    QFile(target).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QFile::link(target, folder() + QStringLiteral("/gateway-operation.lock")));
    try {
        acquireGatewayOperationLock(folder());
        FAIL() << "lock taken through a link";
    } catch (const PosixError &error) {
        EXPECT_EQ(error.code(), EACCES);
    }
    EXPECT_EQ(QFileInfo(target).size(), 0);
}

} // namespace
