/*
 * Turns Qt's reachability into a yes/no path state and relays its changes as pathChanged. start()
 * first clears any earlier run, then loads a back end that reports reachability, connects to its
 * changes and queues one report of the current state. cancel() renews the generation and drops the
 * connection, so neither the queued report nor later changes arrive.
 */
#include "NetworkPathMonitor.h"

#include "Platform.h"

#include <QTimer>

namespace pylora::platform {

std::optional<bool> isPathSatisfied(QNetworkInformation::Reachability reachability)
{
    using Reachability = QNetworkInformation::Reachability;
    switch (reachability) {
    case Reachability::Unknown:
        return std::nullopt;
    case Reachability::Online:
        return true;
    case Reachability::Disconnected:
    case Reachability::Local:
    case Reachability::Site:
        return false;
    }
    // Reached only for a value outside the listed enumerators, which is treated like Unknown.
    return std::nullopt;
}

void SystemNetworkPathMonitor::start()
{
    // Starting twice is allowed: the earlier connection and any queued report are dropped first.
    cancel();
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        qCInfo(lcPlatform) << "no network information back end; network path changes are not observed";
        return;
    }
    QNetworkInformation *information = QNetworkInformation::instance();
    m_connection = connect(information, &QNetworkInformation::reachabilityChanged, this, &SystemNetworkPathMonitor::deliver);
    // Queued, so that whoever starts the monitor has returned before the first update.
    QTimer::singleShot(0, this, [this, generation = m_generation.current()] {
        // The queued report is dropped if cancel or another start ran in between, because either
        // one renews the generation.
        if (m_generation.isCurrent(generation) && m_connection)
            deliver(QNetworkInformation::instance()->reachability());
    });
}

void SystemNetworkPathMonitor::cancel()
{
    m_generation.renew();
    disconnect(m_connection);
    m_connection = {};
}

void SystemNetworkPathMonitor::deliver(QNetworkInformation::Reachability reachability)
{
    if (const auto satisfied = isPathSatisfied(reachability))
        emit pathChanged(*satisfied);
}

} // namespace pylora::platform
