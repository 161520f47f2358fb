#pragma once

#include "common/NoticeStyle.h"
#include "gateway_client/GatewayDiagnostics.h"
#include "gateway_client/GatewayHealth.h"
#include "gateway_client/GatewayStatusModel.h"
#include "gateway_client/ManagedDevice.h"
#include "management/qml/OverviewAccent.h"
#include "platform/GatewayServiceStatus.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// The overview page's decisions (texts, symbols, colours, notices, which buttons and when they
// are enabled), as plain functions of what the page reads from its three models.
namespace pylora::management {


struct OverviewNotice {
    QString title;
    QString message; // empty for a title-only notice
    NoticeStyle style = NoticeStyle::Information;
    friend bool operator==(const OverviewNotice &, const OverviewNotice &) = default;
};

// What the overview reads of the status, lifecycle and management models, taken afresh on
// each redraw.
struct OverviewInput {
    // status
    gateway::GatewayStatusModel::State status = gateway::GatewayStatusModel::State::checking;
    std::optional<gateway::GatewayHealth> health;
    int port = 0;
    bool isRefreshing = false;
    // lifecycle
    platform::GatewayServiceStatus service = platform::GatewayServiceStatus::NotRegistered;
    bool isWorking = false;
    bool stopping = false;
    bool desiredRunning = true;
    QString startupPhase;         // shown as the readiness title while the service works
    bool startupChecking = false; // the lifecycle still checks the service after launch
    std::optional<QString> lifecycleError;
    bool isRunningOtherBuild = false;
    std::optional<QString> relaySettingsBaseUrl; // present exactly when relay settings are
    // management
    QList<gateway::ManagedDevice> devices;
    int projectCount = 0;
    bool hasLoadedDevices = false;
    bool hasLoadedProjects = false;
    std::optional<gateway::GatewayDiagnostics> diagnostics;
    bool isLoadingDiagnostics = false;
    bool isRestartingAppServer = false;
    bool isExportingDiagnostics = false;
};

// What the accent colours (heroAccent, serviceAccent) read of the same values.
ServiceAccentInputs accentInputs(const OverviewInput &in);

// ---- page frame ----

// Below 820 points (strictly) the page uses its smaller paddings and title.
bool isCompact(double pageWidth);
// The user switched the service off and nothing answers.
bool isServiceOff(const OverviewInput &in);
// The lifecycle runs an operation or switches the service off.
bool isLifecycleBusy(const OverviewInput &in);
bool showsGettingStarted(const OverviewInput &in);
bool hasDiagnosticIssues(const OverviewInput &in);
// The service section (service card, diagnostics and technical cards).
bool showsServiceSection(const OverviewInput &in, bool isShowingServiceDetails);
bool refreshEnabled(const OverviewInput &in);

// ---- hero (the readiness card) ----

QString heroSymbol(const OverviewInput &in);
QString heroTitle(const OverviewInput &in);
QString heroSubtitle(const OverviewInput &in);

enum class HeroAction { none, checkCodex, checkRelay, showVersionDetails };
HeroAction heroAction(const OverviewInput &in);
QString heroActionLabel(HeroAction action);

bool pairButtonEnabled(const OverviewInput &in);
bool pairButtonProminent(const OverviewInput &in);
bool showsHeroProgress(const OverviewInput &in);

// ---- connection summary ----

QString localGatewayValue(const OverviewInput &in);
QString localGatewayDetail(const OverviewInput &in);
QString relayValue(const OverviewInput &in);
QString relayDetail(const OverviewInput &in);
QString codexValue(const OverviewInput &in);

// ---- background-service card ----

QString serviceStatusDetail(const OverviewInput &in);
QString serviceBadgeSymbol(const OverviewInput &in);

enum class ServiceButtons {
    none,
    stopStart,      // "停止启动"
    retryDisable,   // "重试停用"
    restartDisable, // the restart button and "停用"
    approval,       // "打开系统设置" and "停用"
    enable,         // "启用服务"
};
ServiceButtons serviceButtons(const OverviewInput &in);
QString restartLabel(const OverviewInput &in);
bool restartEnabled(const OverviewInput &in);
bool approvalButtonsEnabled(const OverviewInput &in);
bool enableEnabled(const OverviewInput &in);
QList<OverviewNotice> serviceNotices(const OverviewInput &in);

// ---- getting started ----

bool pairingStepDone(const OverviewInput &in);
bool projectStepDone(const OverviewInput &in);

// ---- technical details ----

// "最后检查 · " and the time of day, or "尚未检查".
QString lastCheckLine(const QDateTime &lastUpdated);
QString registrationText(platform::GatewayServiceStatus service);

struct TechnicalDetailRow {
    QString label;
    QString value;
    friend bool operator==(const TechnicalDetailRow &, const TechnicalDetailRow &) = default;
};
struct TechnicalTimes {
    QDateTime lastUpdated;
    QDateTime lastSuccessAt;
    std::optional<int> latencyMilliseconds;
};
QList<TechnicalDetailRow> technicalDetails(const OverviewInput &in, const TechnicalTimes &times, const QString &appPath);

// ---- diagnostics and recovery ----

QString diagnosticsSubtitle(const OverviewInput &in);
std::optional<OverviewNotice> appServerNotice(const OverviewInput &in);
// The recent errors listed: the first five, in the order received.
QList<gateway::GatewayDiagnosticEvent> shownRecentErrors(const OverviewInput &in);
bool restartAppServerEnabled(const OverviewInput &in);
bool restartAppServerProminent(const OverviewInput &in);
bool exportEnabled(const OverviewInput &in);
bool showsDiagnosticsProgress(const OverviewInput &in);

// The page's own results, each kept until the next run of its action.
struct DiagnosticsResults {
    std::optional<QString> restartError;
    std::optional<QString> diagnosticsErrorMessage;
    std::optional<QString> exportMessage;
    bool exportFailed = false;
};
QList<OverviewNotice> diagnosticsResultNotices(const DiagnosticsResults &results);

// What an export run leaves in the page: no text from the model, the file written, or a write
// failure.
QString exportNoTextMessage(const std::optional<QString> &modelError);
// A Gateway export that fell back to the local logs says so.
QString exportSavedMessage(bool fellBackToLocal);
QString exportWriteFailedMessage(const QString &description);

inline constexpr const char *diagnosticsFileName = "pylora-diagnostics.txt";

} // namespace pylora::management
