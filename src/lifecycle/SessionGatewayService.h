#pragma once

#include "GatewayServiceManaging.h"

#include <QByteArray>
#include <QStringList>

#include <sys/types.h>

namespace pylora::platform {

// The login service for machines without a systemd user manager (CI, containers): register
// starts the launcher detached in a session of its own, with a clean login-like environment,
// and records it in the support folder ("gateway-service.json": label, launcher, pid and its
// boot-relative start ticks); unregister stops the launcher's whole process tree and removes
// the record; status reads the record. Nothing restarts a launcher that ends; the lifecycle's
// recovery registers it again.
class SessionGatewayService final : public GatewayServiceManaging {
public:
    SessionGatewayService(GatewayServiceConfiguration configuration, RecordFileAccess files);

    GatewayServiceStatus lastKnownStatus() const override { return m_lastStatus; }
    QCoro::Task<GatewayServiceStatus> status() override;
    QCoro::Task<> registerService() override;
    QCoro::Task<> unregisterService() override;

    QString recordPath() const;
    // How long unregister waits after SIGTERM before SIGKILL.
    void setTerminationGrace(std::chrono::milliseconds grace) { m_terminationGrace = grace; }

    // The environment the launcher starts with: HOME, USER, LANG, PATH and XDG_DATA_HOME only.
    static QStringList launcherEnvironment(const QString &dataHome);

private:
    struct Registration {
        QString label;
        QString launcher;
        pid_t pid = 0;
        quint64 startTicks = 0;
    };
    std::optional<Registration> readRegistration() const;
    GatewayServiceStatus readStatus() const;

    GatewayServiceConfiguration m_configuration;
    RecordFileAccess m_files;
    GatewayServiceStatus m_lastStatus = GatewayServiceStatus::NotRegistered;
    std::chrono::milliseconds m_terminationGrace{3000};
};

} // namespace pylora::platform
