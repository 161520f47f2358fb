#pragma once

#include "common/NoticeStyle.h"
#include "gateway_client/ManagedProject.h"
#include "management/GatewayCodexModel.h"
#include "platform/GatewayServiceStatus.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>

#include <optional>

// The decisions of the Codex page, as plain functions the views bind to.
namespace pylora::codex {

using management::CodexOperation;
using management::CodexOperationNotice;

// What the page knows of the Gateway that answers.
struct CodexGatewayFacts {
    bool offline = false;
    // The health's serverVersion; nothing without health.
    std::optional<QString> serverVersion;
    bool isRunningOtherBuild = false;

    bool isExpectedVersion() const;
    bool hasVersionMismatch() const;
    // The running Gateway is not the one inside this app (other version or other build).
    bool needsUpgrade() const { return hasVersionMismatch() || isRunningOtherBuild; }
};

// Every operation button is disabled while this holds.
bool isCodexActionBlocked(bool operationRunning, bool upgrading, const CodexGatewayFacts &gateway);

enum class CodexVersionGate { none, upgradeCard, unavailableCard, checkingRow };
CodexVersionGate codexVersionGate(const CodexGatewayFacts &gateway, bool upgrading);

bool isUpgradeButtonEnabled(platform::GatewayServiceStatus state, bool lifecycleWorking, bool upgrading, bool operationRunning);
// Why the upgrade button is off, said under it: empty while it is on, and while the upgrade runs
// (its own title says so then).
QString upgradeBlockedReason(platform::GatewayServiceStatus state, bool lifecycleWorking, bool upgrading, bool operationRunning);
// "当前 Gateway · 0.5.1" ("未知" without health).
QString versionFooterCurrent(const CodexGatewayFacts &gateway);

// Why the login service refused a restart without an error of its own.
enum class CodexRestartHold { none, notManaging, suspended, updateMaintenance, notMeantToRun, stopping };
// The unfinished-upgrade message after a refused or failed restart.
QString upgradeRefusalMessage(const std::optional<QString> &lifecycleError, platform::GatewayServiceStatus state,
                              CodexRestartHold hold);
// The message after the wait for the expected version ran out.
QString upgradeWaitFailureMessage(const std::optional<QString> &serverVersion);

// "正在读取能力…"
QString codexBusyText(CodexOperation operation);

// The status line under an operation's button.
struct CodexStatusLine {
    enum class Kind { none, busy, notice };
    Kind kind = Kind::none;
    QString title; // busy text or notice title
    QString message;
    bool successIcon = false;
    NoticeStyle style = NoticeStyle::Information; // a notice's colour; the busy text has its own
    bool operator==(const CodexStatusLine &) const = default;
};
CodexStatusLine codexStatusLine(CodexOperation operation, const std::optional<CodexOperation> &active,
                                const std::optional<CodexOperationNotice> &notice);

// The message of the waiting box of an empty raw-JSON block.
QString rawJSONWaitingText(const CodexGatewayFacts &gateway, bool operationRunning, CodexOperation operation,
                           const QString &placeholder);

// A raw-JSON block's preview, its line count and the height of its scroll view.
struct CodexJSONPreview {
    QString text;
    bool truncated = false;
    int lineCount = 0;
    int height = 0;
};
CodexJSONPreview codexJSONPreview(const QString &text);
int previewLineCount(const QString &preview);
int previewHeight(int lineCount);
// "读取于 14:05": hours and minutes as the user's locale writes them (the system's, not the
// app's Chinese default), in local time.
QString readTimeLine(const QDateTime &readAt, const QLocale &locale = QLocale::system());

// The catalog's project badge; nothing without a project.
std::optional<QString> catalogBadgeTitle(const std::optional<gateway::ManagedProject> &catalogProject,
                                         const QList<gateway::ManagedProject> &projects, bool catalogEmpty);
std::optional<QString> catalogBadgeProjectName(const std::optional<gateway::ManagedProject> &catalogProject,
                                               const QList<gateway::ManagedProject> &projects);

bool isConfigWriteEnabled(bool blocked, const QString &configKey, const QString &configValue);
bool isFeatureApplyEnabled(bool blocked, const QString &featureName);

QString detectButtonTitle(const QString &detectionText);
QString importButtonTitle(qsizetype count);
// The summary beside the detect button; nothing before a detection.
struct CodexDetectionSummary {
    QString text;
    bool accent = false;
};
std::optional<CodexDetectionSummary> detectionSummary(const QString &detectionText, qsizetype count);

// The feedback form as its controls show it.
struct CodexFeedbackForm {
    QString sendTitle;
    bool sendEnabled = false;
    bool clearVisible = false;
    bool controlsEnabled = true;
    bool statusVisible = false;
    bool operator==(const CodexFeedbackForm &) const = default;
};
// `repeat`: the form holds the report last sent; `unconfirmed`: it holds the report whose send
// timed out, which is not sent again unchanged.
CodexFeedbackForm codexFeedbackForm(const QString &reason, bool repeat, bool unconfirmed, bool blocked, bool sending,
                                    const std::optional<CodexOperationNotice> &notice);

} // namespace pylora::codex
