#pragma once

#include "common/Cancellation.h"
#include "common/UniqueFd.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>

namespace pylora::lifecycle {

// The exclusive, non-blocking flock on "gateway-operation.lock" in the support folder that
// every copy of the app and the update installer take around work on the login service or
// the Gateway's files. The lock belongs to the open descriptor: it ends when this object is
// released (unlock, then close) or the process exits. The descriptor is close-on-exec.
class GatewayOperationLock {
public:
    GatewayOperationLock(GatewayOperationLock &&other) noexcept = default;
    GatewayOperationLock &operator=(GatewayOperationLock &&other) noexcept;
    ~GatewayOperationLock() { release(); }

    int descriptor() const { return m_fd.get(); }
    void release();

private:
    friend GatewayOperationLock acquireGatewayOperationLock(const QString &folder);
    explicit GatewayOperationLock(UniqueFd fd) : m_fd(std::move(fd)) {}

    UniqueFd m_fd;
};

inline const QString GatewayOperationLockName = QStringLiteral("gateway-operation.lock");

// Creates the folder (0700) when missing or narrows it to 0700 (PosixError(EACCES) when it is
// not a folder of this user), opens the lock file (created empty 0600, never
// through a symbolic link) and locks it. Throws GatewayStartupError::anotherOperation when
// another holder has it, PosixError(EACCES) when the file cannot be opened, and
// PosixError with flock's code for any other failure.
GatewayOperationLock acquireGatewayOperationLock(const QString &folder);

// Runs `operation` under the lock. With `waitForLock`, a held lock is tried again every
// 0.1 s until `waitLimit` after the call; without it a held lock fails at once. Before the
// lock is taken and again once it is held, a cancelled token or a closed gate (`mayManage`
// false: management suspended, another copy in charge, an update maintenance) ends the call
// with CancelledError. The lock is released whether the operation returns or throws.
QCoro::Task<> withGatewayOperationLock(QString folder, bool waitForLock, std::chrono::milliseconds waitLimit,
                                       std::function<bool()> mayManage, std::function<QCoro::Task<>()> operation,
                                       Cancellation token = {});

} // namespace pylora::lifecycle
