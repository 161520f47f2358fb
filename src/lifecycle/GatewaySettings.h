#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace pylora::lifecycle {

inline constexpr int ReleaseGatewayPort = 8787;
inline constexpr int AcceptanceGatewayPort = 18787;

inline int defaultGatewayPort(bool isAcceptance) { return isAcceptance ? AcceptanceGatewayPort : ReleaseGatewayPort; }

// The name and port the app shows and edits, derived from gateway.json.
struct GatewayNetworkSettings {
    QString deviceName;
    int port = ReleaseGatewayPort;

    friend bool operator==(const GatewayNetworkSettings &, const GatewayNetworkSettings &) = default;
};

// Present in gateway.json while the host is enrolled with a relay.
struct GatewayRelaySettings {
    QString baseUrl;
    QString routeId;
    QString credentialPath;

    friend bool operator==(const GatewayRelaySettings &, const GatewayRelaySettings &) = default;
};

// The contents of gateway.json.
struct ManagedGatewayConfiguration {
    qint64 version = 1;
    QString hostId;
    QString codexExecutable;
    QString codexVersion;
    std::optional<QString> deviceName;
    std::optional<qint64> port;
    std::optional<GatewayRelaySettings> relay;

    friend bool operator==(const ManagedGatewayConfiguration &, const ManagedGatewayConfiguration &) = default;

    // Throws json::DecodingError.
    static ManagedGatewayConfiguration decode(const QByteArray &bytes);
    // Pretty JSON with sorted keys; absent optionals leave their key out.
    QByteArray encode() const;
};

// The Gateway's optional network interface for Codex clients.
struct CodexAPISettings {
    bool enabled = false;
    QString host = QStringLiteral("0.0.0.0");
    int port = 4500;

    friend bool operator==(const CodexAPISettings &, const CodexAPISettings &) = default;

    // Throws GatewayLifecycleError (invalidCodexAPI or invalidPort). The host and port rules
    // hold whether or not the interface is enabled.
    void validate(int gatewayPort) const;
};

// The Gateway's optional HTTP generation interface.
struct GenerationAPISettings {
    bool enabled = false;

    friend bool operator==(const GenerationAPISettings &, const GenerationAPISettings &) = default;
};

// codex-api.json: the settings and their access key (64 lower-case hex digits).
struct StoredCodexAPIConfiguration {
    bool enabled = false;
    QString host;
    qint64 port = 0;
    std::optional<QString> key;

    CodexAPISettings settings() const { return {enabled, host, int(port)}; }
    friend bool operator==(const StoredCodexAPIConfiguration &, const StoredCodexAPIConfiguration &) = default;
};

// generation-api.json.
struct StoredGenerationAPIConfiguration {
    bool enabled = false;
    std::optional<QString> key;

    friend bool operator==(const StoredGenerationAPIConfiguration &, const StoredGenerationAPIConfiguration &) = default;
};

// The computer's name (or "This Mac") and the edition's default port.
GatewayNetworkSettings defaultNetworkSettings(bool isAcceptance);
// The trimmed name with the port; throws invalidDeviceName or invalidPort.
GatewayNetworkSettings validateNetworkSettings(const QString &deviceName, qint64 port);
// A plain dotted-quad IPv4 address without leading zeros, signs or spaces.
bool isPlainIPv4Address(const QString &host);
// Lower-case hexadecimal, two digits per byte.
QString hexString(const QByteArray &bytes);
// The same for the SHA-256 digest of `bytes`.
QString hexDigest(const QByteArray &bytes);

} // namespace pylora::lifecycle
