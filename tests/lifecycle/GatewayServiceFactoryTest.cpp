/*
 * Checks that the gateway service factory picks the systemd-backed service while another peer on a
 * private bus owns the systemd name and replies to calls, and picks the session service once that
 * name is released. A fake systemd connection serves a virtual object, and a separate client
 * connection is handed to the factory, so the name's owner is always a different peer.
 */
#include "CoroTest.h"
#include "PrivateBus.h"
#include "lifecycle/GatewayServiceFactory.h"
#include "lifecycle/SessionGatewayService.h"
#include "platform/SystemdGatewayService.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace pylora;

namespace {

// A systemd user manager that only tells its version.
class AnsweringSystemd : public QDBusVirtualObject {
public:
    QString introspect(const QString &) const override { return {}; }
    // Replies to every message on the registered path with the same variant string, whatever
    // method is called; returning true marks the message handled.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        connection.send(message.createReply(QVariant::fromValue(QDBusVariant(QStringLiteral("252")))));
        return true;
    }
};

} // namespace

TEST(GatewayServiceFactory, ChoosesSystemdWhenItAnswers)
{
    test::PrivateBus bus;
    if (!bus.isRunning())
        GTEST_SKIP() << "dbus-daemon is not available";
    QDBusConnection systemd = bus.connect(QStringLiteral("fake-systemd"));
    const QDBusConnection client = bus.connect(QStringLiteral("client"));
    AnsweringSystemd manager;
    // The object is registered before the name is claimed, so any caller that sees the owner can
    // already reach the path.
    ASSERT_TRUE(systemd.registerVirtualObject(QStringLiteral("/org/freedesktop/systemd1"), &manager));
    ASSERT_TRUE(systemd.registerService(QStringLiteral("org.freedesktop.systemd1")));

    QTemporaryDir dir;
    // Every path lives under the temporary directory.
    const platform::GatewayServiceConfiguration configuration{dir.path() + QStringLiteral("/Pylora.app"), QStringLiteral("works.vandrelle.pylora.gateway"),
                                                              dir.path() + QStringLiteral("/support"), dir.path()};
    // The factory result is an owning pointer, and the dynamic_cast checks its concrete type.
    auto chosen = test::runTask(lifecycle::makeGatewayService(configuration, client));
    EXPECT_TRUE(dynamic_cast<platform::SystemdGatewayService *>(chosen.get()));

    // Released synchronously: the bus answers the next NameHasOwner without the name.
    systemd.unregisterService(QStringLiteral("org.freedesktop.systemd1"));
    // Reassigning destroys the first service before the second check.
    chosen = test::runTask(lifecycle::makeGatewayService(configuration, client));
    EXPECT_TRUE(dynamic_cast<lifecycle::SessionGatewayService *>(chosen.get()));
    // The virtual object is unregistered while the manager is still alive.
    systemd.unregisterObject(QStringLiteral("/org/freedesktop/systemd1"));
}
