/*
 * Turns four source models (the Codex model, gateway status, lifecycle and upgrade) into the
 * records that the Codex page's QML binds to. CodexPageModel holds the sources in QPointers and
 * publishes plain Q_GADGET records for the frame, catalog, forms, migration and feedback, all
 * notified by its one changed signal. The form inputs are MEMBER properties under
 * viewStateChanged. Each operation gets a CodexOperationState QObject that keeps a pointer back to
 * its page, and the page offers active() and noticeOf() for those states to read.
 */
#pragma once

#include "codex/CodexRules.h"
#include "common/PageWork.h"

#include "codex/CodexGatewayUpgrade.h"
#include "gateway_client/GatewayStatusModel.h"
#include "lifecycle/GatewayLifecycleModel.h"
#include "management/GatewayCodexModel.h"

#include <QObject>
#include <QPointer>

#include <array>

namespace pylora::codex {

// Declared ahead so that CodexOperationState can hold a pointer back to its page before the page's
// class is defined.
class CodexPageModel;

// The frame around the groups: the upgrade card and the version footer.
struct CodexPageFrame {
    // Q_GADGET with CONSTANT MEMBER properties makes this a value record that QML reads field by
    // field. A change never arrives per field: the page's changed signal hands QML a whole new
    // record.
    Q_GADGET
    Q_PROPERTY(bool blocked MEMBER blocked CONSTANT)
    Q_PROPERTY(bool upgrading MEMBER upgrading CONSTANT)
    Q_PROPERTY(QString upgradeTitle MEMBER upgradeTitle CONSTANT)
    Q_PROPERTY(QString upgradeButtonTitle MEMBER upgradeButtonTitle CONSTANT)
    Q_PROPERTY(bool upgradeEnabled MEMBER upgradeEnabled CONSTANT)
    Q_PROPERTY(QString upgradeBlockedReason MEMBER upgradeBlockedReason CONSTANT)
    Q_PROPERTY(bool hasUpgradeError MEMBER hasUpgradeError CONSTANT)
    Q_PROPERTY(QString upgradeError MEMBER upgradeError CONSTANT)
    Q_PROPERTY(bool showFooter MEMBER showFooter CONSTANT)
    Q_PROPERTY(QString footerCurrent MEMBER footerCurrent CONSTANT)
    Q_PROPERTY(QString footerRequired MEMBER footerRequired CONSTANT)
    Q_PROPERTY(bool showOnDemandNotice MEMBER showOnDemandNotice CONSTANT)
public:
    // A default-built frame shows nothing: not blocked, no upgrade running, no error, no footer
    // and no on-demand notice, with every string empty.
    bool blocked = false;
    bool upgrading = false;
    QString upgradeTitle;
    QString upgradeButtonTitle;
    bool upgradeEnabled = false;
    QString upgradeBlockedReason;
    // The flag sits beside the text, so QML tests a bool instead of the string's emptiness.
    bool hasUpgradeError = false;
    QString upgradeError;
    bool showFooter = false;
    QString footerCurrent;
    QString footerRequired;
    bool showOnDemandNotice = false;
};

// The catalog's project badge.
struct CodexCatalogView {
    Q_GADGET
    Q_PROPERTY(bool hasBadge MEMBER hasBadge CONSTANT)
    Q_PROPERTY(QString badgeTitle MEMBER badgeTitle CONSTANT)
    Q_PROPERTY(QString badgeHelp MEMBER badgeHelp CONSTANT)
public:
    // With hasBadge false, as by default, the title and help strings are not meant to be shown.
    bool hasBadge = false;
    QString badgeTitle;
    QString badgeHelp;
};

// The configuration write form.
struct CodexConfigurationForm {
    Q_GADGET
    Q_PROPERTY(bool writeEnabled MEMBER writeEnabled CONSTANT)
    Q_PROPERTY(bool fieldsEnabled MEMBER fieldsEnabled CONSTANT)
    Q_PROPERTY(bool hasValidation MEMBER hasValidation CONSTANT)
    Q_PROPERTY(QString validation MEMBER validation CONSTANT)
    Q_PROPERTY(bool showsWriteOutcome MEMBER showsWriteOutcome CONSTANT)
public:
    // The defaults let the user type in the fields while the write button stays off.
    bool writeEnabled = false;
    bool fieldsEnabled = true;
    bool hasValidation = false;
    QString validation;
    // The last write's outcome stays out of sight while the value being typed is refused: a
    // green "written" beside a red "not valid" reads as a contradiction.
    bool showsWriteOutcome = true;
};

// The experimental-feature form.
struct CodexFeatureForm {
    Q_GADGET
    Q_PROPERTY(bool applyEnabled MEMBER applyEnabled CONSTANT)
    Q_PROPERTY(bool fieldsEnabled MEMBER fieldsEnabled CONSTANT)
public:
    // The same pairing as the configuration form: the fields are editable by default and apply is
    // off.
    bool applyEnabled = false;
    bool fieldsEnabled = true;
};

// The migration card: the detection summary, the two buttons and the history.
struct CodexMigrationView {
    Q_GADGET
    Q_PROPERTY(bool hasSummary MEMBER hasSummary CONSTANT)
    Q_PROPERTY(QString summary MEMBER summary CONSTANT)
    Q_PROPERTY(bool summaryAccent MEMBER summaryAccent CONSTANT)
    Q_PROPERTY(QString detectTitle MEMBER detectTitle CONSTANT)
    Q_PROPERTY(QString importTitle MEMBER importTitle CONSTANT)
    Q_PROPERTY(bool importEnabled MEMBER importEnabled CONSTANT)
    Q_PROPERTY(bool hasHistory MEMBER hasHistory CONSTANT)
public:
    // By default there is no summary, import is off and the history is absent; the two button
    // titles stay empty until the page fills them.
    bool hasSummary = false;
    QString summary;
    bool summaryAccent = false;
    QString detectTitle;
    QString importTitle;
    bool importEnabled = false;
    bool hasHistory = false;
};

// The feedback form as its controls show it.
struct CodexFeedbackView {
    Q_GADGET
    Q_PROPERTY(QString sendTitle MEMBER sendTitle CONSTANT)
    Q_PROPERTY(bool sendEnabled MEMBER sendEnabled CONSTANT)
    Q_PROPERTY(bool clearVisible MEMBER clearVisible CONSTANT)
    Q_PROPERTY(bool controlsEnabled MEMBER controlsEnabled CONSTANT)
    Q_PROPERTY(bool statusVisible MEMBER statusVisible CONSTANT)
public:
    // By default the controls are usable but sending is off, the clear button is hidden and no
    // status shows.
    QString sendTitle;
    bool sendEnabled = false;
    bool clearVisible = false;
    bool controlsEnabled = true;
    bool statusVisible = false;
};

// One operation as its button, status line and raw-JSON block show it. The page owns one per
// operation; all of them change together with the page.
class CodexOperationState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool busy READ isBusy NOTIFY changed)
    Q_PROPERTY(LineKind lineKind READ lineKind NOTIFY changed)
    Q_PROPERTY(QString lineTitle READ lineTitle NOTIFY changed)
    Q_PROPERTY(QString lineMessage READ lineMessage NOTIFY changed)
    Q_PROPERTY(bool lineSuccessIcon READ lineSuccessIcon NOTIFY changed)
    Q_PROPERTY(pylora::NoticeStyle lineStyle READ lineStyle NOTIFY changed)
    Q_PROPERTY(bool empty READ isEmpty NOTIFY changed)
    // The waiting box's message while there is no reply; `placeholder` before the first read.
    Q_PROPERTY(QString placeholder READ placeholder WRITE setPlaceholder NOTIFY changed)
    Q_PROPERTY(QString waitingText READ waitingText NOTIFY changed)
    Q_PROPERTY(QString preview READ preview NOTIFY changed)
    Q_PROPERTY(bool truncated READ isTruncated NOTIFY changed)
    Q_PROPERTY(int lineCount READ lineCount NOTIFY changed)
    Q_PROPERTY(int height READ height NOTIFY changed)
    Q_PROPERTY(QString readTime READ readTime NOTIFY changed)
    // The whole reply (the copy button takes it).
    Q_PROPERTY(QString fullText READ fullText NOTIFY changed)
