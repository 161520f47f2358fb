/*
 * Decides whether the app is dark from the user's dark-mode preference and the desktop colour
 * scheme, which it reads from the XDG desktop portal over D-Bus. PortalColorSchemeSource reads the
 * scheme once, asynchronously, and then follows SettingChanged signals, emitting
 * colorSchemeChanged only on a real change. Appearance recomputes on that signal or on a change of
 * the preference key, and emits darkChanged only when the result flips. A set preference always
 * wins over the desktop.
 */
#include "Appearance.h"

#include "Platform.h"
#include "PortalSettingsProxy.h"
#include "common/Preferences.h"

#include <QCoroDBusPendingReply>
#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QPointer>

namespace pylora {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString kColorSchemeKey = QStringLiteral("color-scheme");

// Older portals wrap the value of Read in a second variant.
std::optional<quint32> portalUInt(QVariant value)
{
    // The loop unwraps at most four nested variant layers; anything deeper stays wrapped and fails
    // the type check below.
    for (int depth = 0; depth < 4 && value.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
        value = value.value<QDBusVariant>().variant();
    bool ok = false;
    const uint number = value.toUInt(&ok);
    // Only an Int or UInt is accepted; a string that converts to a number is still refused.
    if (!ok || (value.metaType().id() != QMetaType::UInt && value.metaType().id() != QMetaType::Int))
        return std::nullopt;
    return number;
}

} // namespace

DesktopColorScheme desktopColorSchemeFromPortalValue(quint32 value)
{
    switch (value) {
    case 1:
        return DesktopColorScheme::Dark;
    case 2:
        return DesktopColorScheme::Light;
    default:
        // Any value other than 1 or 2 maps to no preference.
        return DesktopColorScheme::NoPreference;
    }
}

bool resolveDarkAppearance(std::optional<bool> darkModeSetting, DesktopColorScheme desktop)
{
    if (darkModeSetting)
        return *darkModeSetting;
    // With no preference set, only a Dark desktop gives dark; Light and NoPreference both give
    // light.
    return desktop == DesktopColorScheme::Dark;
}

PortalColorSchemeSource::PortalColorSchemeSource(QDBusConnection bus, QObject *parent)
    : DesktopColorSchemeSource(parent)
    , m_bus(std::move(bus))
{
    // Without a bus connection, no read or signal is set up and the scheme stays unchanged.
    if (!m_bus.isConnected())
        return;
    // No sender: naming the portal would make the connection look up its owner synchronously.
    auto *settings = new PortalSettingsProxy(QString(), kPortalPath, m_bus, this);
    // The signal is connected before the read starts, so a change during the read is caught and
    // sets m_changeSeen.
    connect(settings, &PortalSettingsProxy::SettingChanged, this, &PortalColorSchemeSource::onSettingChanged);
    m_reading = readScheme();
}

QCoro::Task<> PortalColorSchemeSource::readScheme()
{
    // Read goes out as a plain message: a proxy naming the portal would look up its owner with a
    // blocking call as it is made.
    auto message = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("Read"));
    message << kAppearanceGroup << kColorSchemeKey;
    // The guarded pointer lets the coroutine notice whether the source was destroyed while it
    // waited.
    QPointer self(this);
    QDBusPendingReply<QDBusVariant> pending = m_bus.asyncCall(message);
    const QDBusPendingReply<QDBusVariant> reply = co_await pending;
    // A change signalled meanwhile is newer than this answer.
    if (!self || m_changeSeen)
        co_return;
    if (reply.isError()) {
        // A failed read only logs the error name and leaves the scheme unchanged.
        qCDebug(lcPlatform) << "desktop colour scheme unavailable:" << reply.error().name();
        co_return;
    }
    const auto value = portalUInt(QVariant::fromValue(reply.value()));
    // A value that is not an integer counts as no preference.
    setScheme(value ? desktopColorSchemeFromPortalValue(*value) : DesktopColorScheme::NoPreference);
}

void PortalColorSchemeSource::onSettingChanged(const QString &group, const QString &key, const QDBusVariant &value)
{
    // Any other portal setting is ignored.
    if (group != kAppearanceGroup || key != kColorSchemeKey)
        return;
    m_changeSeen = true;
    const auto number = portalUInt(QVariant::fromValue(value));
    setScheme(number ? desktopColorSchemeFromPortalValue(*number) : DesktopColorScheme::NoPreference);
}

void PortalColorSchemeSource::setScheme(DesktopColorScheme scheme)
{
    // Repeating the same scheme emits nothing.
    if (m_scheme == scheme)
        return;
    m_scheme = scheme;
    emit colorSchemeChanged();
}

Appearance::Appearance(Preferences &preferences, DesktopColorSchemeSource &desktop, QObject *parent)
    : QObject(parent)
    , m_preferences(preferences)
    , m_desktop(desktop)
{
    connect(&m_preferences, &Preferences::valueChanged, this, [this](const QString &key) {
        if (key == kDarkModePreferenceKey)
            update();
    });
    connect(&m_desktop, &DesktopColorSchemeSource::colorSchemeChanged, this, &Appearance::update);
    // The starting value is set directly, without emitting darkChanged.
    m_dark = resolveDarkAppearance(m_preferences.boolValue(kDarkModePreferenceKey), m_desktop.colorScheme());
}

void Appearance::update()
{
    const bool dark = resolveDarkAppearance(m_preferences.boolValue(kDarkModePreferenceKey), m_desktop.colorScheme());
    if (m_dark == dark)
        return;
    m_dark = dark;
    emit darkChanged();
}

} // namespace pylora
