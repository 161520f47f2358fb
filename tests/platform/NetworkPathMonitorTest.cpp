/*
 * Checks how a reachability reading becomes a usable-path answer and how SystemNetworkPathMonitor
 * reports that answer between start() and cancel().
 */
#include "platform/NetworkPathMonitor.h"

#include "CoroTest.h"


#include <gtest/gtest.h>

using namespace pylora;
using namespace std::chrono_literals;
using Reachability = QNetworkInformation::Reachability;

namespace {

TEST(NetworkPathMonitorTest, OnlyAWayToTheInternetIsAUsablePath)
{
    // Only Online counts as usable. Unknown gives no answer at all, which is why the monitor test
    // below expects no update when the reading is Unknown.
    const std::pair<Reachability, std::optional<bool>> cases[] = {
        {Reachability::Unknown, std::nullopt}, {Reachability::Disconnected, false}, {Reachability::Local, false},
        {Reachability::Site, false},           {Reachability::Online, true},
    };
    for (const auto &[reachability, satisfied] : cases)
        EXPECT_EQ(platform::isPathSatisfied(reachability), satisfied) << int(reachability);
}

// Whatever this machine offers (a back end or none), starting gives at most the present path,
// and a monitor cancelled at once gives nothing.
TEST(NetworkPathMonitorTest, StartGivesThePresentPathOnceAndCancelStopsIt)
{
    platform::SystemNetworkPathMonitor monitor;
    QList<bool> updates;
    QObject::connect(&monitor, &platform::NetworkPathMonitor::pathChanged, [&](bool satisfied) { updates.append(satisfied); });
    monitor.start();
    monitor.cancel();
    // The spin gives any queued report time to arrive, and none may, since cancel() ran before the
    // event loop did.
    test::spinFor(100ms);
    EXPECT_EQ(updates.count(), 0);

    monitor.start();
    // A second start() must not add a second report.
    monitor.start();
    test::spinFor(100ms);
    QNetworkInformation *information = QNetworkInformation::instance();
    // Without a back end, or with an Unknown reading, no update is expected.
    const auto present = information ? platform::isPathSatisfied(information->reachability()) : std::nullopt;
    ASSERT_EQ(updates.count(), present ? 1 : 0) << (information ? information->backendName().toStdString() : "no back end");
    if (present) {
        EXPECT_EQ(updates.first(), *present);
    }
}

} // namespace
