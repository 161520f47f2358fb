/*
 * Checks how the app tells who listens on a local TCP port. ownerOf weighs listening sockets
 * against a port and a uid, parseProcNet reads the kernel's text tables, and lookupLoopback and
 * fromSockDiag ask the kernel directly. Addresses are 16-byte arrays that hold IPv4 in IPv4-mapped
 * IPv6 form, so both families compare as one type. The later tests open real QTcpServer listeners
 * on ephemeral ports and check the lookups against them.
 */
#include "platform/LoopbackListener.h"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace pylora::platform;

namespace {

ListeningSocket socketAt(std::array<std::uint8_t, 16> address, quint16 port, uid_t uid)
{
    return {address, port, uid};
}

// IPv4 addresses use the ::ffff:a.b.c.d mapped form; anyV6 is the all-zero IPv6 wildcard.
constexpr std::array<std::uint8_t, 16> loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
constexpr std::array<std::uint8_t, 16> anyV4{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0};
constexpr std::array<std::uint8_t, 16> anyV6{};
constexpr std::array<std::uint8_t, 16> lan{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 168, 1, 2};

} // namespace

TEST(LoopbackListener, TheMostSpecificListenerDecides)
{
    using Owner = LoopbackListenerOwner;
    struct Case {
        const char *name;
        QList<ListeningSocket> sockets;
        Owner owner;
    };
    // Only listeners on the asked port count. An exact loopback listener outranks wildcards, and
    // among exact listeners a single foreign one makes the answer OtherUser.
    const QList<Case> cases{
        {"nothing", {}, Owner::None},
        {"other port", {socketAt(loopback, 81, 7)}, Owner::None},
        {"another address", {socketAt(lan, 80, 7)}, Owner::None},
        {"ours on loopback", {socketAt(loopback, 80, 1000)}, Owner::CurrentUser},
        {"foreign on loopback", {socketAt(loopback, 80, 7)}, Owner::OtherUser},
        {"foreign wildcard", {socketAt(anyV4, 80, 7)}, Owner::OtherUser},
        {"foreign v6 wildcard", {socketAt(anyV6, 80, 7)}, Owner::OtherUser},
        {"ours on loopback beats a foreign v6-only wildcard", {socketAt(anyV6, 80, 7), socketAt(loopback, 80, 1000)}, Owner::CurrentUser},
        {"any foreign exact listener", {socketAt(loopback, 80, 1000), socketAt(loopback, 80, 7)}, Owner::OtherUser},
    };
    // In every case uid 1000 is the asking user and 7 is someone else.
    for (const auto &c : cases)
        EXPECT_EQ(listener::ownerOf(c.sockets, 80, 1000), c.owner) << c.name;
}

TEST(LoopbackListener, ParsesProcNetTables)
{
    // Columns are laid out as the kernel prints them: the address in hex in kernel byte order, the
    // port in hex after the colon, and state 0A for a listener. Row 2 has state 01, a connection
    // rather than a listener, and must be skipped, which is why two rows come back.
    const QByteArray tcp =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:2253 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1 0\n"
        "   1: 00000000:0016 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 2 1 0\n"
        "   2: 0100007F:2253 0100007F:D0F2 01 00000000:00000000 00:00000000 00000000  1000        0 3 1 0\n";
    const auto v4 = listener::parseProcNet(tcp, false);
    ASSERT_EQ(v4.size(), 2);
    EXPECT_EQ(v4.at(0).address, loopback);
    EXPECT_EQ(v4.at(0).port, 0x2253);
    EXPECT_EQ(v4.at(0).uid, 1000u);
    EXPECT_EQ(v4.at(1).address, anyV4);
    EXPECT_EQ(v4.at(1).uid, 0u);

    const QByteArray tcp6 =
        "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0000000000000000FFFF00000100007F:2253 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000   33        0 4 1 0\n"
        "   1: 00000000000000000000000000000000:0050 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000   34        0 5 1 0\n";
    // The flag marks 32-digit addresses. The IPv4-mapped entry reads back as the same loopback
    // array the v4 table gave.
    const auto v6 = listener::parseProcNet(tcp6, true);
    ASSERT_EQ(v6.size(), 2);
    EXPECT_EQ(v6.at(0).address, loopback);
    EXPECT_EQ(v6.at(0).uid, 33u);
    EXPECT_EQ(v6.at(1).address, anyV6);
    EXPECT_EQ(v6.at(1).port, 80);
}

TEST(LoopbackListener, TheKernelLookupFindsTheListenerAConnectionWouldReach)
{
    for (const auto &address : {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::AnyIPv4), QHostAddress(QHostAddress::Any)}) {
        SCOPED_TRACE(address.toString().toStdString());
        QTcpServer server;
        ASSERT_TRUE(server.listen(address, 0));
        const auto found = listener::lookupLoopback(server.serverPort());
        ASSERT_TRUE(found);
        ASSERT_EQ(found->size(), 1);
        EXPECT_EQ(found->first().port, server.serverPort());
        EXPECT_EQ(found->first().uid, ::geteuid());
    }
    QTcpServer v6Loopback;
    if (v6Loopback.listen(QHostAddress::LocalHostIPv6, 0)) { // not reachable through 127.0.0.1
        EXPECT_EQ(listener::lookupLoopback(v6Loopback.serverPort()), QList<ListeningSocket>());
    }
}

TEST(LoopbackListener, FindsOurOwnListener)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    EXPECT_EQ(loopbackListenerOwner(server.serverPort()), LoopbackListenerOwner::CurrentUser);
    // Seen as another user's when asked on behalf of someone else.
    EXPECT_EQ(loopbackListenerOwner(server.serverPort(), ::geteuid() + 1), LoopbackListenerOwner::OtherUser);
    // The scan older kernels fall back to agrees.
    const auto scanned = listener::fromSockDiag();
    ASSERT_TRUE(scanned);
    EXPECT_EQ(listener::ownerOf(*scanned, server.serverPort(), ::geteuid()), LoopbackListenerOwner::CurrentUser);
    // The port is read before close(), since a closed QTcpServer no longer reports it.
    const quint16 port = server.serverPort();
    server.close();
    EXPECT_EQ(loopbackListenerOwner(port), LoopbackListenerOwner::None);
}
