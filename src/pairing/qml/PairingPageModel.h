/*
 * Declares the pairing page's QML-facing model. Its properties are grouped by section, and each is
 * bound to one of nine change signals, so one setter or model event emits a group signal and QML
 * rereads every property on it. Most readers are computed on each read from fields and rule
 * functions; only the QR key and card state are stored, by tick. Environment bundles the interface
 * source, clock and sleep so tests can swap them. The three PageWork pointers and the retry handle
 * hold the page's asynchronous work.
 */
#pragma once

#include "PairingRules.h"
#include "EndpointRowsModel.h"
#include "ScopeRowsModel.h"
#include "common/Async.h"
#include "common/PageWork.h"
#include "common/Preferences.h"
#include "gateway_client/GatewayStatusModel.h"
#include "lifecycle/GatewayLifecycleModel.h"
#include "management/GatewayManagementModel.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace pylora::pairing {

// Held only through a shared pointer, so a forward declaration suffices.
class PairingQRImages;

// The pairing page's view state and decisions: the transport and grant chosen, the saved and
// detected endpoints, the QR image of the code on show, and the page's tied work (detection
// and projects on show, the status polling of a code, projects after completion). The page
// sets `active` while it is shown; hiding it, or the page going away while shown, cancels the
// code's flow in the model.
class PairingPageModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Inputs. The shell hands over its lifecycle and status models, from which the page takes
    // the port, the relay settings and the relay state; tests set those directly.
    Q_PROPERTY(pylora::lifecycle::GatewayLifecycleModel *lifecycleModel READ lifecycleModel WRITE setLifecycleModel NOTIFY modelChanged)
    Q_PROPERTY(pylora::gateway::GatewayStatusModel *statusModel READ statusModel WRITE setStatusModel NOTIFY modelChanged)
    Q_PROPERTY(pylora::management::GatewayManagementModel *model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(pylora::Preferences *preferences READ preferences WRITE setPreferences NOTIFY endpointChanged)
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(int port READ port WRITE setPort NOTIFY portChanged)
    Q_PROPERTY(bool remote READ remote WRITE setRemote NOTIFY methodChanged)
    Q_PROPERTY(QVariant relaySettings READ relaySettings WRITE setRelaySettings NOTIFY relayChanged)
    Q_PROPERTY(QVariant relayState READ relayState WRITE setRelayState NOTIFY relayChanged)
    // Page state
    Q_PROPERTY(State state READ state NOTIFY pageChanged)
    Q_PROPERTY(bool methodPickerEnabled READ methodPickerEnabled NOTIFY pageChanged)
    Q_PROPERTY(QString methodTitle READ methodTitle NOTIFY methodChanged)
    Q_PROPERTY(bool errorVisible READ errorVisible NOTIFY pageChanged)
    Q_PROPERTY(QString errorTitle READ errorTitle NOTIFY pageChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY pageChanged)
    Q_PROPERTY(bool nextStepVisible READ nextStepVisible NOTIFY pageChanged)
    // Grant section
    Q_PROPERTY(bool fullAccess READ fullAccess WRITE setFullAccess NOTIFY grantChanged)
    Q_PROPERTY(pylora::pairing::ScopeRowsModel *scopeRows READ scopeRows CONSTANT)
    Q_PROPERTY(QString scopeDescription READ scopeDescriptionText NOTIFY grantChanged)
    Q_PROPERTY(bool scopePickerEnabled READ scopePickerEnabled NOTIFY pageChanged)
    Q_PROPERTY(QString projectsErrorMessage READ projectsErrorMessage NOTIFY pageChanged)
    Q_PROPERTY(bool generateDisabled READ generateDisabled NOTIFY grantChanged)
    // Same-network section
    Q_PROPERTY(QString endpoint READ endpoint WRITE setEndpoint NOTIFY endpointChanged)
    Q_PROPERTY(pylora::pairing::EndpointRowsModel *detectedEndpointRows READ detectedEndpointRows CONSTANT)
    Q_PROPERTY(QString endpointHost READ endpointHostText NOTIFY endpointChanged)
    Q_PROPERTY(QString endpointCaption READ endpointCaptionText NOTIFY endpointChanged)
    Q_PROPERTY(QString endpointError READ endpointError NOTIFY endpointChanged)
    Q_PROPERTY(QString endpointCaution READ endpointCaution NOTIFY endpointChanged)
    Q_PROPERTY(bool isEditingAddress READ isEditingAddress WRITE setEditingAddress NOTIFY endpointChanged)
    Q_PROPERTY(bool generateLocalEnabled READ generateLocalEnabled NOTIFY grantChanged)
    Q_PROPERTY(QString generateLocalReason READ generateLocalReason NOTIFY grantChanged)
    // Relay section
    Q_PROPERTY(bool hasRelay READ hasRelay NOTIFY relayChanged)
    Q_PROPERTY(QString relayBaseUrl READ relayBaseUrl NOTIFY relayChanged)
    Q_PROPERTY(QString relayStatusTitle READ relayStatusTitle NOTIFY relayChanged)
    Q_PROPERTY(QString relayStatusSymbol READ relayStatusSymbol NOTIFY relayChanged)
    Q_PROPERTY(pylora::ColorRole relayStatusColor READ relayStatusColor NOTIFY relayChanged)
    Q_PROPERTY(bool relayOnline READ relayOnline NOTIFY relayChanged)
    Q_PROPERTY(bool generateRemoteEnabled READ generateRemoteEnabled NOTIFY grantChanged)
    Q_PROPERTY(QString generateRemoteReason READ generateRemoteReason NOTIFY grantChanged)
    // QR card (recomputed every second while a code is in progress)
    Q_PROPERTY(QString qrImageSource READ qrImageSource NOTIFY qrChanged)
    Q_PROPERTY(bool qrFailed READ qrFailed NOTIFY qrChanged)
    Q_PROPERTY(QString qrBadge READ qrBadge NOTIFY qrChanged)
    Q_PROPERTY(QString qrTitle READ qrTitle NOTIFY qrChanged)
    Q_PROPERTY(QString qrCaption READ qrCaption NOTIFY qrChanged)
    Q_PROPERTY(QString qrPlaceholder READ qrPlaceholder NOTIFY qrChanged)
    Q_PROPERTY(bool qrScanGuidance READ qrScanGuidance NOTIFY qrChanged)
    Q_PROPERTY(QString scopeLine READ scopeLine NOTIFY pageChanged)
    Q_PROPERTY(QString connectionSummary READ connectionSummary NOTIFY pageChanged)
    Q_PROPERTY(bool isCreatingPairing READ isCreatingPairing NOTIFY pageChanged)
    // Success view
    Q_PROPERTY(QStringList successDetails READ successDetails NOTIFY pageChanged)
public:
    // state() derives this from the management model on each read.
    enum class State { Setup, InProgress, Completed };
    Q_ENUM(State)

    // The sources a test replaces: the interface list, the clock of the image rule, the sleep
    // of the status polling.
    struct Environment {
        // Interface source used by endpoint detection.
        platform::InterfaceSource interfaces = platform::systemInterfaces;
        // Clock read by tick for the image rule, in UTC.
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
        // Cancellable sleep between status refreshes; a cancelled sleep ends the polling loop.
        std::function<QCoro::Task<>(std::chrono::milliseconds, Cancellation)> sleep = [](std::chrono::milliseconds span, Cancellation token) {
            return sleepFor(span, std::move(token));
        };
    };

    // Uses a default Environment and lets tick find the image store later.
    explicit PairingPageModel(QObject *parent = nullptr);
    // A null image store is filled on the first tick.
    PairingPageModel(Environment environment, std::shared_ptr<PairingQRImages> images, QObject *parent = nullptr);
    ~PairingPageModel() override;

    // Replaces the interface list, clock and sleep (tests, pictures).
    void setEnvironment(Environment environment) { m_environment = std::move(environment); }

    management::GatewayManagementModel *model() const { return m_model; }
    void setModel(management::GatewayManagementModel *model);
    lifecycle::GatewayLifecycleModel *lifecycleModel() const { return m_lifecycle; }
    void setLifecycleModel(lifecycle::GatewayLifecycleModel *model);
    gateway::GatewayStatusModel *statusModel() const { return m_status; }
    void setStatusModel(gateway::GatewayStatusModel *model);
    // Notifies on endpointChanged, since setting it loads the saved endpoint.
    Preferences *preferences() const { return m_preferences; }
    void setPreferences(Preferences *preferences);
    bool active() const { return m_active; }
    void setActive(bool active);
    int port() const { return m_port; }
    void setPort(int port);
    // True only for the relay method; local is the default.
    bool remote() const { return m_method == PairingMethod::remote; }
    void setRemote(bool remote);
    QVariant relaySettings() const { return m_relaySettings; }
    void setRelaySettings(const QVariant &settings);
    // Text of the relay state, or an invalid QVariant when there is none.
    QVariant relayState() const;
    // The wire text, as tests and the renderer hand it.
    void setRelayState(const QVariant &state);
    // Typed form, set from the status model's health.
    void setRelayState(std::optional<gateway::RelayState> state);

    State state() const;
    bool isPairingInProgress() const;
    bool methodPickerEnabled() const;
    QString methodTitle() const { return pairingMethodTitle(m_method); }
    bool errorVisible() const;
    QString errorTitle() const;
    QString errorMessage() const;
    bool nextStepVisible() const;

    bool fullAccess() const { return m_scope == gateway::DeviceGrantScope::fullAccess; }
    void setFullAccess(bool fullAccess);
    ScopeRowsModel *scopeRows() { return &m_scopeRows; }
    QString scopeDescriptionText() const { return scopeDescription(m_scope); }
    bool scopePickerEnabled() const;
    QString projectsErrorMessage() const;
    bool generateDisabled() const;
    // Chosen project ids. These can include ids that have since left the project list, since
    // removal does not check the list.
    const QSet<QString> &grantProjectIds() const { return m_projectIds; }
    // Built fresh from the scope and chosen ids on each call.
    gateway::DeviceGrantSelection grant() const { return makeGrant(m_scope, m_projectIds); }

    QString endpoint() const { return m_endpoint; }
    void setEndpoint(const QString &endpoint);
    const QList<DetectedPairingEndpoint> &detectedEndpoints() const { return m_detected; }
    EndpointRowsModel *detectedEndpointRows() { return &m_endpointRows; }
    QString endpointHostText() const { return endpointHost(m_endpoint); }
    QString endpointCaptionText() const { return endpointCaption(m_endpoint, m_detected); }
    // Empty when the endpoint passes validation.
    QString endpointError() const { return validateCustomEndpoint(m_endpoint).value_or(QString()); }
    // Empty when the endpoint needs no plaintext caution.
    QString endpointCaution() const { return plaintextCaution(m_endpoint).value_or(QString()); }
    bool isEditingAddress() const { return m_isEditingAddress; }
    void setEditingAddress(bool editing);
    // Local generation needs the shared generate rules to pass and a valid endpoint.
    bool generateLocalEnabled() const { return !generateDisabled() && endpointError().isEmpty(); }
    QString generateLocalReason() const { return localGenerateBlockedReason(generateInputs(), endpointError(), m_isEditingAddress); }

    // A null or invalid variant means no relay is configured.
    bool hasRelay() const { return m_relaySettings.isValid() && !m_relaySettings.isNull(); }
    QString relayBaseUrl() const;
    QString relayRouteId() const;
    QString relayStatusTitle() const { return relayStatusLook(m_relayState).title; }
    QString relayStatusSymbol() const { return relayStatusLook(m_relayState).symbol; }
    pylora::ColorRole relayStatusColor() const { return relayStatusLook(m_relayState).color; }
    bool relayOnline() const { return isRelayOnline(m_relayState); }
    // Remote generation needs relay settings, the shared generate rules and an online relay state.
    bool generateRemoteEnabled() const { return hasRelay() && !generateDisabled() && relayOnline(); }
    QString generateRemoteReason() const { return generateBlockedReason(generateInputs()); }

    // Empty until tick has found a key.
    QString qrImageSource() const { return m_qrKey ? pairingQRImageSource(*m_qrKey) : QString(); }
    bool qrFailed() const { return m_qrState == QRCardState::failed; }
    QRCardState qrState() const { return m_qrState; }
    QString qrBadge() const { return cardTexts().badge; }
    QString qrTitle() const { return cardTexts().title; }
    QString qrCaption() const { return cardTexts().caption; }
    QString qrPlaceholder() const { return cardTexts().placeholder; }
    bool qrScanGuidance() const { return cardTexts().scanGuidance; }
    QString scopeLine() const;
    QString connectionSummary() const;
    bool isCreatingPairing() const;
    // True once the first status refresh of the current polling run has returned.
    bool pairingStatusChecked() const { return m_statusChecked; }

    QStringList successDetails() const;

    // Work tied to the page, for tests.
    PageWork *appearanceWork() const { return m_appearance.get(); }
    PageWork *pollingWork() const { return m_polling.get(); }

    // Choosing an unlisted project is ignored; unchoosing always removes the id.
    Q_INVOKABLE void setProjectChosen(const QString &projectId, bool chosen);
    Q_INVOKABLE void reloadProjects();
    Q_INVOKABLE void chooseEndpoint(const QString &id);
    Q_INVOKABLE void detectAgain();
    Q_INVOKABLE void generateLocal();
    Q_INVOKABLE void generateRemote();
    // Ignored unless a code is in progress and nothing is being created.
    Q_INVOKABLE void retry();
    Q_INVOKABLE void changeScopeOrMethod();
    Q_INVOKABLE void regenerate();
    Q_INVOKABLE void pairAgain();
    // The image rule's tick; the page's timer calls it every second while a code is in progress.
    Q_INVOKABLE void tick();

    // force is passed on to replacedEndpoint.
    void refreshDetectedEndpoints(bool force);

Q_SIGNALS:
    void modelChanged();
    void activeChanged();
    void portChanged();
    void methodChanged();
    void relayChanged();
    void pageChanged();
    // Also rebuilds the scope rows through the constructor's self-connection.
    void grantChanged();
    void endpointChanged();
    void qrChanged();

private:
    void updateScopeRows();
    GenerateInputs generateInputs() const;
    static QString pairingQRImageSource(const QString &key);
    QRCardTexts cardTexts() const;
    void modelPairingChanged();
    void readSources();
    void updateWorkKeys();
    void disappear();
    void leave();
    void startAction(std::function<QCoro::Task<>(Cancellation)> action);
    QCoro::Task<> appearance(Cancellation token);
    QCoro::Task<> polling(Cancellation token);
    QCoro::Task<> completion(Cancellation token);
    QCoro::Task<> revokeThenUncheck(Cancellation token);

    Environment m_environment;
    // Shared QR image store, filled lazily by tick.
    std::shared_ptr<PairingQRImages> m_images;
    // Guarded pointers read as null after their object is destroyed, and every reader checks them.
    QPointer<management::GatewayManagementModel> m_model;
    QPointer<Preferences> m_preferences;
    QPointer<lifecycle::GatewayLifecycleModel> m_lifecycle;
    QPointer<gateway::GatewayStatusModel> m_status;
    // Connections to the lifecycle and status models, dropped each time readSources rewires.
    QList<QMetaObject::Connection> m_sourceConnections;
    bool m_active = false;
    int m_port = 0;
    PairingMethod m_method = PairingMethod::local;
    QVariant m_relaySettings;
    // nullopt when no health report gives a relay state.
    std::optional<gateway::RelayState> m_relayState;

    QString m_endpoint;
    // Result of the last detection, read by the caption, the summary and chooseEndpoint.
    QList<DetectedPairingEndpoint> m_detected;
    // Set by polling after its first refresh; cleared by leave, by polling's start and by a
    // successful revoke.
    bool m_statusChecked = false;
    bool m_isEditingAddress = false;
    gateway::DeviceGrantScope m_scope = gateway::DeviceGrantScope::projects;
    QSet<QString> m_projectIds;
    // Child list models held by value, with this page as parent.
    ScopeRowsModel m_scopeRows{this};
    EndpointRowsModel m_endpointRows{this};
    // Key of the current image in the store, or none.
    std::optional<QString> m_qrKey;
    QRCardState m_qrState = QRCardState::preparing;

    // Declared after every field their coroutines read, so they are destroyed before those fields.
    std::unique_ptr<PageWork> m_appearance;
    std::unique_ptr<PageWork> m_polling;
    std::unique_ptr<PageWork> m_completion;
    // Retry task owned by the page, unlike the other button actions.
    TaskHandle<> m_retry;
    QTimer m_ticker;
    // Connections to the management model, dropped on a model swap and in the destructor.
    QList<QMetaObject::Connection> m_modelConnections;
};

} // namespace pylora::pairing
