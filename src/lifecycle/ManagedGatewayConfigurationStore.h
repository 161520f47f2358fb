#pragma once

#include "CodexDiscovery.h"
#include "GatewaySettings.h"
#include "common/Cancellation.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace pylora::lifecycle {

// Why a configuration file could not be used, for the log: the error's text and, for a
// decoding error, the field at fault. Never the file's contents, which may hold a key.
QString readFailureCause(const std::exception &error);

// The Gateway's configuration files in the edition's support folder: gateway.json,
// codex-api.json and generation-api.json. No cache: every call goes to the disk. Writers run
// under the Gateway operation lock; readers rely on the files being replaced atomically.
class ManagedGatewayConfigurationStore {
public:
    ManagedGatewayConfigurationStore(QString directory, bool isAcceptance)
        : m_directory(std::move(directory)), m_isAcceptance(isAcceptance) {}

    const QString &directoryPath() const { return m_directory; }
    bool isAcceptance() const { return m_isAcceptance; }
    QString filePath(const QString &name) const { return m_directory + QLatin1Char('/') + name; }

    // The stored name and port, each falling back to its default; never fails. The stored
    // name is returned as stored, not validated.
    GatewayNetworkSettings loadNetworkSettings() const;

    // gateway.json as stored: nothing when absent; the read or decode error otherwise (a FIFO
    // or anything else that is not a file is refused at once, never waited on).
    std::optional<ManagedGatewayConfiguration> loadConfiguration() const;

    // Writes gateway.json (pretty, sorted keys) atomically, created 0600, in a 0700 folder.
    void save(const ManagedGatewayConfiguration &configuration) const;

    // Finds the Codex CLI and writes a fresh gateway.json: the stored host identity and relay
    // are kept; `settings` replace the stored name and port. Blocks (the Codex lookup may take
    // 10 seconds): call it off the main thread, or through prepare(). Throws the read or
    // decode error of an existing file (nothing is written), GatewayLifecycleError
    // (codexNotFound, invalidDeviceName, invalidPort) or CancelledError.
    ManagedGatewayConfiguration prepareManagedConfiguration(const std::optional<GatewayNetworkSettings> &settings,
                                                            const CodexDiscovery::Environment &codexEnvironment,
                                                            const std::function<bool()> &isCancelled = {}) const;
    // The same on a worker thread. Cancelling the token stops the worker at its next check;
    // the task ends only once the worker has, so nothing is written after it.
    QCoro::Task<ManagedGatewayConfiguration> prepare(std::optional<GatewayNetworkSettings> settings,
                                                     CodexDiscovery::Environment codexEnvironment, Cancellation token = {}) const;

    // Replaces the stored name (trimmed, validated with the stored port). Throws
    // configurationUnavailable when there is no gateway.json yet.
    ManagedGatewayConfiguration updateDeviceName(const QString &name) const;

    // The API files: nothing when absent; GatewayLifecycleError (invalidCodexAPI, invalidPort)
    // when unsafe or invalid; the read or decode error otherwise.
    std::optional<StoredCodexAPIConfiguration> loadStoredCodexAPIConfiguration() const;
    std::optional<StoredGenerationAPIConfiguration> loadStoredGenerationAPIConfiguration() const;
    // Writes the API files (compact JSON, created 0600). The stored key is kept unless
    // `rotateKey`; a new one is made when enabling without one.
    void writeCodexAPIConfiguration(const CodexAPISettings &settings, bool rotateKey) const;
    void writeGenerationAPIConfiguration(bool enabled, bool rotateKey) const;

    // Relay enrollment: the host credential in "relay-credential" (0600) and the `relay` member
    // of gateway.json naming it. The two are replaced together: a failure at any step leaves
    // the previous pair on disk.
    // Throws invalidRelayResponse for a credential that is not 64 hex digits,
    // configurationUnavailable when there is no gateway.json yet, or the read, decode or write error.
    GatewayRelaySettings storeRelayEnrollment(const QString &baseUrl, const QString &routeId, const QString &hostCredential) const;
    // Drops `relay` from gateway.json, then deletes the credential. Without gateway.json it does
    // nothing. Throws the read, decode, write or delete error.
    void removeRelayEnrollment() const;

private:
    QString m_directory;
    bool m_isAcceptance = false;
};

} // namespace pylora::lifecycle
