#pragma once

#include "GatewayAdminError.h"
#include "GatewayDiagnostics.h"
#include "GatewayServiceStatus.h"
#include "ManagedDevice.h"
#include "ManagedProject.h"
#include "PairingCode.h"
#include "common/BootClock.h"
#include "common/Cancellation.h"
#include "common/Json.h"
#include "platform/LoopbackListener.h"
#include "UpdateMaintenance.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

class QNetworkAccessManager;
class QNetworkReply;

namespace pylora::gateway {

struct QueryItem {
    QString name;
    std::optional<QString> value;
};

// How a GatewayAdminClient reaches the Gateway.
struct GatewayAdminClientOptions {
    // Borrowed; the client makes its own when none is given.
    QNetworkAccessManager *network = nullptr;
    // A request fails when nothing arrives for this long.
    std::chrono::milliseconds requestTimeout{5000};
    // The feedback's own limit: the Gateway answers only once it has handed the report on,
    // logs included, which takes longer than a read.
    std::chrono::milliseconds feedbackTimeout{60000};
    // Every request of the client ends at this point (the readiness probe's deadline).
    std::optional<Deadline> deadline{};
    // Throws on failure; asked anew for every request. Default: the support folder's token.
    std::function<QString()> readCredential{};
    // The send gate, asked before and after every request. Default: none (always open).
    std::function<QCoro::Task<bool>()> canSend{};
    // Who owns the listener on the port; the token only goes to this user's.
    std::function<platform::LoopbackListenerOwner(quint16 port)> listenerOwner{};
};

// The app's one client of the Gateway's local admin API (JSON over HTTP on loopback, under
// "v1/local/", with the bearer token of "local-admin-token"). Lives on the main thread; several
// requests may be in flight at once. Every operation throws GatewayAdminError, a decoding error
// of a 2xx reply (json::DecodingError), GatewayTransportError, MacUpdateError (update
// maintenance) or CancelledError (send gate closed, token or cancelAllRequests).
class GatewayAdminClient : public QObject {
    Q_OBJECT

public:
    using ReadCredential = std::function<QString()>;
    using CanSend = std::function<QCoro::Task<bool>()>;
    using ListenerOwner = std::function<platform::LoopbackListenerOwner(quint16 port)>;

    using Options = GatewayAdminClientOptions;

    // `baseUrl` is "http://127.0.0.1:<port>" (see loopbackUrl).
    explicit GatewayAdminClient(QUrl baseUrl, Options options = {}, QObject *parent = nullptr);
    ~GatewayAdminClient() override;

    static QUrl loopbackUrl(int port);
    static QString defaultReadCredential();

    const QUrl &baseUrl() const { return m_baseUrl; }

    // An operation's own reading of a failed reply (status, body): it throws the error the reply
    // stands for, or returns to leave the reply to the general reading (the Gateway's error
    // message, else "Gateway 请求失败。").
    using FailureMapping = std::function<void(int status, const QByteArray &body)>;

