#pragma once

#include <QList>
#include <QString>

#include <functional>

struct ifaddrs;

// The IPv4 addresses of this machine's network interfaces, as the system lists them.
namespace pylora::platform {

// What the system lists: the IPv4 addresses of interfaces that are up and not loopback, in
// the system's order, and the interface that carries the default route (empty when none).
struct InterfaceAddress {
    QString interfaceName;
    QString address; // numeric dotted form
    friend bool operator==(const InterfaceAddress &, const InterfaceAddress &) = default;
};
struct InterfaceSnapshot {
    QList<InterfaceAddress> addresses;
    QString defaultRouteInterface;
};
using InterfaceSource = std::function<InterfaceSnapshot()>;

// getifaddrs and /proc/net/route; an empty snapshot when getifaddrs fails.
InterfaceSnapshot systemInterfaces();
// The entries of a getifaddrs list that the snapshot keeps, in the list's order.
QList<InterfaceAddress> interfaceAddresses(const ifaddrs *list);

} // namespace pylora::platform
