/*
 * Builds a snapshot of the machine's IPv4 interface addresses from getifaddrs and names the
 * default-route interface from /proc/net/route. systemInterfaces owns the getifaddrs list: it
 * filters the list through interfaceAddresses, frees it, then reads the route table. A failed
 * route read leaves only the interface name empty.
 */
#include "NetworkInterfaces.h"

#include <QFile>

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>

namespace pylora::platform {

namespace {

// The interface of the IPv4 default route: the first line of /proc/net/route whose
// destination and mask are zero.
QString defaultRouteInterface()
{
    QFile routes(QStringLiteral("/proc/net/route"));
    if (!routes.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    // Skips the column header. The columns are whitespace separated: the interface is first, the
    // destination second and the mask eighth, all in hex.
    routes.readLine(); // header
    while (!routes.atEnd()) {
        const QList<QByteArray> fields = routes.readLine().simplified().split(' ');
        if (fields.size() >= 8 && fields[1] == "00000000" && fields[7] == "00000000")
            return QString::fromUtf8(fields[0]);
    }
    return {};
}

} // namespace

QList<InterfaceAddress> interfaceAddresses(const ifaddrs *list)
{
    QList<InterfaceAddress> addresses;
    for (const ifaddrs *entry = list; entry; entry = entry->ifa_next) {
        if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK) || !entry->ifa_addr
            || entry->ifa_addr->sa_family != AF_INET)
            continue;
        char host[NI_MAXHOST] = {};
        // sizeof(sockaddr_in) matches the AF_INET filter above. NI_NUMERICHOST gives the dotted
        // form without a name lookup, and an entry that fails to format is skipped.
        if (getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
            continue;
        addresses.append({QString::fromUtf8(entry->ifa_name), QString::fromUtf8(host)});
    }
    return addresses;
}

InterfaceSnapshot systemInterfaces()
{
    InterfaceSnapshot snapshot;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return snapshot;
    snapshot.addresses = interfaceAddresses(list);
    freeifaddrs(list);
    snapshot.defaultRouteInterface = defaultRouteInterface();
    return snapshot;
}

} // namespace pylora::platform
