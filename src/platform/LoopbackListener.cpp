#include "LoopbackListener.h"

#include "common/UniqueFd.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pylora::platform {

namespace {

constexpr std::array<std::uint8_t, 16> loopbackV4Mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
constexpr std::array<std::uint8_t, 16> anyV4Mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0};
constexpr std::array<std::uint8_t, 16> anyV6{};

std::array<std::uint8_t, 16> mapV4(const void *address)
{
    std::array<std::uint8_t, 16> mapped = anyV4Mapped;
    std::memcpy(mapped.data() + 12, address, 4);
    return mapped;
}

// Header and request are sent together as one datagram, and nlmsg_len covers both.
struct DiagRequest {
    nlmsghdr header;
    inet_diag_req_v2 request;
};

// A request about listening TCP sockets of one family; only listeners, so a dump stays short.
DiagRequest listenerRequest(std::uint8_t family, std::uint16_t flags)
{
    DiagRequest message{};
    message.header.nlmsg_len = sizeof(message);
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = flags;
    message.request.sdiag_family = family;
    message.request.sdiag_protocol = IPPROTO_TCP;
    // idiag_states is a bitmask of TCP states; only the LISTEN bit is set.
    message.request.idiag_states = 1u << TCP_LISTEN;
    return message;
}

bool sendToKernel(int fd, const DiagRequest &message)
{
    // A zeroed netlink address (nl_pid 0) sends the message to the kernel.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    return ::sendto(fd, &message, sizeof(message), 0, reinterpret_cast<const sockaddr *>(&kernel), sizeof(kernel)) >= 0;
}

ListeningSocket socketOf(const inet_diag_msg &diag)
{
    ListeningSocket socket;
    // The port arrives in network byte order; IPv4 sources are mapped, IPv6 sources copied whole.
    socket.port = ntohs(diag.id.idiag_sport);
    socket.uid = diag.idiag_uid;
    if (diag.idiag_family == AF_INET)
        socket.address = mapV4(diag.id.idiag_src);
    else
        std::memcpy(socket.address.data(), diag.id.idiag_src, 16);
    return socket;
}

// Appends to out, and returns true only on NLMSG_DONE. An error message, a failed recv or an end
// of stream returns false, and the caller then drops the whole list.
bool dumpFamily(int fd, std::uint8_t family, QList<ListeningSocket> &out)
{
    DiagRequest message = listenerRequest(family, NLM_F_REQUEST | NLM_F_DUMP);
    message.header.nlmsg_seq = family;
    if (!sendToKernel(fd, message))
        return false;

    // Aligned so the header casts below are valid; a dump may span several datagrams, hence the
    // outer loop.
    alignas(nlmsghdr) char buffer[16384];
    for (;;) {
        const ssize_t received = ::recv(fd, buffer, sizeof(buffer), 0);
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0)
            return false;
        int length = static_cast<int>(received);
        for (auto *header = reinterpret_cast<nlmsghdr *>(buffer); NLMSG_OK(header, length);
             header = NLMSG_NEXT(header, length)) {
            if (header->nlmsg_type == NLMSG_DONE)
                return true;
            if (header->nlmsg_type == NLMSG_ERROR)
                return false;
            // Skips other message types and any that are too short to hold an inet_diag_msg.
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                continue;
            out.append(socketOf(*static_cast<const inet_diag_msg *>(NLMSG_DATA(header))));
        }
    }
}

// A file that cannot be opened adds nothing, so with both missing ownerOf sees an empty list and
// answers None.
QList<ListeningSocket> fromProcNet()
{
    QList<ListeningSocket> sockets;
    for (const auto &[path, ipv6] : {std::pair{"/proc/net/tcp", false}, std::pair{"/proc/net/tcp6", true}}) {
        QFile file(QString::fromLatin1(path));
        if (file.open(QIODevice::ReadOnly))
            sockets += listener::parseProcNet(file.readAll(), ipv6);
    }
    return sockets;
}

} // namespace

namespace listener {

namespace {

// The lookup on a socket that answers one request at a time; nothing when it fails.
std::optional<QList<ListeningSocket>> lookupOn(const UniqueFd &fd, std::uint32_t sequence, quint16 port)
{
    DiagRequest message = listenerRequest(AF_INET, NLM_F_REQUEST);
    message.header.nlmsg_seq = sequence;
    message.request.id.idiag_sport = htons(port);
    message.request.id.idiag_src[0] = htonl(INADDR_LOOPBACK);
    // No cookie, so the kernel matches on address and port only.
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (!sendToKernel(fd.get(), message))
        return std::nullopt;
    alignas(nlmsghdr) char buffer[8192];
    ssize_t received;
    do {
        received = ::recv(fd.get(), buffer, sizeof(buffer), 0);
    } while (received < 0 && errno == EINTR);
    if (received <= 0)
        return std::nullopt;
    const auto *header = reinterpret_cast<const nlmsghdr *>(buffer);
    // The reply must carry this request's sequence; an answer left over from an earlier exchange
    // fails here.
    if (!NLMSG_OK(header, int(received)) || header->nlmsg_seq != sequence)
        return std::nullopt;
    if (header->nlmsg_type == NLMSG_ERROR) {
        const auto *error = static_cast<const nlmsgerr *>(NLMSG_DATA(header));
        // ENOENT means nothing matched, so an empty list is returned, not a failure.
        if (header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) && error->error == -ENOENT)
            return QList<ListeningSocket>();
        return std::nullopt;
    }
    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        return std::nullopt;
    const auto *diag = static_cast<const inet_diag_msg *>(NLMSG_DATA(header));
    // A connected socket has no business answering here; only a listener counts.
    if (diag->idiag_state != TCP_LISTEN)
        return std::nullopt;
    return QList<ListeningSocket>{socketOf(*diag)};
}

// Kept open for the thread's life: opening and closing a netlink socket costs more than the
// lookup itself, which the admin client makes before every request.
struct DiagSocket {
    UniqueFd fd;
    std::uint32_t sequence = 0;
};
// Per thread, so the socket and its sequence counter are never shared between threads.
thread_local DiagSocket diagSocket;

} // namespace

