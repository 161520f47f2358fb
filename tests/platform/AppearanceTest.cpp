/*
 * Checks how the app picks a light or dark look. A stored dark-mode preference wins when it holds
 * a boolean; otherwise the desktop's colour scheme counts, and only a Dark desktop gives dark. The
 * pure resolver and the portal-value mapping are tested directly, while Appearance is driven
 * through a FakeDesktop whose set() raises colorSchemeChanged. The portal tests start a private
 * bus per test, serve a FakePortal Settings object on one connection and point
 * PortalColorSchemeSource at another. They then spin the event loop until the asynchronous read or
 * a SettingChanged signal lands.
 */
#include "platform/Appearance.h"

#include "CoroTest.h"
#include "PrivateBus.h"
#include "common/Preferences.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusVariant>
#include <QProcess>
#include <QDir>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using pylora::DesktopColorScheme;

// A desktop whose colour scheme the test sets.
class FakeDesktop : public pylora::DesktopColorSchemeSource {
public:
    DesktopColorScheme colorScheme() const override { return m_scheme; }
    // Stores the scheme before emitting, so a listener that reads colorScheme() from the signal
    // already sees the new value.
    void set(DesktopColorScheme scheme)
    {
        m_scheme = scheme;
        emit colorSchemeChanged();
    }

private:
    DesktopColorScheme m_scheme = DesktopColorScheme::Unavailable;
};

TEST(AppearanceTest, SettingOutranksTheDesktopWhichOutranksLight)
{
    struct Case {
        std::optional<bool> setting;
        DesktopColorScheme desktop;
        bool dark;
    };
    // Covers every mix of setting (true, false, unset) with the four desktop schemes. A set
    // boolean decides alone. With it unset only Dark yields dark, so NoPreference and Unavailable
    // fall back to light.
    const Case cases[] = {
        {true, DesktopColorScheme::Dark, true},
        {true, DesktopColorScheme::Light, true},
        {true, DesktopColorScheme::NoPreference, true},
        {true, DesktopColorScheme::Unavailable, true},
        {false, DesktopColorScheme::Dark, false},
        {false, DesktopColorScheme::Light, false},
        {false, DesktopColorScheme::NoPreference, false},
        {false, DesktopColorScheme::Unavailable, false},
        {std::nullopt, DesktopColorScheme::Dark, true},
        {std::nullopt, DesktopColorScheme::Light, false},
        {std::nullopt, DesktopColorScheme::NoPreference, false},
        {std::nullopt, DesktopColorScheme::Unavailable, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "setting " << (c.setting ? (*c.setting ? "true" : "false") : "unset")
                                        << ", desktop " << int(c.desktop));
        EXPECT_EQ(pylora::resolveDarkAppearance(c.setting, c.desktop), c.dark);

        // The same through the live object, built first and then brought to the case.
        FakeDesktop desktop;
        // The file is removed before each case so that a value stored by an earlier iteration does
        // not come back as this case's setting.
        const QString path = QDir::homePath() + QStringLiteral("/prefs.json");
        QFile::remove(path);
        pylora::Preferences preferences(path);
        pylora::Appearance appearance(preferences, desktop);
        // The desktop changes first, then the setting, so a stale value must be replaced. With
        // setting false and a Dark desktop, isDark is true after this line and must turn false
        // once the preference arrives.
        desktop.set(c.desktop);
        if (c.setting)
            preferences.setValue(pylora::kDarkModePreferenceKey, *c.setting);
        EXPECT_EQ(appearance.isDark(), c.dark);
    }
}

TEST(AppearanceTest, PortalValuesMapToSchemes)
{
    EXPECT_EQ(pylora::desktopColorSchemeFromPortalValue(0), DesktopColorScheme::NoPreference);
    EXPECT_EQ(pylora::desktopColorSchemeFromPortalValue(1), DesktopColorScheme::Dark);
    EXPECT_EQ(pylora::desktopColorSchemeFromPortalValue(2), DesktopColorScheme::Light);
    // A value outside 0 to 2, here 7, falls back to NoPreference rather than Unavailable.
    EXPECT_EQ(pylora::desktopColorSchemeFromPortalValue(7), DesktopColorScheme::NoPreference);
}

// A string stored under the dark-mode key counts as no setting, so the desktop decides.
TEST(AppearanceTest, ANonBooleanSettingFollowsTheDesktop)
{
    FakeDesktop desktop;
    pylora::Preferences preferences(QDir::homePath() + QStringLiteral("/prefs.json"));
    preferences.setValue(pylora::kDarkModePreferenceKey, QStringLiteral("yes"));
    pylora::Appearance appearance(preferences, desktop);
    QSignalSpy changed(&appearance, &pylora::Appearance::darkChanged);
    desktop.set(DesktopColorScheme::Dark);
    EXPECT_TRUE(appearance.isDark());
    // The fake emits colorSchemeChanged again with the same scheme, but darkChanged must not
    // repeat: the spy holds only the light-to-dark change.
    desktop.set(DesktopColorScheme::Dark);
    EXPECT_EQ(changed.count(), 1);
}

// The desktop portal's Settings interface, served on a connection of its own.
class FakePortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // Held as a QVariant so a test can hand back either a bare uint32 or one wrapped in a
    // QDBusVariant.
    QVariant reply;          // what Read answers for the colour scheme
    bool knowsSetting = true;

