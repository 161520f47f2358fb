#pragma once

#include "codex/CodexRules.h"
#include "common/PageWork.h"

#include <QObject>
#include <QPointer>
#include <QVariantMap>

namespace pylora::gateway {
class GatewayStatusModel;
}
namespace pylora::lifecycle {
class GatewayLifecycleModel;
}
namespace pylora::management {
class GatewayCodexModel;
}

namespace pylora::codex {

class CodexGatewayUpgrade;

// The Codex page's view state and everything it shows, derived from the Codex operations, the
// Gateway's health, the login service and the upgrade. One per page: the form fields start
// afresh when the page is built again. QML reads the derived records through invokables that
// take `revision`, which changes whenever one of their sources does.
class CodexPageModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject *codex READ codexObject WRITE setCodexObject NOTIFY sourcesChanged)
    Q_PROPERTY(QObject *status READ statusObject WRITE setStatusObject NOTIFY sourcesChanged)
    Q_PROPERTY(QObject *lifecycle READ lifecycleObject WRITE setLifecycleObject NOTIFY sourcesChanged)
    Q_PROPERTY(QObject *upgrade READ upgradeObject WRITE setUpgradeObject NOTIFY sourcesChanged)
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)
    Q_PROPERTY(QObject *firstRead READ firstReadObject CONSTANT)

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
    explicit CodexPageModel(QObject *parent = nullptr);
    ~CodexPageModel() override;

    void setSources(management::GatewayCodexModel *codex, gateway::GatewayStatusModel *status,
                    lifecycle::GatewayLifecycleModel *lifecycle, CodexGatewayUpgrade *upgrade);

    int revision() const { return m_revision; }
    PageWork *firstRead() const { return m_firstRead.get(); }
    QObject *firstReadObject() const { return m_firstRead.get(); }

    // The rules on the current state.
    CodexGatewayFacts gatewayFacts() const;
    bool isCodexActionBlocked() const;
    bool isUpgrading() const;

    // --- Records for QML (the first argument only ties the binding to `revision`)
    Q_INVOKABLE QVariantMap frame(int revision) const;
    Q_INVOKABLE bool isBusy(int revision, const QString &operation) const;
    Q_INVOKABLE QVariantMap statusLine(int revision, const QString &operation) const;
    Q_INVOKABLE QVariantMap jsonBlock(int revision, const QString &operation, const QString &placeholder) const;
    Q_INVOKABLE QString fullText(const QString &operation) const;
    Q_INVOKABLE QVariantMap catalog(int revision) const;
    Q_INVOKABLE QVariantMap configuration(int revision) const;
    Q_INVOKABLE QVariantMap features(int revision) const;
    Q_INVOKABLE QVariantMap migration(int revision) const;
    Q_INVOKABLE QVariantMap feedback(int revision) const;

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
    void sourcesChanged();
    void revisionChanged();
    void viewStateChanged();

private:
    QObject *codexObject() const;
    QObject *statusObject() const;
    QObject *lifecycleObject() const;
    QObject *upgradeObject() const;
    void setCodexObject(QObject *object);
    void setStatusObject(QObject *object);
    void setLifecycleObject(QObject *object);
    void setUpgradeObject(QObject *object);
    // Tells the upgrade that this page shows it (and the one before that it no longer does).
    void showUpgrade(CodexGatewayUpgrade *upgrade);
    void reconnect();
    void bump();
    template <typename Start>
    void startOperation(Start start);

    std::optional<CodexOperation> active() const;
    std::optional<CodexOperationNotice> noticeOf(CodexOperation operation) const;

    QPointer<management::GatewayCodexModel> m_codex;
    QPointer<gateway::GatewayStatusModel> m_status;
    QPointer<lifecycle::GatewayLifecycleModel> m_lifecycle;
    QPointer<CodexGatewayUpgrade> m_upgrade;
    QList<QMetaObject::Connection> m_connections;
    int m_revision = 0;
    std::unique_ptr<PageWork> m_firstRead;
    TaskHandle<> m_operation;

    int m_group = 0;
    QString m_configKey;
    QString m_configValue = QStringLiteral("true");
    QString m_featureName;
    bool m_featureEnabled = true;
    QString m_feedbackClassification = QStringLiteral("bug");
    QString m_feedbackReason;
    bool m_includeLogs = false;
    bool m_isHistoryExpanded = false;
};

} // namespace pylora::codex
