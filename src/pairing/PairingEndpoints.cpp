#include "PairingEndpoints.h"

#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

namespace pylora::pairing {

namespace {

bool startsWithAny(const QString &name, std::initializer_list<const char *> prefixes)
{
    return std::any_of(prefixes.begin(), prefixes.end(), [&](const char *prefix) { return name.startsWith(QLatin1String(prefix)); });
}

bool isPhysical(const QString &name) { return startsWithAny(name, {"en", "eth", "wl"}); }
bool isTunnel(const QString &name) { return startsWithAny(name, {"tun", "wg", "tailscale"}); }
bool isBridgeOrContainer(const QString &name) { return startsWithAny(name, {"docker", "br-", "virbr", "veth", "podman"}); }

bool isSharedIPv4(const std::array<int, 4> &o) { return o[0] == 100 && o[1] >= 64 && o[1] <= 127; }

// The parts of a URL that the pairing rules look at, taken from the text as written: Qt's own
// parser lower-cases the scheme and rewrites IPv4 hosts, and the rules judge what the iPhone
// will read.
struct SessionURLParts {
    QString scheme;
    QString host;
    std::optional<QString> port; // as written, when a ':' follows the host
    QString path;
    bool hasUserInfo = false;
    bool hasQuery = false;
    bool hasFragment = false;
};

std::optional<SessionURLParts> splitSessionURL(const QString &text)
{
    const qsizetype schemeEnd = text.indexOf(QLatin1String("://"));
    if (schemeEnd <= 0)
        return std::nullopt;
    SessionURLParts parts;
    parts.scheme = text.left(schemeEnd);
    QString rest = text.mid(schemeEnd + 3);
    if (const qsizetype hash = rest.indexOf(QLatin1Char('#')); hash >= 0) {
        parts.hasFragment = true;
        rest.truncate(hash);
    }
    if (const qsizetype question = rest.indexOf(QLatin1Char('?')); question >= 0) {
        parts.hasQuery = true;
        rest.truncate(question);
    }
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    QString authority = slash >= 0 ? rest.left(slash) : rest;
    parts.path = slash >= 0 ? rest.mid(slash) : QString();
    if (const qsizetype at = authority.lastIndexOf(QLatin1Char('@')); at >= 0) {
        parts.hasUserInfo = true;
        authority = authority.mid(at + 1);
    }
    if (authority.startsWith(QLatin1Char('['))) {
        const qsizetype close = authority.indexOf(QLatin1Char(']'));
        if (close < 0)
            return std::nullopt;
        parts.host = authority.left(close + 1);
        authority = authority.mid(close + 1);
        if (!authority.isEmpty()) {
            if (!authority.startsWith(QLatin1Char(':')))
                return std::nullopt;
            parts.port = authority.mid(1);
        }
    } else if (const qsizetype colon = authority.indexOf(QLatin1Char(':')); colon >= 0) {
        parts.host = authority.left(colon);
        parts.port = authority.mid(colon + 1);
    } else {
        parts.host = authority;
    }
    return parts;
}

bool isWellFormedURL(const QString &text) { return QUrl(text, QUrl::StrictMode).isValid(); }

bool isLocalName(const QString &host)
{
    static const QRegularExpression label(QStringLiteral("^(?:[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?\\.)+local\\.?$"),
                                          QRegularExpression::CaseInsensitiveOption);
    return label.match(host).hasMatch();
}

} // namespace

QList<DetectedPairingEndpoint> detectPairingEndpoints(int port, const platform::InterfaceSource &source)
{
    return rankPairingEndpoints(source(), port);
}

QList<DetectedPairingEndpoint> rankPairingEndpoints(const platform::InterfaceSnapshot &snapshot, int port)
{
    struct Ranked {
        DetectedPairingEndpoint endpoint;
        int rank;
        std::array<int, 4> octets;
    };
    QList<Ranked> collected;
    for (const platform::InterfaceAddress &entry : snapshot.addresses) {
        const auto octets = ipv4Octets(entry.address);
        if (!octets || !isUsableIPv4Address(entry.address))
            continue;
        collected.append({{entry.interfaceName, entry.address, port},
                          interfacePriority(entry.interfaceName, entry.address, snapshot.defaultRouteInterface), *octets});
    }
    std::stable_sort(collected.begin(), collected.end(), [](const Ranked &a, const Ranked &b) {
        return a.rank != b.rank ? a.rank < b.rank : a.octets < b.octets;
    });
    QList<DetectedPairingEndpoint> kept;
    for (const Ranked &entry : collected) {
        const bool seen = std::any_of(kept.begin(), kept.end(), [&](const DetectedPairingEndpoint &k) { return k.address == entry.endpoint.address; });
        if (!seen)
            kept.append(entry.endpoint);
    }
    return kept;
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

bool isPublicIPv4Address(const QString &text)
{
    const auto o = ipv4Octets(text);
    return o && isUsableIPv4Address(text) && !isPrivateIPv4Address(text) && !isSharedIPv4(*o);
}

bool isLocalNetworkHost(const QString &host)
{
    if (const auto o = ipv4Octets(host))
        return (*o)[0] == 127 || isPrivateIPv4Address(host) || ((*o)[0] == 169 && (*o)[1] == 254) || isSharedIPv4(*o);
    return isLocalName(host);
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

QString pairingSessionURL(const QString &address, int port)
{
    return QStringLiteral("ws://") + address + QLatin1Char(':') + QString::number(port) + QStringLiteral("/v1/session");
}

bool isPrivateLANSessionURL(const QString &text)
{
    const auto parts = splitSessionURL(text);
    return parts && isWellFormedURL(text) && parts->scheme == QLatin1String("ws") && parts->port && !parts->port->isEmpty()
        && parts->path == QLatin1String("/v1/session") && !parts->hasUserInfo && !parts->hasQuery && !parts->hasFragment
        && isPrivateIPv4Address(parts->host);
}

std::optional<DetectedPairingEndpoint> preferredPairingEndpoint(const QList<DetectedPairingEndpoint> &endpoints)
{
    for (const DetectedPairingEndpoint &endpoint : endpoints) {
        if (!isPublicIPv4Address(endpoint.address))
            return endpoint;
    }
    return std::nullopt;
}

std::optional<QString> validateCustomEndpoint(const QString &endpoint)
{
    const QString text = endpoint.trimmed();
    if (text.isEmpty())
        return QStringLiteral("请输入连接地址。");
    const QString form = QStringLiteral("请使用 ws:// 或 wss://，并将路径设为 /v1/session。");
    const auto parts = splitSessionURL(text);
    if (!parts || (parts->scheme != QLatin1String("ws") && parts->scheme != QLatin1String("wss")) || parts->host.isEmpty()
        || parts->path != QLatin1String("/v1/session"))
        return form;
    if (parts->hasUserInfo || parts->hasQuery || parts->hasFragment)
        return QStringLiteral("连接地址不能包含用户名、密码、查询参数或片段。");
    if (parts->port) {
        bool ok = false;
        const int port = parts->port->toInt(&ok);
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
        if (!digits.match(*parts->port).hasMatch() || !ok || port < 1 || port > 65535)
            return QStringLiteral("端口需在 1 到 65535 之间。");
    }
    if (!isWellFormedURL(text))
        return form;
    if (parts->scheme == QLatin1String("ws") && !isLocalNetworkHost(parts->host))
        return QStringLiteral("ws:// 会以明文传送配对凭据，仅可用于局域网地址；其他地址请使用 wss://。");
    return std::nullopt;
}

} // namespace pylora::pairing
