#pragma once

#include "GatewayServiceManaging.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QVariant>
#include <QSet>

namespace pylora::platform {

// The login service as a systemd user unit "<label>.service", generated from the bundle's
// service definition into the user's unit folder ($XDG_CONFIG_HOME/systemd/user) and driven
// through the user manager's D-Bus API (org.freedesktop.systemd1.Manager on the session bus),
// asynchronously. KillMode=control-group stops the launcher, the Gateway and all they started.
// The object must outlive the tasks it returns.
class SystemdGatewayService final : public GatewayServiceManaging {
public:
    SystemdGatewayService(GatewayServiceConfiguration configuration, QDBusConnection bus, QString unitFolder);
    ~SystemdGatewayService() override;

    GatewayServiceStatus lastKnownStatus() const override { return m_lastStatus; }
    QCoro::Task<GatewayServiceStatus> status() override;
    QCoro::Task<> registerService() override;
    QCoro::Task<> unregisterService() override;

    QString unitName() const { return m_configuration.label + QLatin1String(".service"); }
    QString unitPath() const { return m_unitFolder + QLatin1Char('/') + unitName(); }
    // How long unregister waits for the stop job to finish.
    void setStopWait(std::chrono::milliseconds wait) { m_stopWait = wait; }

    // The unit for a definition. Throws GatewayServiceError for a path that a unit file cannot
    // carry safely (control characters).
    static QByteArray unitFileText(const GatewayServiceDefinition &definition, const QString &launcher, const QString &dataHome);
    // $XDG_CONFIG_HOME/systemd/user, or ~/.config/systemd/user.
    static QString defaultUnitFolder();
    // Whether the bus has a systemd user manager that answers.
    static QCoro::Task<bool> isAvailable(QDBusConnection bus);

private:
    class JobWatcher;

    // Built outside the coroutines: GCC rejects braced lists inside co_await expressions.
    template <typename... Arguments>
    QCoro::Task<QDBusMessage> call(const char *method, Arguments... arguments)
    {
        return callWith(method, QList<QVariant>{QVariant::fromValue(arguments)...});
    }
    QCoro::Task<QDBusMessage> callWith(const char *method, QList<QVariant> arguments);
    std::optional<QString> unitLauncher() const;

    GatewayServiceConfiguration m_configuration;
    QDBusConnection m_bus;
    QString m_unitFolder;
    GatewayServiceStatus m_lastStatus = GatewayServiceStatus::NotRegistered;
    std::chrono::milliseconds m_stopWait{15000};
};

} // namespace pylora::platform
