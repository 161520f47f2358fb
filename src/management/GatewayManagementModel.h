#pragma once

#include "gateway_client/ManagedDevice.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace pylora::management {

// The model behind the overview, pairing, devices, projects and Codex pages. For now it
// carries what the shell reads: the paired devices and whether their connection flags are
// current.
class GatewayManagementModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasLoadedDevices READ hasLoadedDevices NOTIFY devicesChanged)
    Q_PROPERTY(bool hasCurrentDeviceConnections READ hasCurrentDeviceConnections NOTIFY devicesChanged)
    Q_PROPERTY(QString devicesErrorMessage READ devicesErrorMessage NOTIFY devicesChanged)
    Q_PROPERTY(bool isLoadingDevices READ isLoadingDevices NOTIFY isLoadingDevicesChanged)
public:
    GatewayManagementModel(int port, std::function<bool()> canManage, QObject *parent = nullptr);

    const QList<gateway::ManagedDevice> &devices() const { return m_devices; }
    bool hasLoadedDevices() const { return m_hasLoadedDevices; }
    bool hasCurrentDeviceConnections() const { return m_hasCurrentDeviceConnections; }
    void setHasCurrentDeviceConnections(bool current);
    QString devicesErrorMessage() const { return m_devicesError.value_or(QString()); }
    bool hasDevicesError() const { return m_devicesError.has_value(); }
    bool isLoadingDevices() const { return m_isLoadingDevices; }
    int port() const { return m_port; }
    int portUpdates() const { return m_portUpdates; }

    // Does not compare: every call starts afresh on the given port.
    void updatePort(int port);
    void resetPairing();
    QCoro::Task<> refreshDevices();
    QCoro::Task<> cancelAllRequests();

    // What a device-list reply publishes; the admin client delivers it once it lands.
    void publishDevices(QList<gateway::ManagedDevice> devices);
    void publishDevicesFailure(const QString &message);

Q_SIGNALS:
    void devicesChanged();
    void isLoadingDevicesChanged();

private:
    int m_port;
    std::function<bool()> m_canManage;
    QList<gateway::ManagedDevice> m_devices;
    bool m_hasLoadedDevices = false;
    bool m_hasCurrentDeviceConnections = false;
    std::optional<QString> m_devicesError;
    bool m_isLoadingDevices = false;
    int m_portUpdates = 0;
};

} // namespace pylora::management
