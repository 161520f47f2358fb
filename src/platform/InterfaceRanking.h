#pragma once

#include "platform/NetworkInterfaces.h"

#include <QList>
#include <QString>

#include <array>
#include <optional>

// Which of this machine's IPv4 addresses another device on the same network is most likely to
// reach, best first: the pairing page offers them as session URLs, the settings page as API
// addresses.
namespace pylora::platform {

// The usable addresses of a snapshot, best first, one entry per address.
QList<InterfaceAddress> rankInterfaceAddresses(const InterfaceSnapshot &snapshot);

// Lower ranks first, 0 to 6 (see the table in the source).
int interfacePriority(const QString &name, const QString &address, const QString &defaultRouteInterface = {});

// Exactly four decimal octets 0-255 separated by single dots, without signs, spaces or leading
// zeros; nothing for any other text, so "10.0.0.1.evil.example" is not an address.
std::optional<std::array<int, 4>> ipv4Octets(const QString &text);
bool isUsableIPv4Address(const QString &text);
bool isPrivateIPv4Address(const QString &text);
// The shared (carrier-grade NAT) range 100.64/10.
bool isSharedIPv4Address(const QString &text);
// Neither private nor shared: an address the internet can route to.
bool isPublicIPv4Address(const QString &text);

} // namespace pylora::platform