public:
    // The kind of status line the row shows, with None for no line at all.
    enum class LineKind { None, Busy, Notice };
    // Registers LineKind with the meta-object system so the lineKind property can carry it to QML
    // by name.
    Q_ENUM(LineKind)

    CodexOperationState(CodexOperation operation, CodexPageModel *page);

    CodexOperation operation() const { return m_operation; }
    // Declared here and defined elsewhere, unlike the inline getters around it.
    bool isBusy() const;
    LineKind lineKind() const;
    // Each of these four getters calls statusLine() again and keeps one field of the result, so a
    // single QML refresh builds the line up to four times.
    QString lineTitle() const { return statusLine().title; }
    QString lineMessage() const { return statusLine().message; }
    bool lineSuccessIcon() const { return statusLine().successIcon; }
    NoticeStyle lineStyle() const { return statusLine().style; }
    // Derived from fullText(), so the empty flag and the text the copy button takes always agree.
    bool isEmpty() const { return fullText().isEmpty(); }
    QString placeholder() const { return m_placeholder; }
    void setPlaceholder(const QString &placeholder);
    QString waitingText() const;
    // Like the status-line getters, each preview getter calls jsonPreview() anew and takes one
    // field.
    QString preview() const { return jsonPreview().text; }
    bool isTruncated() const { return jsonPreview().truncated; }
    int lineCount() const { return jsonPreview().lineCount; }
    int height() const { return jsonPreview().height; }
    QString readTime() const;
    QString fullText() const;