    // The one request routine: `path` is relative ("v1/local/devices"), identifiers in it
    // already encoded (pathSegment). Returns the body of a 2xx reply. `timeout` replaces the
    // client's requestTimeout for this request.
    QCoro::Task<QByteArray> send(QString path, QByteArray method, std::optional<QByteArray> body = std::nullopt,
                                 QList<QueryItem> query = {}, Cancellation token = {}, FailureMapping mapFailure = {},
                                 std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    // Aborts every request of this client that is in flight.
    void cancelAllRequests();

    // An identifier as one percent-encoded path segment; throws invalidResponse for "", "." and "..".
    static QString pathSegment(const QString &identifier);

    // --- Devices
    QCoro::Task<QList<ManagedDevice>> fetchDevices(Cancellation token = {});
    QCoro::Task<DeviceGrantUpdate> updateDeviceGrant(QString deviceId, DeviceGrantSelection grant, Cancellation token = {});
    QCoro::Task<DeviceSessionRecovery> recheckDeviceSessions(QString deviceId, Cancellation token = {});
    QCoro::Task<> deleteDevice(QString deviceId, Cancellation token = {});
    QCoro::Task<> postRelayIdentityReset(Cancellation token = {});

    // --- Pairing
    QCoro::Task<PairingCode> createPairing(QString endpoint, DeviceGrantSelection grant, Cancellation token = {});
    QCoro::Task<PairingCode> createRelayPairing(QString relayBaseURL, QString routeId, DeviceGrantSelection grant,
                                                Cancellation token = {});
    QCoro::Task<PairingStatus> fetchPairingStatus(QString pairingId, Cancellation token = {});
    QCoro::Task<PairingStatus> deletePairing(QString pairingId, Cancellation token = {});

    // --- Projects and candidates
    struct ProjectsResponse {
        QList<ManagedProject> projects;
        std::optional<bool> refreshing;
        bool operator==(const ProjectsResponse &) const = default;
        static ProjectsResponse decode(const json::ObjectReader &reader);
    };
    QCoro::Task<ProjectsResponse> fetchProjects(Cancellation token = {});
    QCoro::Task<ManagedProject> createProject(QString name, QString path, Cancellation token = {});
    QCoro::Task<> updateProjectName(QString projectId, QString name, Cancellation token = {});
    QCoro::Task<> deleteProject(QString projectId, Cancellation token = {});
    QCoro::Task<> linkProjectToCodex(QString projectId, Cancellation token = {});
    QCoro::Task<> postProjectRootReapproval(QString projectId, QString rootId, Cancellation token = {});
    QCoro::Task<QList<ProjectCandidate>> fetchProjectCandidates(Cancellation token = {});
    QCoro::Task<> ignoreProjectCandidate(QString path, Cancellation token = {});

    // --- Diagnostics and the App Server
    QCoro::Task<GatewayDiagnostics> fetchDiagnostics(Cancellation token = {});
    QCoro::Task<QString> fetchDiagnosticsExport(Cancellation token = {});
    QCoro::Task<> requestAppServerRestart(Cancellation token = {});
    QCoro::Task<> requestRelayReconnect(GatewayRelayReconnectRequest request, Cancellation token = {});

    // --- Settings-side services
    struct NotificationAction {
        QString action; // "setEnabled", "check" or "enroll"
        std::optional<QString> origin;
        std::optional<QString> code;
        std::optional<bool> enabled;
    };
    QCoro::Task<GatewayNotificationStatus> fetchNotificationStatus(Cancellation token = {});
    QCoro::Task<GatewayNotificationStatus> postNotificationAction(NotificationAction action, Cancellation token = {});
    QCoro::Task<GatewayCodexAPIStatus> fetchCodexAPIStatus(Cancellation token = {});
    QCoro::Task<GatewayGenerationAPIStatus> fetchGenerationAPIStatus(Cancellation token = {});
    QCoro::Task<GatewayPowerStatus> fetchPowerStatus(Cancellation token = {});

    // --- Codex administration; "JSON text" results are pretty-printed replies.
    QCoro::Task<QString> fetchCodexCapabilities(Cancellation token = {});
    QCoro::Task<QString> fetchCodexCatalog(QString projectId, Cancellation token = {});
    QCoro::Task<QString> fetchCodexConfig(Cancellation token = {});
    QCoro::Task<> putCodexConfigValue(QString keyPath, QString valueText, Cancellation token = {});
    QCoro::Task<QString> fetchCodexRequirements(Cancellation token = {});
    QCoro::Task<> putExperimentalFeature(QString name, bool enabled, Cancellation token = {});
    QCoro::Task<> postMcpReload(Cancellation token = {});
    QCoro::Task<QString> fetchCodexEvents(Cancellation token = {});
    struct ExternalAgentDetection {
        QString text;
        qsizetype count = 0;
    };
    // Keeps the detected items for the import.
    QCoro::Task<ExternalAgentDetection> detectExternalAgentItems(Cancellation token = {});
    // Sends the kept items and forgets them once the Gateway accepted them (any 2xx).
    QCoro::Task<> importExternalAgentItems(Cancellation token = {});
    QCoro::Task<QString> fetchExternalAgentHistory(Cancellation token = {});
    // Waits up to feedbackTimeout; a time-out (GatewayTransportError::isTimeout) leaves it
    // unknown whether the Gateway took the report.
    QCoro::Task<> postCodexFeedback(QString classification, QString reason, bool includeLogs, Cancellation token = {});
    const QJsonArray &detectedMigrationItems() const { return m_detectedMigrationItems; }

    // --- Update maintenance; a refusal throws MacUpdateError.
    QCoro::Task<UpdateMaintenanceStatus> fetchUpdateMaintenance(Cancellation token = {});
    QCoro::Task<UpdateMaintenanceStatus> postUpdateMaintenance(UpdateMaintenanceRequest request,
                                                                       Cancellation token = {});

    // --- Sessions: one call of the session command envelope. `decode` reads the reply's
    // "result" object (the caller's record type).
    template <typename Decode>
    auto sessionCommand(QString method, QMap<QString, QString> params, Decode decode, Cancellation token = {})
        -> QCoro::Task<std::invoke_result_t<Decode &, const json::ObjectReader &>>
    {
        const QByteArray reply = co_await sendSessionCommand(std::move(method), std::move(params), std::move(token));
        co_return json::decodeRecord(reply, [&](const json::ObjectReader &envelope) {
            return envelope.record(QStringLiteral("result"), decode);
        });
    }
    // The envelope's body: {"version": 1, "id": <new upper-case UUID>, "method", "params"}.
    static QByteArray sessionRequestBody(const QString &method, const QMap<QString, QString> &params);
    // Sends one envelope and returns the raw reply.
    QCoro::Task<QByteArray> sendSessionCommand(QString method, QMap<QString, QString> params, Cancellation token = {});

private:
    QCoro::Task<QByteArray> sendJson(QString path, QByteArray method, QJsonObject body, Cancellation token,
                                     FailureMapping mapFailure = {});
    QCoro::Task<QString> fetchJsonText(QString path, QList<QueryItem> query, Cancellation token, FailureMapping mapFailure);

    QUrl m_baseUrl;
    QByteArray m_encodedBase; // without a trailing slash
    std::optional<quint16> m_loopbackPort; // the port whose listener must be this user's
    std::shared_ptr<QNetworkAccessManager> m_network;
    Options m_options;
    QJsonArray m_detectedMigrationItems;
    QSet<QNetworkReply *> m_inFlight;
};

} // namespace pylora::gateway