// The same lookup an incoming SYN gets, so wildcard and dual-stack listeners count as they would.
std::optional<QList<ListeningSocket>> lookupLoopback(quint16 port)
{
    DiagSocket &socket = diagSocket;
    // Opened on first use and again after a failed exchange has reset it.
    if (!socket.fd)
        socket.fd.reset(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!socket.fd)
        return std::nullopt;
    auto found = lookupOn(socket.fd, ++socket.sequence, port);
    // A failed exchange may leave an answer behind; the next lookup starts on a fresh socket.
    if (!found)
        socket.fd.reset();
    return found;
}

std::optional<QList<ListeningSocket>> fromSockDiag()
{
    const UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (fd.get() < 0)
        return std::nullopt;
    QList<ListeningSocket> sockets;
    // A failure in either family discards both, so the caller falls back to /proc as a whole.
    if (!dumpFamily(fd.get(), AF_INET, sockets) || !dumpFamily(fd.get(), AF_INET6, sockets))
        return std::nullopt;
    return sockets;
}

QList<ListeningSocket> parseProcNet(const QByteArray &text, bool ipv6)
{
    // "sl local_address rem_address st ... uid ...": addresses are hex words in host order,
    // the port is plain hex, state 0A is LISTEN.
    QList<ListeningSocket> sockets;
    const QList<QByteArray> lines = text.split('\n');
    // Starts at 1 to skip the header line; simplified collapses the column padding so that fields
    // 1, 3 and 7 are the local address, the state and the uid.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        if (fields.size() < 8 || fields.at(3) != "0A")
            continue;
        const QList<QByteArray> local = fields.at(1).split(':');
        const qsizetype words = ipv6 ? 4 : 1;
        // An IPv4 address is 8 hex digits, an IPv6 address 32.
        if (local.size() != 2 || local.at(0).size() != words * 8)
            continue;
        bool ok = true;
        std::uint8_t raw[16]{};
        for (qsizetype w = 0; w < words && ok; ++w) {
            const quint32 word = local.at(0).mid(w * 8, 8).toUInt(&ok, 16);
            std::memcpy(raw + 4 * w, &word, 4);
        }
        bool portOk = false;
        bool uidOk = false;
        ListeningSocket socket;
        // Plain hex, so "1F90" gives 8080.
        socket.port = static_cast<quint16>(local.at(1).toUInt(&portOk, 16));
        socket.uid = static_cast<uid_t>(fields.at(7).toUInt(&uidOk));
        if (!ok || !portOk || !uidOk)
            continue;
        if (ipv6)
            std::memcpy(socket.address.data(), raw, 16);
        else
            socket.address = mapV4(raw);
        sockets.append(socket);
    }
    return sockets;
}

LoopbackListenerOwner ownerOf(const QList<ListeningSocket> &sockets, quint16 port, uid_t user)
{
    // Among sockets on the port that match, any one owned by another user gives OtherUser at once;
    // otherwise CurrentUser if some matched, or nothing so that the next tier decides.
    auto decide = [&](auto &&matches) -> std::optional<LoopbackListenerOwner> {
        std::optional<LoopbackListenerOwner> result;
        for (const auto &socket : sockets) {
            if (socket.port != port || !matches(socket.address))
                continue;
            if (socket.uid != user)
                return LoopbackListenerOwner::OtherUser;
            result = LoopbackListenerOwner::CurrentUser;
        }
        return result;
    };
    if (auto exact = decide([](const auto &address) { return address == loopbackV4Mapped; }))
        return *exact;
    if (auto wildcard = decide([](const auto &address) { return address == anyV4Mapped || address == anyV6; }))
        return *wildcard;
    return LoopbackListenerOwner::None;
}

} // namespace listener

LoopbackListenerOwner loopbackListenerOwner(quint16 port, uid_t user)
{
    if (const auto found = listener::lookupLoopback(port)) {
        // An empty list means nothing listens; otherwise the one socket's uid decides.
        if (found->isEmpty())
            return LoopbackListenerOwner::None;
        return found->first().uid == user ? LoopbackListenerOwner::CurrentUser : LoopbackListenerOwner::OtherUser;
    }
    // Older kernels without the single-socket lookup: scan the listeners.
    auto sockets = listener::fromSockDiag();
    // /proc is read only when the sock_diag dump is unavailable.
    return listener::ownerOf(sockets ? *sockets : fromProcNet(), port, user);
}

LoopbackListenerOwner loopbackListenerOwner(quint16 port)
{
    // Compared with the effective user id of this process.
    return loopbackListenerOwner(port, ::geteuid());
}

} // namespace pylora::platform