Q_SIGNALS:
    // Every property of the state shares this one signal, so any change makes QML reread them all.
    void changed();

private:
    // Private builders that the public getters split into single fields.
    CodexStatusLine statusLine() const;
    CodexJSONPreview jsonPreview() const;

    // The operation this state stands for, fixed at construction and used with the page's state()
    // index.
    CodexOperation m_operation;
    // A plain pointer, not a QPointer, set once from the constructor's page argument.
    CodexPageModel *m_page;
    // The only field QML writes to; setPlaceholder is its setter and changed is its notify signal.
    QString m_placeholder;
};

// The source properties share sourcesChanged, the derived records share changed, and the form
// inputs share viewStateChanged, so QML rereads each group as a whole when any member of it moves.
class CodexPageModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(pylora::management::GatewayCodexModel *codex READ codex WRITE setCodex NOTIFY sourcesChanged)
    Q_PROPERTY(pylora::gateway::GatewayStatusModel *status READ status WRITE setStatus NOTIFY sourcesChanged)
    Q_PROPERTY(pylora::lifecycle::GatewayLifecycleModel *lifecycle READ lifecycle WRITE setLifecycle NOTIFY sourcesChanged)
    Q_PROPERTY(pylora::codex::CodexGatewayUpgrade *upgrade READ upgrade WRITE setUpgrade NOTIFY sourcesChanged)
    Q_PROPERTY(pylora::PageWork *firstRead READ firstRead CONSTANT)

    Q_PROPERTY(Gate gate READ gate NOTIFY changed)
    Q_PROPERTY(pylora::codex::CodexPageFrame frame READ frame NOTIFY changed)
    Q_PROPERTY(pylora::codex::CodexCatalogView catalog READ catalog NOTIFY changed)
    Q_PROPERTY(pylora::codex::CodexConfigurationForm configuration READ configuration NOTIFY changed)
    Q_PROPERTY(pylora::codex::CodexFeatureForm features READ features NOTIFY changed)
    Q_PROPERTY(pylora::codex::CodexMigrationView migration READ migration NOTIFY changed)
    Q_PROPERTY(pylora::codex::CodexFeedbackView feedback READ feedback NOTIFY changed)

    // One state per operation.
    Q_PROPERTY(pylora::codex::CodexOperationState *capabilities READ capabilities CONSTANT)
    Q_PROPERTY(pylora::codex::CodexOperationState *catalogRead READ catalogRead CONSTANT)
    Q_PROPERTY(pylora::codex::CodexOperationState *configurationRead READ configurationRead CONSTANT)
    Q_PROPERTY(pylora::codex::CodexOperationState *configurationWrite READ configurationWrite CONSTANT)
    Q_PROPERTY(pylora::codex::CodexOperationState *requirements READ requirements CONSTANT)
    Q_PROPERTY(pylora::codex::CodexOperationState *experimentalFeature READ experimentalFeature CONSTANT)
    Q_PROPERTY(pylora::codex::CodexOperationState *mcpReload READ mcpReload CONSTANT)
    Q_PROPERTY(pylora::codex::CodexOperationState *events READ events CONSTANT)
    Q_PROPERTY(pylora::codex::CodexOperationState *detection READ detection CONSTANT)
    Q_PROPERTY(pylora::codex::CodexOperationState *import READ import CONSTANT)
    Q_PROPERTY(pylora::codex::CodexOperationState *history READ history CONSTANT)
    Q_PROPERTY(pylora::codex::CodexOperationState *feedbackSend READ feedbackSend CONSTANT)

    Q_PROPERTY(int group MEMBER m_group NOTIFY viewStateChanged)
    Q_PROPERTY(QString configKey MEMBER m_configKey NOTIFY viewStateChanged)
    Q_PROPERTY(QString configValue MEMBER m_configValue NOTIFY viewStateChanged)
    Q_PROPERTY(QString featureName MEMBER m_featureName NOTIFY viewStateChanged)
    Q_PROPERTY(bool featureEnabled MEMBER m_featureEnabled NOTIFY viewStateChanged)
    Q_PROPERTY(QString feedbackClassification MEMBER m_feedbackClassification NOTIFY viewStateChanged)
    Q_PROPERTY(QString feedbackReason MEMBER m_feedbackReason NOTIFY viewStateChanged)
    Q_PROPERTY(bool includeLogs MEMBER m_includeLogs NOTIFY viewStateChanged)
    Q_PROPERTY(bool isHistoryExpanded MEMBER m_isHistoryExpanded NOTIFY viewStateChanged)