public Q_SLOTS:
    // Answers only the appearance colour-scheme key. Any other key, or any key while knowsSetting
    // is false, gets a NotFound error reply, which the client must treat as an Unavailable scheme.
    QDBusVariant Read(const QString &group, const QString &key)
    {
        if (!knowsSetting || group != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme")) {
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("no such setting"));
            return {};
        }
        return QDBusVariant(reply);
    }

Q_SIGNALS:
    void SettingChanged(const QString &group, const QString &key, const QDBusVariant &value);
};

// Each test gets a bus of its own, so that tests running side by side do not see each other's portal.
class PortalTest : public testing::Test {
protected:
    // Two named connections to the same private daemon, so the portal and the client are separate
    // peers and the client's calls really cross the bus.
    void SetUp() override
    {
        if (!m_bus.isRunning())
            GTEST_SKIP() << "dbus-daemon is not available";
        m_portalBus = std::make_unique<QDBusConnection>(m_bus.connect(QStringLiteral("fake-portal")));
        m_clientBus = std::make_unique<QDBusConnection>(m_bus.connect(QStringLiteral("portal-client")));
        ASSERT_TRUE(m_portalBus->isConnected());
        ASSERT_TRUE(m_clientBus->isConnected());
    }
    void serve(FakePortal &portal)
    {
        // Exports the object at the portal path, then claims the portal's well-known name; the
        // no-portal test below is the case where that name stays unclaimed.
        ASSERT_TRUE(m_portalBus->registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                                QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        ASSERT_TRUE(m_portalBus->registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    }
    QDBusConnection client() const { return *m_clientBus; }

    pylora::test::PrivateBus m_bus;
    std::unique_ptr<QDBusConnection> m_portalBus;
    std::unique_ptr<QDBusConnection> m_clientBus;
};

TEST_F(PortalTest, ReadsTheSchemeAndFollowsItsChanges)
{
    FakePortal portal;
    // Older portals wrap the value in a second variant.
    portal.reply = QVariant::fromValue(QDBusVariant(QVariant::fromValue(quint32(1))));
    serve(portal);

    pylora::PortalColorSchemeSource source(client());
    // The read is asynchronous: straight after construction the scheme is still Unavailable, and
    // only spinning the event loop delivers the answer.
    EXPECT_EQ(source.colorScheme(), DesktopColorScheme::Unavailable);
    ASSERT_TRUE(pylora::test::spinUntil([&] { return source.colorScheme() != DesktopColorScheme::Unavailable; }));
    // The doubly wrapped 1 unwraps to Dark.
    EXPECT_EQ(source.colorScheme(), DesktopColorScheme::Dark);

    QSignalSpy changed(&source, &pylora::DesktopColorSchemeSource::colorSchemeChanged);
    emit portal.SettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"),
                               QDBusVariant(QVariant::fromValue(quint32(2))));
    ASSERT_TRUE(pylora::test::spinUntil([&] { return changed.count() == 1; }));
    EXPECT_EQ(source.colorScheme(), DesktopColorScheme::Light);

    // Other settings are not ours.
    emit portal.SettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("accent-color"),
                               QDBusVariant(QVariant::fromValue(quint32(1))));
    // Only this signal may take the count from one to two. Had the accent-colour signal been
    // taken, its value 1 would have counted first.
    emit portal.SettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"),
                               QDBusVariant(QVariant::fromValue(quint32(0))));
    ASSERT_TRUE(pylora::test::spinUntil([&] { return changed.count() == 2; }));
    EXPECT_EQ(source.colorScheme(), DesktopColorScheme::NoPreference);
}

TEST_F(PortalTest, ASingleVariantAnswerIsReadToo)
{
    FakePortal portal;
    portal.reply = QVariant::fromValue(quint32(2));
    serve(portal);
    pylora::PortalColorSchemeSource source(client());
    ASSERT_TRUE(pylora::test::spinUntil([&] { return source.colorScheme() != DesktopColorScheme::Unavailable; }));
    EXPECT_EQ(source.colorScheme(), DesktopColorScheme::Light);
}

TEST_F(PortalTest, WithoutAPortalTheSchemeStaysUnavailableAndTheAppLight)
{
    pylora::PortalColorSchemeSource source(client());
    // Gives a call to the unclaimed name time to fail; the scheme must stay Unavailable rather
    // than change.
    pylora::test::spinFor(std::chrono::milliseconds(300));
    EXPECT_EQ(source.colorScheme(), DesktopColorScheme::Unavailable);

    pylora::Preferences preferences(QDir::homePath() + QStringLiteral("/prefs.json"));
    // With no portal and no stored setting the resolver's last rule applies, so the look is light.
    pylora::Appearance appearance(preferences, source);
    EXPECT_FALSE(appearance.isDark());
}

TEST_F(PortalTest, APortalThatDoesNotKnowTheSettingCountsAsUnavailable)
{
    FakePortal portal;
    portal.knowsSetting = false;
    serve(portal);
    pylora::PortalColorSchemeSource source(client());
    pylora::test::spinFor(std::chrono::milliseconds(300));
    EXPECT_EQ(source.colorScheme(), DesktopColorScheme::Unavailable);
}

} // namespace

#include "AppearanceTest.moc"
