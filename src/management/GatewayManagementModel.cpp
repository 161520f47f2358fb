#include "GatewayManagementModel.h"

namespace pylora::management {

GatewayManagementModel::GatewayManagementModel(int port, std::function<bool()> canManage, QObject *parent)
    : QObject(parent), m_port(port), m_canManage(std::move(canManage))
{
}

void GatewayManagementModel::setHasCurrentDeviceConnections(bool current)
{
    if (m_hasCurrentDeviceConnections == current)
        return;
    m_hasCurrentDeviceConnections = current;
    emit devicesChanged();
}

void GatewayManagementModel::updatePort(int port)
{
    m_port = port;
    ++m_portUpdates;
    m_isLoadingDevices = false;
    m_hasLoadedDevices = false;
    m_devicesError.reset();
    emit devicesChanged();
    emit isLoadingDevicesChanged();
    resetPairing();
}

void GatewayManagementModel::resetPairing()
{
    // Pairing state arrives with the pairing page.
}

QCoro::Task<> GatewayManagementModel::refreshDevices()
{
    // The device-list request belongs to the management model proper; not built yet.
    co_return;
}

QCoro::Task<> GatewayManagementModel::cancelAllRequests()
{
    // The management model's admin client arrives with the management model proper.
    co_return;
}

void GatewayManagementModel::publishDevices(QList<gateway::ManagedDevice> devices)
{
    m_devices = std::move(devices);
    m_hasLoadedDevices = true;
    m_hasCurrentDeviceConnections = true;
    m_devicesError.reset();
    emit devicesChanged();
}

void GatewayManagementModel::publishDevicesFailure(const QString &message)
{
    m_devicesError = message;
    m_hasCurrentDeviceConnections = false;
    emit devicesChanged();
}

} // namespace pylora::management