public:
    // Which of the version gate's rows shows (CodexVersionGate, as QML compares it).
    enum class Gate { None, UpgradeCard, UnavailableCard, CheckingRow };
    // Registers Gate so that QML can compare the gate property against the enum's names.
    Q_ENUM(Gate)

    explicit CodexPageModel(QObject *parent = nullptr);
    ~CodexPageModel() override;

    // Takes all four sources in one call, as an alternative to the four single setters below.
    void setSources(management::GatewayCodexModel *codex, gateway::GatewayStatusModel *status,
                    lifecycle::GatewayLifecycleModel *lifecycle, CodexGatewayUpgrade *upgrade);

    management::GatewayCodexModel *codex() const { return m_codex; }
    gateway::GatewayStatusModel *status() const { return m_status; }
    lifecycle::GatewayLifecycleModel *lifecycle() const { return m_lifecycle; }
    CodexGatewayUpgrade *upgrade() const { return m_upgrade; }
    void setCodex(management::GatewayCodexModel *codex);
    void setStatus(gateway::GatewayStatusModel *status);
    void setLifecycle(lifecycle::GatewayLifecycleModel *lifecycle);
    // Tells the upgrade that this page shows it (and the one before that it no longer does).
    void setUpgrade(CodexGatewayUpgrade *upgrade);
    // The page keeps ownership through the unique_ptr. QML gets a borrowed pointer that lives only
    // as long as the page.
    PageWork *firstRead() const { return m_firstRead.get(); }

    // The rules on the current state.
    CodexGatewayFacts gatewayFacts() const;
    bool isCodexActionBlocked() const;
    bool isUpgrading() const;

    // --- Records for QML
    Gate gate() const;
    // Each record is returned by value, so a copy that QML holds does not follow later changes
    // until changed fires and QML reads again.
    CodexPageFrame frame() const;
    CodexCatalogView catalog() const;
    CodexConfigurationForm configuration() const;
    CodexFeatureForm features() const;
    CodexMigrationView migration() const;
    CodexFeedbackView feedback() const;
    // Indexes m_states by the operation's integer value, so each enum value must fall within the
    // array's codexOperationCount slots. For example, CodexOperation::capabilities reads
    // m_states[int(CodexOperation::capabilities)].
    CodexOperationState *state(CodexOperation operation) const { return m_states[int(operation)]; }
    CodexOperationState *capabilities() const { return state(CodexOperation::capabilities); }
    // The QML names differ from the enum names: catalogRead maps to catalog, mcpReload to
    // reloadMcp, and detection, import and history map to the migration values.
    CodexOperationState *catalogRead() const { return state(CodexOperation::catalog); }
    CodexOperationState *configurationRead() const { return state(CodexOperation::configuration); }
    CodexOperationState *configurationWrite() const { return state(CodexOperation::writeConfiguration); }
    CodexOperationState *requirements() const { return state(CodexOperation::requirements); }
    CodexOperationState *experimentalFeature() const { return state(CodexOperation::experimentalFeature); }
    CodexOperationState *mcpReload() const { return state(CodexOperation::reloadMcp); }
    CodexOperationState *events() const { return state(CodexOperation::events); }
    CodexOperationState *detection() const { return state(CodexOperation::detectMigration); }
    CodexOperationState *import() const { return state(CodexOperation::importMigration); }
    CodexOperationState *history() const { return state(CodexOperation::migrationHistory); }
    CodexOperationState *feedbackSend() const { return state(CodexOperation::feedback); }

    // For the operation states.
    std::optional<CodexOperation> active() const;
    // Returns an empty optional when the operation has no notice to show.
    std::optional<CodexOperationNotice> noticeOf(CodexOperation operation) const;

    // --- Actions; each starts one operation of the Codex model.
    Q_INVOKABLE void readCapabilities();
    Q_INVOKABLE void readCatalog();
    Q_INVOKABLE void readConfiguration();
    Q_INVOKABLE void writeConfiguration();
    Q_INVOKABLE void readRequirements();
    Q_INVOKABLE void applyFeature();
    Q_INVOKABLE void reloadMcp();
    Q_INVOKABLE void readEvents();
    Q_INVOKABLE void detectMigration();
    Q_INVOKABLE void importMigration();
    Q_INVOKABLE void readHistory();
    Q_INVOKABLE void sendFeedback();
    Q_INVOKABLE void clearFeedback();
    Q_INVOKABLE void upgradeGateway();

    // The operation task last started (tests await it).
    QCoro::Task<> waitForOperation() const;
    // The initial read: one health check, then the capabilities unless blocked. A check that
    // a running poll skipped is followed by the poll's own result.
    QCoro::Task<> runFirstRead(Cancellation token);

