#pragma once

#include "common/Revision.h"

#include <QNetworkInformation>
#include <QObject>

#include <optional>

namespace pylora::platform {

// Tells whether the machine's network path is usable, and each time that changes. After
// start(), the first update gives the path as it is then. A machine without a source of path
// information gives no updates at all; that is not an error.
class NetworkPathMonitor : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void start() = 0;
    // No update arrives after this, until the next start().
    virtual void cancel() = 0;

Q_SIGNALS:
    void pathChanged(bool satisfied);
};

// Whether a reachability counts as a usable path: only a way to the internet, where a relay
// lives. Unknown says nothing and gives no update.
std::optional<bool> isPathSatisfied(QNetworkInformation::Reachability reachability);

// The path as Qt's network information reports it (NetworkManager, else GLib's netlink monitor).
class SystemNetworkPathMonitor : public NetworkPathMonitor {
    Q_OBJECT
public:
    explicit SystemNetworkPathMonitor(QObject *parent = nullptr) : NetworkPathMonitor(parent) {}

    void start() override;
    void cancel() override;

private:
    void deliver(QNetworkInformation::Reachability reachability);

    QMetaObject::Connection m_connection;
    // Tells a queued first update apart from one of an earlier start.
    Revision m_generation;
};

} // namespace pylora::platform
