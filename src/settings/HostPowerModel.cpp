#include "HostPowerModel.h"

#include "common/Json.h"
#include "common/PrivateFiles.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

namespace pylora::settings {

Q_LOGGING_CATEGORY(lcSettings, "pylora.settings")

namespace {

// The switch a settings file holds, or why it holds none.
struct StoredSwitch {
    std::optional<bool> enabled;
    QString cause;
};

StoredSwitch readSwitch(const QString &path)
{
    QByteArray bytes;
    try {
        // The Gateway reads this file too; its mode bits are not ours to judge.
        bytes = PrivateFiles::readFile(path, 64 * 1024, PrivateFiles::Modes::Any);
    } catch (const Error &error) {
        return {std::nullopt, error.description()};
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return {std::nullopt, QStringLiteral("not JSON: ") + error.errorString()};
    if (!document.isObject())
        return {std::nullopt, QStringLiteral("not a JSON object")};
    const QJsonObject object = document.object();
    const QJsonValue version = object.value(QStringLiteral("version"));
    if (version.isUndefined())
        return {std::nullopt, QStringLiteral("\"version\" is missing")};
    if (!version.isDouble() || version.toDouble() != 1)
        return {std::nullopt, QStringLiteral("unsupported version ") + QString::fromUtf8(json::serialize(version))};
    const QJsonValue enabled = object.value(QStringLiteral("enabled"));
    if (!enabled.isBool())
        return {std::nullopt, QStringLiteral("\"enabled\" is missing or not a boolean")};
    return {enabled.toBool(), {}};
}

} // namespace

HostPowerModel::HostPowerModel(HostPowerSettingsStore store, int port, std::function<bool()> canManage, QObject *parent)
    : QObject(parent), m_store(std::move(store)), m_port(port), m_canManage(std::move(canManage))
{
}

void HostPowerModel::loadSettings()
{
    const QString path = m_store.filePath();
    if (!QFileInfo::exists(path)) {
        m_isEnabled = false;
        emit isEnabledChanged();
        return;
    }
    const StoredSwitch stored = readSwitch(path);
    if (stored.enabled) {
        m_isEnabled = *stored.enabled;
        emit isEnabledChanged();
    } else {
        qCWarning(lcSettings).noquote() << "cannot read" << path << "-" << stored.cause;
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
