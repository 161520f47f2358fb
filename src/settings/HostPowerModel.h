#pragma once

#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace pylora::settings {

// "power-settings.json" in the support folder: whether the Gateway keeps the computer awake.
struct HostPowerSettingsStore {
    QString directory;
    QString filePath() const { return directory + QStringLiteral("/power-settings.json"); }
};

// The sleep-prevention switch and the Gateway's report of its effect.
class HostPowerModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY isEnabledChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
public:
    HostPowerModel(HostPowerSettingsStore store, int port, std::function<bool()> canManage, QObject *parent = nullptr);

    bool isEnabled() const { return m_isEnabled; }
    QString errorMessage() const { return m_errorMessage.value_or(QString()); }
    int port() const { return m_port; }
    QUuid revision() const { return m_revision; }
    bool isPolling() const { return m_polling; }

    // Reads power-settings.json ({"version": 1, "enabled": Bool}). Never throws.
    void loadSettings();
    void setPort(int port);
    void startPolling();
    void stopPolling();

Q_SIGNALS:
    void isEnabledChanged();
    void errorMessageChanged();
    void statusChanged();

private:
    HostPowerSettingsStore m_store;
    int m_port;
    std::function<bool()> m_canManage;
    bool m_isEnabled = false;
    std::optional<QString> m_errorMessage;
    QUuid m_revision = QUuid::createUuid();
    bool m_polling = false;
};

} // namespace pylora::settings
