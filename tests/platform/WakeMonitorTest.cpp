/*
 * Sends logind's PrepareForSleep signal twice on the session bus, first true for going to sleep
 * and then false for waking. WakeMonitor's woke signal is then expected exactly once.
 */
#include "platform/WakeMonitor.h"

#include "CoroTest.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <gtest/gtest.h>

using namespace pylora;

TEST(WakeMonitor, FiresOnTheEndOfSleepOnly)
{
    // logind lives on the system bus; the session bus stands in for it here.
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        GTEST_SKIP() << "no session bus";
    platform::WakeMonitor monitor(bus);
    int wakes = 0;
    QObject::connect(&monitor, &platform::WakeMonitor::woke, [&] { ++wakes; });
    for (const bool sleeping : {true, false}) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QStringLiteral("PrepareForSleep"));
        signal << sleeping;
        bus.send(signal);
    }
    EXPECT_TRUE(test::spinUntil([&] { return wakes > 0; }, std::chrono::seconds(5)));
    // The extra 100 ms gives a second, unwanted woke time to arrive before the count is checked.
    test::spinFor(std::chrono::milliseconds(100));
    EXPECT_EQ(wakes, 1);
}
