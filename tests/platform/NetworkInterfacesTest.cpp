/*
 * Checks interfaceAddresses, which walks a getifaddrs-style linked list and keeps the IPv4
 * addresses of interfaces that are up and not loopback. It also checks systemInterfaces, which
 * produces that list for the real machine. The first test builds the linked list by hand in
 * arrays; the second compares the live result with Qt's own view of the same interfaces.
 */
#include "platform/NetworkInterfaces.h"

#include <QHostAddress>
#include <QNetworkInterface>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

using namespace pylora::platform;

namespace pylora::platform {
// Lets gtest print InterfaceAddress values as name|address when a list comparison fails.
inline void PrintTo(const InterfaceAddress &entry, std::ostream *out)
{
    *out << entry.interfaceName.toStdString() << '|' << entry.address.toStdString();
}
} // namespace pylora::platform

// The lister's filter over a made-up getifaddrs list. Unusable IPv4 addresses such as
// link-local ones are for the callers to drop, not the lister.
TEST(NetworkInterfaces, TheListerKeepsTheIPv4AddressesOfUpInterfacesThatAreNotLoopback)
{
    struct Entry {
        const char *name;
        unsigned flags;
        int family; // AF_UNSPEC: the entry has no address
        const char *address;
    };
    const Entry entries[] = {
        {"lo", IFF_UP | IFF_LOOPBACK, AF_INET, "127.0.0.1"},
        {"eth0", IFF_UP | IFF_RUNNING, AF_PACKET, nullptr},
        {"eth0", IFF_UP | IFF_RUNNING, AF_INET, "192.168.1.20"},
        {"eth0", IFF_UP | IFF_RUNNING, AF_INET6, "fe80::1"},
        {"wlan0", IFF_BROADCAST, AF_INET, "10.0.0.5"}, // down
        {"tun0", IFF_UP, AF_UNSPEC, nullptr},
        {"eth0:1", IFF_UP, AF_INET, "192.168.1.21"},
        {"usb0", IFF_UP, AF_INET, "169.254.3.4"},
        {"lo2", IFF_UP | IFF_LOOPBACK, AF_INET, "10.9.9.9"}, // a loopback device whatever its address
        {"docker0", IFF_UP, AF_INET, "172.17.0.1"},
    };
    // These arrays back the hand-built list and must outlive the call, so each ifaddrs points into
    // a name kept in a QByteArray and into its own sockaddr_storage.
    constexpr size_t count = std::size(entries);
    std::array<sockaddr_storage, count> addresses{};
    std::array<ifaddrs, count> list{};
    std::array<QByteArray, count> names;
    for (size_t i = 0; i < count; ++i) {
        const Entry &e = entries[i];
        names[i] = e.name;
        list[i].ifa_name = names[i].data();
        list[i].ifa_flags = e.flags;
        // Chains the entries in table order; the last one ends the list with nullptr.
        list[i].ifa_next = i + 1 < count ? &list[i + 1] : nullptr;
        // Value-initialised storage leaves ifa_addr null here, so the lister must skip an entry
        // that has no address.
        if (e.family == AF_UNSPEC)
            continue;
        addresses[i].ss_family = sa_family_t(e.family);
        if (e.family == AF_INET) {
            ASSERT_EQ(::inet_pton(AF_INET, e.address, &reinterpret_cast<sockaddr_in &>(addresses[i]).sin_addr), 1);
        } else if (e.family == AF_INET6) {
            ASSERT_EQ(::inet_pton(AF_INET6, e.address, &reinterpret_cast<sockaddr_in6 &>(addresses[i]).sin6_addr), 1);
        }
        list[i].ifa_addr = reinterpret_cast<sockaddr *>(&addresses[i]);
    }

    // An entry is kept when it is IPv4 with IFF_UP set and IFF_LOOPBACK clear, in list order.
    // IFF_RUNNING is not required (eth0:1), the alias keeps its label and link-local usb0 stays.
    // Both loopback devices, down wlan0, eth0's packet and IPv6 entries and address-less tun0 are
    // dropped.
    EXPECT_EQ(interfaceAddresses(list.data()), (QList<InterfaceAddress>{{"eth0", "192.168.1.20"},
                                                                        {"eth0:1", "192.168.1.21"},
                                                                        {"usb0", "169.254.3.4"},
                                                                        {"docker0", "172.17.0.1"}}));
    // A null list gives an empty result.
    EXPECT_TRUE(interfaceAddresses(nullptr).isEmpty());
}

// The machine's own list, against Qt's reading of the same interfaces (over netlink).
TEST(NetworkInterfaces, TheSystemListAgreesWithTheMachinesInterfaces)
{
    QStringList expected;
    // Applies the same filter to Qt's reading: up, not loopback, IPv4 only.
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        if (!interface.flags().testFlag(QNetworkInterface::IsUp) || interface.flags().testFlag(QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
                expected << interface.name() + QLatin1Char('|') + entry.ip().toString();
        }
    }
    if (expected.isEmpty())
        GTEST_SKIP() << "this machine has no IPv4 address outside loopback to list";
    QStringList listed;
    for (const auto &entry : systemInterfaces().addresses) {
        EXPECT_EQ(QHostAddress(entry.address).protocol(), QAbstractSocket::IPv4Protocol) << entry.address.toStdString();
        // getifaddrs names an alias address by its label ("eth0:1"), Qt by its interface.
        listed << entry.interfaceName.section(QLatin1Char(':'), 0, 0) + QLatin1Char('|') + entry.address;
    }
    // Both lists are sorted because the two sources need not list interfaces in the same order.
    listed.sort();
    expected.sort();
    EXPECT_EQ(listed, expected);
}
