#include "GatewayOperationLock.h"

#include "GatewayStartupError.h"
#include "PrivateFolder.h"
#include "common/Async.h"
#include "installer/MacUpdateError.h"
#include "installer/UpdateInstallLock.h"


#include <cerrno>
#include <sys/file.h>
#include <unistd.h>

namespace pylora::lifecycle {

using namespace std::chrono_literals;

GatewayOperationLock &GatewayOperationLock::operator=(GatewayOperationLock &&other) noexcept
{
    if (this != &other) {
        release();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

void GatewayOperationLock::release()
{
    if (m_fd < 0)
        return;
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
}

GatewayOperationLock acquireGatewayOperationLock(const QString &folder)
{
    createPrivateFolder(folder);
    installer::UniqueFd fd = installer::tryLockFile(folder + QLatin1Char('/') + GatewayOperationLockName);
    if (fd)
        return GatewayOperationLock(fd.release());
    const int error = errno;
    if (error == EWOULDBLOCK)
        throw GatewayStartupError::anotherOperation();
    throw installer::PosixError(error > 0 ? error : EIO);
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
            if (error.kind() != GatewayStartupError::Kind::AnotherOperation || !waitForLock || deadline.hasPassed())
                throw;
        }
        co_await sleepUntil(Deadline::after(100ms), token);
    }
    checkGate(); // releases the lock on the way out when it throws
    co_await operation();
}

} // namespace pylora::lifecycle
