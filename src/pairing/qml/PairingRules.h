#pragma once

#include "common/ColorRole.h"
#include "gateway_client/GatewayRelayState.h"
#include "gateway_client/ManagedDevice.h"
#include "gateway_client/ManagedProject.h"
#include "gateway_client/PairingCode.h"
#include "management/ManagementState.h"
#include "pairing/PairingEndpoints.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// The decisions of the pairing and devices pages, as plain functions of what they show.
namespace pylora::pairing {

// ---- pairing page ----

enum class PairingMethod { local, remote };
QString pairingMethodTitle(PairingMethod method); // also its raw value
QString pairingMethodSymbol(PairingMethod method);
std::optional<PairingMethod> pairingMethodFromRaw(const QString &raw);

struct GenerateInputs {
    bool isCreatingPairing = false;
    gateway::DeviceGrantScope scope = gateway::DeviceGrantScope::projects;
    bool hasChosenProjects = false;
    bool isLoadingProjects = false;
    bool hasProjectsError = false;
};
bool isGenerateDisabled(const GenerateInputs &inputs);
// Why a generate button is off, said beside it: empty while it is on, and while a code is being
// made (the page shows that itself). The local button also names a refused address, unless the
// open custom-address group already shows that message under its field.
QString generateBlockedReason(const GenerateInputs &inputs);
QString localGenerateBlockedReason(const GenerateInputs &inputs, const QString &endpointError, bool isEditingAddress);
gateway::DeviceGrantSelection makeGrant(gateway::DeviceGrantScope scope, const QSet<QString> &projectIds);

// What a detection does to the saved endpoint: the new text (the best detected address), or
// nothing to keep it.
std::optional<QString> replacedEndpoint(bool force, const QString &savedEndpoint, const QList<DetectedPairingEndpoint> &detected);
// The plaintext caution of a detected address's session URL, said under it in the address
// menu; empty for an address that is not public.
QString endpointCaution(const DetectedPairingEndpoint &endpoint);
std::optional<DetectedPairingEndpoint> selectedDetectedEndpoint(const QString &endpoint, const QList<DetectedPairingEndpoint> &detected);
// The address row: the host of the trimmed endpoint (or the whole text), and the caption.
QString endpointHost(const QString &endpoint);
QString endpointCaption(const QString &endpoint, const QList<DetectedPairingEndpoint> &detected);
QString detectedEndpointMenuTitle(const DetectedPairingEndpoint &endpoint);

QString pairingErrorTitle(bool inProgress);

// ---- relay section ----

struct RelayStatusLook {
    QString title;
    QString symbol;
    pylora::ColorRole color;
    friend bool operator==(const RelayStatusLook &, const RelayStatusLook &) = default;
};
RelayStatusLook relayStatusLook(std::optional<gateway::RelayState> relayState);
bool isRelayOnline(std::optional<gateway::RelayState> relayState);

// ---- QR card ----

// The 1-second image rule: an image only after the first status check, while a code exists
// and its expiry is strictly later than now.
bool showsPairingImage(bool statusChecked, const std::optional<gateway::PairingCode> &code, const QDateTime &now);

enum class QRCardState { scannable, preparing, failed };
struct QRCardTexts {
    QString badge;
    QString title;
    QString caption;
    QString placeholder; // in the box when there is no image
    // The steps on the iPhone, the screenshot warning and the note on completion: they speak of
    // a code to scan, so a card that cannot draw one leaves them out.
    bool scanGuidance = true;
    friend bool operator==(const QRCardTexts &, const QRCardTexts &) = default;
};
QRCardTexts qrCardTexts(QRCardState state, bool hasModelError);
QString pairingConnectionSummary(const std::optional<management::PairingConnection> &connection, const QList<DetectedPairingEndpoint> &detected);

// ---- success view ----

QString projectName(const QString &id, const QList<gateway::ManagedProject> &projects);
// The lines of the details block, empty without a result that names a device.
QStringList pairingSuccessDetails(const std::optional<gateway::PairingStatus> &result, const QList<gateway::ManagedProject> &projects);

// ---- devices page ----

QString devicesSubtitle(bool hasLoaded, qsizetype count);
QString devicesFailureTitle(bool hasLoaded);
QString devicesFailureMessage(const QString &error, const std::optional<QDateTime> &updatedAt);
QString identityLabel(const gateway::ManagedDevice &device);
QString displayDate(const QString &isoText);
QString deviceIdentityLine(const gateway::ManagedDevice &device);
struct ConnectionInputs {
    bool snapshotLoaded = false;
    bool hasCurrentConnections = false;
    bool hasHealth = false;
};
std::optional<gateway::ManagedDevice::ConnectionState> connectionState(const ConnectionInputs &inputs, const gateway::ManagedDevice &device);
// The connection dot of a paired device (here and in the menu-bar window), by its state.
struct DeviceDotLook {
    pylora::ColorRole fill;
    QString toolTip;
    QString accessibleName;
    friend bool operator==(const DeviceDotLook &, const DeviceDotLook &) = default;
};
DeviceDotLook deviceDotLook(gateway::ManagedDevice::ConnectionState state);

// ---- grant editor and scope picker ----

struct ScopeRow {
    QString id;
    QString label;
    bool on = false;
    bool loaded = true; // a listed project; false for an id the list lacks
    friend bool operator==(const ScopeRow &, const ScopeRow &) = default;
};
QList<ScopeRow> scopeRows(const QList<gateway::ManagedProject> &projects, const QSet<QString> &selected);
QString scopeDescription(gateway::DeviceGrantScope scope);

struct EditorInputs {
    gateway::DeviceGrantScope scope = gateway::DeviceGrantScope::projects;
    bool hasSelection = false;
    bool isSaving = false; // for any device
    bool isLoadingProjects = false;
    bool hasProjectsError = false;
};
bool isGrantSaveEnabled(const EditorInputs &inputs);
bool showsEmptySelectionNote(const EditorInputs &inputs);

} // namespace pylora::pairing
