#include "HostPowerModel.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace pylora::settings {

HostPowerModel::HostPowerModel(HostPowerSettingsStore store, int port, std::function<bool()> canManage, QObject *parent)
    : QObject(parent), m_store(std::move(store)), m_port(port), m_canManage(std::move(canManage))
{
}

void HostPowerModel::loadSettings()
{
    QFile file(m_store.filePath());
    if (!file.exists()) {
        m_isEnabled = false;
        emit isEnabledChanged();
        return;
    }
    std::optional<bool> enabled;
    if (QFileInfo(file).isFile() && file.open(QIODevice::ReadOnly)) {
        const QJsonObject object = QJsonDocument::fromJson(file.read(64 * 1024)).object();
        const QJsonValue version = object.value(QStringLiteral("version"));
        const QJsonValue value = object.value(QStringLiteral("enabled"));
        if (version.isDouble() && version.toDouble() == 1 && value.isBool())
            enabled = value.toBool();
    }
    if (enabled) {
        m_isEnabled = *enabled;
        emit isEnabledChanged();
    } else {
        m_errorMessage = QStringLiteral("无法读取保持唤醒设置，请重新保存开关。");
        emit errorMessageChanged();
    }
}

void HostPowerModel::setPort(int port)
{
    if (port == m_port)
        return;
    m_port = port;
    m_revision = QUuid::createUuid();
    emit statusChanged();
}

void HostPowerModel::startPolling()
{
    // Reading the Gateway's power status belongs to sleep prevention; not built yet.
    m_polling = true;
}

void HostPowerModel::stopPolling()
{
    m_polling = false;
    m_revision = QUuid::createUuid();
}

} // namespace pylora::settings
