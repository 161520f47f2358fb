#pragma once

#include "common/Cancellation.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace pylora::lifecycle {

// The body of the relay's enrollment request; compact JSON with its members in this order.
struct RelayEnrollmentRequest {
    qint64 version = 3;
    QString enrollmentCode;
    QString machineFingerprint;
    QString hostId;
    QString hostName;
    QString gatewayVersion = QStringLiteral("0.5.2");
    qint64 sessionProtocolVersion = 1;

    friend bool operator==(const RelayEnrollmentRequest &, const RelayEnrollmentRequest &) = default;

    QByteArray encode() const;
    // Throws json::DecodingError.
    static RelayEnrollmentRequest decode(const QByteArray &bytes);
};

// What a relay grants: the route it assigned and the host's credential.
struct RelayEnrollmentResult {
    QString routeId;
    QString hostCredential;

    friend bool operator==(const RelayEnrollmentResult &, const RelayEnrollmentResult &) = default;

    // Both members required; throws json::DecodingError.
    static RelayEnrollmentResult decode(const QByteArray &bytes);
};

// The relay's error body {"error": {"code"?, "message"?}}. Only the code is ever used; the
// relay's own message is never shown.
namespace RelayEnrollmentFailure {
struct RelayError {
    std::optional<QString> code;
    std::optional<QString> message;
};
struct ErrorResponse {
    RelayError error;
    // Throws json::DecodingError.
    static ErrorResponse decode(const QByteArray &bytes);
};
} // namespace RelayEnrollmentFailure

// The relay's base address: a plain https URL (host, optional port), without user information,
// query, fragment or path, and without a trailing slash. Throws invalidRelayURL.
QUrl normalizeRelayURL(const QString &text);

// The trimmed code, letter case kept, when it is exactly 64 ASCII hexadecimal digits; throws
// invalidEnrollmentCode otherwise.
QString checkEnrollmentCode(const QString &text);

// Exactly 64 ASCII hexadecimal digits, either case: the form of a host credential.
bool isRelayCredential(const QString &text);

// Where the machine's identity is read from, in order.
QStringList defaultMachineIdPaths();

// A stable, non-reversible fingerprint of this machine: 64 lower-case hex digits. Throws
// configurationUnavailable when no machine identity can be read.
QString machineFingerprint(const QStringList &machineIdPaths = defaultMachineIdPaths());

// The text shown for a relay's error body.
QString relayFailureMessage(const QByteArray &body);

// Enrolls this host with a relay: one HTTPS request per call, never retried, over a connection
// made for it alone (no cookies, cache or credentials kept, TLS 1.3 or later, no redirects).
class RelayEnrollmentClient {
public:
    struct Options {
        std::chrono::milliseconds timeout = std::chrono::seconds(15);
        // The certificates to trust; nothing means the system's.
        std::optional<QList<QSslCertificate>> caCertificates;
        // Gives the machine fingerprint; machineFingerprint() when empty.
        std::function<QString()> fingerprint;
    };

    // Largest reply body accepted.
    static constexpr qint64 MaximumReplySize = 64 * 1024;

    RelayEnrollmentClient() = default;
    explicit RelayEnrollmentClient(Options options) : m_options(std::move(options)) {}

    // The validated result. Throws GatewayLifecycleError (invalidEnrollmentCode,
    // configurationUnavailable before anything is sent; relayServer for a time-out or an error
    // status; invalidRelayResponse), gateway::GatewayTransportError for any other transport
    // failure, json::DecodingError for a success body of the wrong shape, or CancelledError.
    // The client may be dropped while the call runs.
    QCoro::Task<RelayEnrollmentResult> enroll(QUrl baseURL, QString enrollmentCode, QString hostId, QString hostName,
                                              Cancellation token = {}) const;

private:
    Options m_options;
};

} // namespace pylora::lifecycle
