#include "InterfaceRanking.h"

#include <algorithm>

namespace pylora::platform {

namespace {

bool startsWithAny(const QString &name, std::initializer_list<const char *> prefixes)
{
    return std::any_of(prefixes.begin(), prefixes.end(), [&](const char *prefix) { return name.startsWith(QLatin1String(prefix)); });
}

bool isPhysical(const QString &name) { return startsWithAny(name, {"en", "eth", "wl"}); }
bool isTunnel(const QString &name) { return startsWithAny(name, {"tun", "wg", "tailscale"}); }
bool isBridgeOrContainer(const QString &name) { return startsWithAny(name, {"docker", "br-", "virbr", "veth", "podman"}); }

} // namespace

QList<InterfaceAddress> rankInterfaceAddresses(const InterfaceSnapshot &snapshot)
{
    struct Ranked {
        InterfaceAddress entry;
        int rank;
        std::array<int, 4> octets;
    };
    QList<Ranked> collected;
    for (const InterfaceAddress &entry : snapshot.addresses) {
        const auto octets = ipv4Octets(entry.address);
        if (!octets || !isUsableIPv4Address(entry.address))
            continue;
        collected.append({entry, interfacePriority(entry.interfaceName, entry.address, snapshot.defaultRouteInterface), *octets});
    }
    std::stable_sort(collected.begin(), collected.end(), [](const Ranked &a, const Ranked &b) {
        return a.rank != b.rank ? a.rank < b.rank : a.octets < b.octets;
    });
    QList<InterfaceAddress> kept;
    for (const Ranked &ranked : collected) {
        const bool seen = std::any_of(kept.begin(), kept.end(), [&](const InterfaceAddress &k) { return k.address == ranked.entry.address; });
        if (!seen)
            kept.append(ranked.entry);
    }
    return kept;
}

// Rank table (Linux interface names):
//   0  private address on the interface of the default route, when that is physical (en*, eth*, wl*)
//   1  private address on another physical interface
//   2  private address on any other interface that is neither a tunnel nor a bridge
//   3  private address on a tunnel (tun*, wg*, tailscale*)
//   4  any other address on a tunnel (a shared 100.64/10 address, say)
//   5  everything else: public addresses, never chosen by themselves
//   6  bridges and containers (docker*, br-*, virbr*, veth*, podman*), whatever their address
int interfacePriority(const QString &name, const QString &address, const QString &defaultRouteInterface)
{
    if (isBridgeOrContainer(name))
        return 6;
    const bool isPrivate = isPrivateIPv4Address(address);
    if (isPrivate && isPhysical(name))
        return !defaultRouteInterface.isEmpty() && name == defaultRouteInterface ? 0 : 1;
    if (isPrivate)
        return isTunnel(name) ? 3 : 2;
    return isTunnel(name) ? 4 : 5;
}

std::optional<std::array<int, 4>> ipv4Octets(const QString &text)
{
    const QStringList pieces = text.split(QLatin1Char('.'));
    if (pieces.size() != 4)
        return std::nullopt;
    std::array<int, 4> octets{};
    for (int i = 0; i < 4; ++i) {
        const QString &piece = pieces[i];
        if (piece.isEmpty() || piece.size() > 3 || (piece.size() > 1 && piece.startsWith(QLatin1Char('0'))))
            return std::nullopt;
        int value = 0;
        for (const QChar c : piece) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
            value = value * 10 + (c.unicode() - '0');
        }
        if (value > 255)
            return std::nullopt;
        octets[i] = value;
    }
    return octets;
}

bool isUsableIPv4Address(const QString &text)
{
    const auto o = ipv4Octets(text);
    return o && (*o)[0] >= 1 && (*o)[0] <= 223 && (*o)[0] != 127 && !((*o)[0] == 169 && (*o)[1] == 254);
}

bool isPrivateIPv4Address(const QString &text)
{
    const auto o = ipv4Octets(text);
    return o && ((*o)[0] == 10 || ((*o)[0] == 172 && (*o)[1] >= 16 && (*o)[1] <= 31) || ((*o)[0] == 192 && (*o)[1] == 168));
}

bool isSharedIPv4Address(const QString &text)
{
    const auto o = ipv4Octets(text);
    return o && (*o)[0] == 100 && (*o)[1] >= 64 && (*o)[1] <= 127;
}

bool isPublicIPv4Address(const QString &text)
{
    return isUsableIPv4Address(text) && !isPrivateIPv4Address(text) && !isSharedIPv4Address(text);
}

} // namespace pylora::platform
