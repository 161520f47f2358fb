/*
 * Takes and gives up the exclusive flock that keeps gateway work from overlapping, and runs a
 * coroutine while holding it. acquireGatewayOperationLock prepares the folder and tries the lock
 * once, turning a held lock into a startup error. withGatewayOperationLock repeats that try every
 * 100 ms until its deadline, checking the token and the gate before each try and once more after
 * success. The lock lives in a local optional, so it is released when the coroutine finishes or
 * throws.
 */
#include "GatewayOperationLock.h"

#include "GatewayStartupError.h"
#include "common/Async.h"
#include "common/LockFile.h"
#include "common/PrivateFiles.h"

#include <cerrno>
#include <sys/file.h>
#include <unistd.h>

namespace pylora::lifecycle {

using namespace std::chrono_literals;

GatewayOperationLock &GatewayOperationLock::operator=(GatewayOperationLock &&other) noexcept
{
    if (this != &other) {
        // Unlock and close whatever this object holds before taking the other's descriptor, so the
        // old lock is not kept; the self check stops an object from dropping its own lock.
        release();
        m_fd = std::move(other.m_fd);
    }
    return *this;
}

void GatewayOperationLock::release()
{
    if (!m_fd)
        return;
    ::flock(m_fd.get(), LOCK_UN);
    m_fd.reset();
}

GatewayOperationLock acquireGatewayOperationLock(const QString &folder)
{
    PrivateFiles::createFolder(folder, PrivateFiles::Existing::Narrow);
    UniqueFd fd = tryLockFile(folder + QLatin1Char('/') + GatewayOperationLockName);
    if (fd)
        return GatewayOperationLock(std::move(fd));
    // errno is read at once, before later calls can change it; a zero or negative value becomes
    // EIO so the thrown error always carries a code.
    const int error = errno;
    if (error == EWOULDBLOCK)
        throw GatewayStartupError::anotherOperation();
    throw PosixError(error > 0 ? error : EIO);
}

QCoro::Task<> withGatewayOperationLock(QString folder, bool waitForLock, std::chrono::milliseconds waitLimit,
                                       std::function<bool()> mayManage, std::function<QCoro::Task<>()> operation,
                                       Cancellation token)
{
    const Deadline deadline = Deadline::after(waitLimit);
    auto checkGate = [&] {
        token.throwIfCancelled();
        if (mayManage && !mayManage())
            throw CancelledError();
    };
    std::optional<GatewayOperationLock> lock;
    for (;;) {
        checkGate();
        try {
            lock.emplace(acquireGatewayOperationLock(folder));
            break;
        } catch (const GatewayStartupError &error) {
            // Only a held lock is retried, and only when waiting was asked for and the deadline
            // has not passed; any other failure propagates unchanged.
            if (error.kind() != GatewayStartupError::Kind::AnotherOperation || !waitForLock || deadline.hasPassed())
                throw;
        }
        co_await sleepUntil(Deadline::after(100ms), token);
    }
    checkGate(); // releases the lock on the way out when it throws
    co_await operation();
}

} // namespace pylora::lifecycle
