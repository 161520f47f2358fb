#pragma once

#include "platform/NetworkInterfaces.h"

#include <QList>
#include <QString>

#include <array>
#include <optional>

// The IPv4 addresses under which an iPhone on the same network can reach this computer's
// Gateway, and the direct session URLs built from them.
namespace pylora::pairing {

// One usable address of one network interface.
struct DetectedPairingEndpoint {
    QString interfaceName;
    QString address; // numeric dotted form
    int port = 0;

    QString id() const { return interfaceName + QLatin1Char('|') + address; }
    friend bool operator==(const DetectedPairingEndpoint &, const DetectedPairingEndpoint &) = default;
};

// Best first, one entry per address; every call reads the interface list afresh.
QList<DetectedPairingEndpoint> detectPairingEndpoints(int port, const platform::InterfaceSource &source = platform::systemInterfaces);
QList<DetectedPairingEndpoint> rankPairingEndpoints(const platform::InterfaceSnapshot &snapshot, int port);

// Exactly four decimal octets 0-255 separated by single dots, without signs, spaces or leading
// zeros; nothing for any other text, so "10.0.0.1.evil.example" is not an address.
std::optional<std::array<int, 4>> ipv4Octets(const QString &text);
bool isUsableIPv4Address(const QString &text);
bool isPrivateIPv4Address(const QString &text);
// Neither private nor shared (100.64/10): an address the internet can route to.
bool isPublicIPv4Address(const QString &text);
// Hosts to which a plain ws:// URL may carry the pairing token: loopback, private,
// link-local and shared IPv4 addresses, and .local names.
bool isLocalNetworkHost(const QString &host);

// Lower ranks first, 0 to 6 (see the table in the source).
int interfacePriority(const QString &name, const QString &address, const QString &defaultRouteInterface = {});

QString pairingSessionURL(const QString &address, int port);
bool isPrivateLANSessionURL(const QString &text);

// The first endpoint detection may choose by itself: never one with a public address.
std::optional<DetectedPairingEndpoint> preferredPairingEndpoint(const QList<DetectedPairingEndpoint> &endpoints);

// The message for a custom session URL, or nothing when it is acceptable.
std::optional<QString> validateCustomEndpoint(const QString &endpoint);

} // namespace pylora::pairing
