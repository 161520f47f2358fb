#pragma once

#include <QByteArray>
#include <QList>

#include <array>
#include <cstdint>
#include <optional>

#include <sys/types.h>

namespace pylora::platform {

// Who owns the TCP socket that a connection to 127.0.0.1:<port> would reach. The admin token
// must only go to a listener of this user: another local user can bind a free Gateway port.
enum class LoopbackListenerOwner { None, CurrentUser, OtherUser };

LoopbackListenerOwner loopbackListenerOwner(quint16 port);
LoopbackListenerOwner loopbackListenerOwner(quint16 port, uid_t user);

// One listening TCP socket as the kernel reports it; IPv4 addresses in their IPv4-mapped form.
struct ListeningSocket {
    std::array<std::uint8_t, 16> address{};
    quint16 port = 0;
    uid_t uid = 0;

    bool operator==(const ListeningSocket &) const = default;
};

// The building blocks, public for tests.
namespace listener {
// The socket the kernel itself would pick for a connection to 127.0.0.1:<port> (NETLINK_SOCK_DIAG
// lookup of one socket): a list of one, an empty list when none listens, nothing when the kernel
// interface is unavailable.
std::optional<QList<ListeningSocket>> lookupLoopback(quint16 port);
// All listening TCP sockets of this network namespace from NETLINK_SOCK_DIAG; nothing when the
// kernel interface is unavailable.
std::optional<QList<ListeningSocket>> fromSockDiag();
// The listening sockets of a /proc/net/tcp (ipv6 false) or /proc/net/tcp6 (ipv6 true) text.
QList<ListeningSocket> parseProcNet(const QByteArray &text, bool ipv6);
// The kernel prefers a listener bound to the exact address over a wildcard one, so only the
// most specific candidates decide.
LoopbackListenerOwner ownerOf(const QList<ListeningSocket> &sockets, quint16 port, uid_t user);
} // namespace listener

} // namespace pylora::platform