Q_SIGNALS:
    // The notify signal for the four source properties, including when setSources replaces them.
    void sourcesChanged();
    // Any derived record may have changed.
    void changed();
    // Qt emits this by itself when QML writes a changed value to any of the nine MEMBER
    // properties, because each of them names it as NOTIFY.
    void viewStateChanged();

private:
    void showUpgrade(CodexGatewayUpgrade *upgrade);
    void reconnect();
    void bump();
    template <typename Start>
    void startOperation(Start start);

    // A QPointer turns null when its object is destroyed, so any of the four sources can be null
    // at any read.
    QPointer<management::GatewayCodexModel> m_codex;
    QPointer<gateway::GatewayStatusModel> m_status;
    QPointer<lifecycle::GatewayLifecycleModel> m_lifecycle;
    QPointer<CodexGatewayUpgrade> m_upgrade;
    // Holding the connections as handles lets them be cut one by one without touching other links
    // the sources have.
    QList<QMetaObject::Connection> m_connections;
    // The {} starts every slot as nullptr. The array has one slot per operation, indexed as in
    // state().
    std::array<CodexOperationState *, management::codexOperationCount> m_states{};
    // Owned by the page and handed out only as a raw pointer through firstRead().
    std::unique_ptr<PageWork> m_firstRead;
    TaskHandle<> m_operation;

    // The form inputs start here. The group index starts at 0, the first group.
    int m_group = 0;
    QString m_configKey;
    // The value field starts with the text "true", not empty.
    QString m_configValue = QStringLiteral("true");
    QString m_featureName;
    // The feature toggle starts on, so an apply enables the named feature unless the user turns it
    // off.
    bool m_featureEnabled = true;
    // Feedback starts classified as "bug", and log attachment starts off.
    QString m_feedbackClassification = QStringLiteral("bug");
    QString m_feedbackReason;
    bool m_includeLogs = false;
    bool m_isHistoryExpanded = false;
};

} // namespace pylora::codex
