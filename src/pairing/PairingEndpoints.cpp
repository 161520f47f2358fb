#include "PairingEndpoints.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

namespace pylora::pairing {

namespace {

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
    // A bracketed IPv6 host keeps its brackets: "[fe80::1]:80" gives host "[fe80::1]" and port
    // "80". No ']', or anything but ':' after it, gives nothing.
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

} // namespace

QList<DetectedPairingEndpoint> detectPairingEndpoints(int port, const platform::InterfaceSource &source)
{
    return rankPairingEndpoints(source(), port);
}

QList<DetectedPairingEndpoint> rankPairingEndpoints(const platform::InterfaceSnapshot &snapshot, int port)
{
    QList<DetectedPairingEndpoint> endpoints;
    // Each ranked address becomes one endpoint, in the ranking's order, and every endpoint carries
    // the same port.
    for (const platform::InterfaceAddress &entry : platform::rankInterfaceAddresses(snapshot))
        endpoints.append({entry.interfaceName, entry.address, port});
    return endpoints;
}

bool isPublicAddressLiteral(const QString &host)
{
    // Read the way the system's resolver reads a numeric host: "134744072", "0x8.8.8.8" and
    // "8.8.8.8." all name 8.8.8.8 without asking any name server.
    QString text = host;
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    QHostAddress address;
    if (text.isEmpty() || !address.setAddress(text))
        return false;
    bool mapped = false;
    const quint32 ipv4 = address.toIPv4Address(&mapped);
    if (mapped)
        return platform::isPublicIPv4Address(QHostAddress(ipv4).toString());
    return !address.isLoopback() && !address.isLinkLocal() && !address.isUniqueLocalUnicast();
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
        && platform::isPrivateIPv4Address(parts->host);
}

std::optional<QString> validateCustomEndpoint(const QString &endpoint)
{
    const QString text = endpoint.trimmed();
    if (text.isEmpty())
        return QStringLiteral("请输入连接地址。");
    const QString form = QStringLiteral("请使用 ws:// 或 wss://，并将路径设为 /v1/session。");
    const auto parts = splitSessionURL(text);
    // The checks run in this order and the first failure's message is returned; a URL without a
    // port passes.
    if (!parts || (parts->scheme != QLatin1String("ws") && parts->scheme != QLatin1String("wss")) || parts->host.isEmpty()
        || parts->path != QLatin1String("/v1/session"))
        return form;
    if (parts->hasUserInfo || parts->hasQuery || parts->hasFragment)
        return QStringLiteral("连接地址不能包含用户名、密码、查询参数或片段。");
    if (parts->port) {
        bool ok = false;
        const int port = parts->port->toInt(&ok);
        // Only one to five ASCII digits pass, and the value must then lie in 1 to 65535, so "0"
        // and "99999" both get the port message.
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
        if (!digits.match(*parts->port).hasMatch() || !ok || port < 1 || port > 65535)
            return QStringLiteral("端口需在 1 到 65535 之间。");
    }
    if (!isWellFormedURL(text))
        return form;
    return std::nullopt;
}

std::optional<QString> plaintextCaution(const QString &endpoint)
{
    if (validateCustomEndpoint(endpoint))
        return std::nullopt;
    const QString text = endpoint.trimmed();
    if (splitSessionURL(text)->scheme != QLatin1String("ws") || !isPublicAddressLiteral(QUrl(text, QUrl::StrictMode).host()))
        return std::nullopt;
    return QStringLiteral("这是公网地址，ws:// 会以明文传送配对凭据；请确认所在网络可信，经公网连接时建议使用 wss://。");
}

} // namespace pylora::pairing
