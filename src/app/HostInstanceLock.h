#pragma once

#include "common/Error.h"
#include "common/PosixError.h"
#include "common/UniqueFd.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace pylora::app {

// The single-instance lock: an exclusive flock on "host-instance.lock" in the support folder,
// held for as long as this object lives. Nothing unlocks explicitly; the file stays.
class HostInstanceLock {
public:
    static constexpr auto FileName = "host-instance.lock";

    // Takes the lock on `folder` (created 0700 if missing, narrowed to 0700 if wider). Throws
    // HostInstanceAlreadyRunning when another process holds it, PosixError for every other failure.
    static std::shared_ptr<HostInstanceLock> acquire(const QString &folder);

    HostInstanceLock(const HostInstanceLock &) = delete;
    HostInstanceLock &operator=(const HostInstanceLock &) = delete;

    int descriptor() const { return m_descriptor.get(); }

    // The holder's pid from the first bytes of the file: trimmed, optional sign, digits only,
    // within 32 bits.
    static std::optional<qint32> parseHolder(const QByteArray &bytes);

private:
    explicit HostInstanceLock(UniqueFd descriptor) : m_descriptor(std::move(descriptor)) {}
    UniqueFd m_descriptor;
};

// Another process holds the lock; `holder` is the pid read from the file, when readable.
class HostInstanceAlreadyRunning : public Error {
public:
    explicit HostInstanceAlreadyRunning(std::optional<qint32> holder)
        : Error(QStringLiteral("Pylora 已在运行。")), m_holder(holder) {}
    std::optional<qint32> holder() const { return m_holder; }

private:
    std::optional<qint32> m_holder;
};

} // namespace pylora::app
