/*
 * Checks the order in which rankInterfaceAddresses returns a snapshot's interface addresses and
 * which addresses it drops, one table case per rule.
 */
#include "platform/InterfaceRanking.h"

#include <gtest/gtest.h>

using namespace pylora::platform;

namespace {

// An empty defaultRoute stands for a snapshot with no default route.
InterfaceSnapshot snapshot(QList<InterfaceAddress> addresses, QString defaultRoute = {})
{
    return {std::move(addresses), std::move(defaultRoute)};
}

// Joins each pair as name|address, so one list comparison checks both the order and which pairs
// were kept.
QStringList ids(const QList<InterfaceAddress> &entries)
{
    QStringList out;
    for (const auto &e : entries)
        out << e.interfaceName + QLatin1Char('|') + e.address;
    return out;
}

} // namespace

TEST(InterfaceRanking, RanksLinuxInterfacesAndDropsUnusableAndDuplicateAddresses)
{
    struct Case {
        const char *name;
        InterfaceSnapshot input;
        QStringList expected;
    };
    // Case one puts the default-route interface first and the bridges last. Case three puts a
    // public address last although it carries the default route, behind a private-range tunnel and
    // then a shared-range one. Duplicates go to the better rank, or to the first listed at equal
    // rank. Case matters: ETH0 falls behind eth0 despite its lower address.
    const Case cases[] = {
        {"default-route Wi-Fi first, the container bridge last",
         snapshot({{"docker0", "172.17.0.1"}, {"br-1a2b", "172.18.0.1"}, {"eth0", "10.0.0.5"}, {"wlp2s0", "192.168.1.20"}}, "wlp2s0"),
         {"wlp2s0|192.168.1.20", "eth0|10.0.0.5", "docker0|172.17.0.1", "br-1a2b|172.18.0.1"}},
        {"without a default route the physical ones order by address",
         snapshot({{"wlan0", "192.168.1.20"}, {"enp3s0", "10.0.0.5"}}),
         {"enp3s0|10.0.0.5", "wlan0|192.168.1.20"}},
        {"a private tunnel before a shared tunnel, both before a public address and after other private ones",
         snapshot({{"eth0", "203.0.113.5"}, {"tailscale0", "100.101.1.2"}, {"tun0", "10.8.0.2"}, {"usb0", "192.168.42.3"}}, "eth0"),
         {"usb0|192.168.42.3", "tun0|10.8.0.2", "tailscale0|100.101.1.2", "eth0|203.0.113.5"}},
        {"digit runs compare as numbers",
         snapshot({{"eth1", "192.168.1.10"}, {"eth0", "192.168.1.9"}}),
         {"eth0|192.168.1.9", "eth1|192.168.1.10"}},
        {"loopback, link-local, multicast and zero addresses are unusable",
         snapshot({{"eth0", "169.254.3.4"}, {"eth1", "127.0.0.2"}, {"eth2", "224.0.0.1"}, {"eth3", "0.1.2.3"}}), {}},
        {"one address twice: the better rank keeps it",
         snapshot({{"docker0", "10.0.0.7"}, {"eth0", "10.0.0.7"}}), {"eth0|10.0.0.7"}},
        {"one address twice at equal rank: the first listed keeps it",
         snapshot({{"eth1", "10.0.0.7"}, {"eth0", "10.0.0.7"}}), {"eth1|10.0.0.7"}},
        {"names are case-sensitive", snapshot({{"ETH0", "10.0.0.2"}, {"eth0", "10.0.0.3"}}), {"eth0|10.0.0.3", "ETH0|10.0.0.2"}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ids(rankInterfaceAddresses(c.input)), c.expected) << c.name;
    }
}
