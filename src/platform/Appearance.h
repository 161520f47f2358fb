#pragma once

#include <QCoroTask>
#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <optional>

class QDBusVariant;

namespace pylora {

class Preferences;

// User defaults key: absent follows the desktop, true forces dark, false forces light.
inline const QString kDarkModePreferenceKey = QStringLiteral("darkMode");

// The desktop's colour-scheme preference as the settings portal reports it.
enum class DesktopColorScheme {
    Unavailable,  // no portal, no answer yet, or it does not know the setting
    NoPreference,
    Dark,
    Light,
};

// Portal values: 1 dark, 2 light, 0 and anything else no preference.
DesktopColorScheme desktopColorSchemeFromPortalValue(quint32 value);

// The setting wins; unset follows the desktop; a desktop without a preference gives light.
bool resolveDarkAppearance(std::optional<bool> darkModeSetting, DesktopColorScheme desktop);

// Where the desktop's colour scheme comes from; the portal in the app, a fake in tests.
class DesktopColorSchemeSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual DesktopColorScheme colorScheme() const = 0;

Q_SIGNALS:
    void colorSchemeChanged();
};

// Reads "org.freedesktop.appearance" "color-scheme" from the desktop portal's Settings interface
// and follows its SettingChanged signal. Every call is asynchronous; until the first answer,
// and on a bus without a portal, the scheme is Unavailable.
class PortalColorSchemeSource final : public DesktopColorSchemeSource {
    Q_OBJECT
public:
    explicit PortalColorSchemeSource(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    DesktopColorScheme colorScheme() const override { return m_scheme; }

private:
    QCoro::Task<> readScheme();
    void onSettingChanged(const QString &group, const QString &key, const QDBusVariant &value);
    void setScheme(DesktopColorScheme scheme);

    QDBusConnection m_bus;
    QCoro::Task<> m_reading;
    DesktopColorScheme m_scheme = DesktopColorScheme::Unavailable;
    bool m_changeSeen = false;
};

// Whether the app draws itself dark: follows the "darkMode" default and the desktop live.
class Appearance : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool dark READ isDark NOTIFY darkChanged)
public:
    Appearance(Preferences &preferences, DesktopColorSchemeSource &desktop, QObject *parent = nullptr);

    bool isDark() const { return m_dark; }

Q_SIGNALS:
    void darkChanged();

private:
    void update();

    Preferences &m_preferences;
    DesktopColorSchemeSource &m_desktop;
    bool m_dark = false;
};

} // namespace pylora
