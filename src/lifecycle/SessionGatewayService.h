#pragma once

#include "platform/GatewayServiceManaging.h"

#include <QByteArray>
#include <QStringList>

#include <chrono>
#include <sys/types.h>

namespace pylora::lifecycle {

// The login service for machines without a systemd user manager (CI, containers): register
// starts the launcher detached in a session of its own, with a clean login-like environment
// and a mark of this registration (system::MarkVariable) that everything it starts inherits,
// and records it in the support folder ("gateway-service.json": label, launcher, the mark,
// written before the launcher starts, then the launcher's pid with its boot-relative start time
// and the boot); unregister stops the launcher's whole process tree (UpdateProcess::owned) and
// every process carrying the mark, then its group, also when the launcher (by then the Gateway)
// has died and left children in it, looks again for what started meanwhile until a fresh look
// finds nothing of it, and only then removes the record. Every signal goes through a pidfd
// opened before the process was proven ours, so a process that took a freed number is never
// hit; without pidfds nothing is signalled and the stop fails; a record of an earlier boot names
// nothing to stop. The app, what it started, its group and its session are never signalled; a
// stop that this leaves with the launcher running (the Gateway ran the app) fails and keeps the
// record. Status reads the record. Nothing restarts a launcher that ends; the lifecycle's
// recovery registers it again.
class SessionGatewayService final : public platform::GatewayServiceManaging {
public:
    explicit SessionGatewayService(platform::GatewayServiceConfiguration configuration);

    platform::GatewayServiceStatus lastKnownStatus() const override { return m_lastStatus; }
    QCoro::Task<platform::GatewayServiceStatus> status() override;
    QCoro::Task<> registerService() override;
    QCoro::Task<> unregisterService() override;

    QString recordPath() const;
    // How long unregister waits after SIGTERM before SIGKILL.
    void setTerminationGrace(std::chrono::milliseconds grace) { m_terminationGrace = grace; }

    // The environment the launcher starts with: HOME, USER, LANG, PATH and XDG_DATA_HOME only.
    static QStringList launcherEnvironment(const QString &dataHome);

private:
    struct Registration;
    std::optional<Registration> readRegistration() const;
    platform::GatewayServiceStatus readStatus() const;

    platform::GatewayServiceConfiguration m_configuration;
    platform::GatewayServiceStatus m_lastStatus = platform::GatewayServiceStatus::NotRegistered;
    std::chrono::milliseconds m_terminationGrace{3000};
};

} // namespace pylora::lifecycle
