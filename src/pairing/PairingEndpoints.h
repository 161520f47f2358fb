#pragma once

#include "platform/InterfaceRanking.h"

#include <QList>
#include <QString>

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

// Best first (platform::rankInterfaceAddresses), one entry per address; every call reads the
// interface list afresh.
QList<DetectedPairingEndpoint> detectPairingEndpoints(int port, const platform::InterfaceSource &source = platform::systemInterfaces);
QList<DetectedPairingEndpoint> rankPairingEndpoints(const platform::InterfaceSnapshot &snapshot, int port);

// A URL host (as QUrl reads it) that is a literal address the internet routes to: an IPv4
// address that is not private, shared, loopback or link-local, or an IPv6 address that is not
// unique-local, link-local or loopback. Names are not, whatever they end in: where they lead
// is the user's network's choice.
bool isPublicAddressLiteral(const QString &host);

QString pairingSessionURL(const QString &address, int port);
bool isPrivateLANSessionURL(const QString &text);

// The message for a custom session URL, or nothing when it is acceptable.
std::optional<QString> validateCustomEndpoint(const QString &endpoint);
// For an acceptable ws:// URL to a public address literal: that the pairing credential goes in
// clear. It informs and never blocks: networks that give their machines public addresses
// (campus, office) still pair over them.
std::optional<QString> plaintextCaution(const QString &endpoint);

} // namespace pylora::pairing
