/*
 * Adapts the Codex, status, lifecycle and upgrade models into properties for the Codex page's QML
 * views. The setters store the models and call reconnect. reconnect ties the relevant change
 * signals of each present model, plus the page's own viewStateChanged, to bump. bump emits changed
 * on the page and on every per-operation CodexOperationState, so each bound property is re-read
 * through the functions in CodexRules. Operations are started on the Codex model and outlive the
 * page, while the first read belongs to the page and stops when it is destroyed. showUpgrade
 * reports the page to the shared upgrade object, so that object knows whether any page shows its
 * result.
 */
#include "CodexPageModel.h"

#include "codex/CodexGatewayUpgrade.h"
#include "gateway_client/GatewayStatusModel.h"
#include "gateway_client/JsonText.h"

#include <QCoroSignal>

namespace pylora::codex {

using namespace std::chrono_literals;
using management::GatewayCodexModel;

namespace {

// Maps the rules' gate to the enum the views use; none and any unlisted value give None.
CodexPageModel::Gate gateOf(CodexVersionGate gate)
{
    switch (gate) {
    case CodexVersionGate::upgradeCard:
        return CodexPageModel::Gate::UpgradeCard;
    case CodexVersionGate::unavailableCard:
        return CodexPageModel::Gate::UnavailableCard;
    case CodexVersionGate::checkingRow:
        return CodexPageModel::Gate::CheckingRow;
    case CodexVersionGate::none:
        break;
    }
    return CodexPageModel::Gate::None;
}

} // namespace

// --- One operation

CodexOperationState::CodexOperationState(CodexOperation operation, CodexPageModel *page)
    : QObject(page), m_operation(operation), m_page(page)
{
}

bool CodexOperationState::isBusy() const
{
    // Busy exactly when the Codex model's active operation is this one. Without a Codex model
    // active() is empty, so the state is not busy.
    return m_page->active() == m_operation;
}

CodexStatusLine CodexOperationState::statusLine() const
{
    return codexStatusLine(m_operation, m_page->active(), m_page->noticeOf(m_operation));
}

CodexOperationState::LineKind CodexOperationState::lineKind() const
{
    // Derived from the full status line, so the kind follows the same precedence as the text: busy
    // before notice.
    switch (statusLine().kind) {
    case CodexStatusLine::Kind::busy:
        return LineKind::Busy;
    case CodexStatusLine::Kind::notice:
        return LineKind::Notice;
    case CodexStatusLine::Kind::none:
        break;
    }
    return LineKind::None;
}

void CodexOperationState::setPlaceholder(const QString &placeholder)
{
    // Equal text returns early and emits nothing, so the state's bindings are not re-read without
    // need.
    if (m_placeholder == placeholder)
        return;
    m_placeholder = placeholder;
    emit changed();
}

QString CodexOperationState::waitingText() const
{
    return rawJSONWaitingText(m_page->gatewayFacts(), isBusy(), m_operation, m_placeholder);
}

CodexJSONPreview CodexOperationState::jsonPreview() const
{
    const QString text = fullText();
    // An empty pane gives the zeroed default, whereas codexJSONPreview always yields a height of
    // at least 80.
    return text.isEmpty() ? CodexJSONPreview{} : codexJSONPreview(text);
}

QString CodexOperationState::readTime() const
{
    const auto *codex = m_page->codex();
    // No read time is shown for an empty pane, even if one was recorded.
    if (!codex || isEmpty())
        return {};
    const auto readAt = codex->codexReadAt().constFind(m_operation);
    // An operation that was never read has no entry in the map and shows no time.
    return readAt == codex->codexReadAt().cend() ? QString() : readTimeLine(*readAt);
}

QString CodexOperationState::fullText() const
{
    const auto *codex = m_page->codex();
    if (!codex)
        return {};
    const auto &panes = codex->panes();
    switch (m_operation) {
    case CodexOperation::capabilities:
        return panes.capabilities;
    case CodexOperation::catalog:
        return panes.catalog;
    case CodexOperation::configuration:
        return panes.codexConfig;
    case CodexOperation::requirements:
        return panes.requirements;
    case CodexOperation::events:
        return panes.events;
    case CodexOperation::detectMigration:
        return panes.externalAgentDetection;
    case CodexOperation::migrationHistory:
        return panes.externalAgentHistory;
    // Operations not listed here have no pane and show no text.
    default:
        return {};
    }
}

// --- The page

CodexPageModel::CodexPageModel(QObject *parent) : QObject(parent), m_firstRead(std::make_unique<PageWork>())
{
    // One state per operation index, parented to the page, so m_states[i] serves
    // CodexOperation(i).
    for (int i = 0; i < management::codexOperationCount; ++i)
        m_states[i] = new CodexOperationState(CodexOperation(i), this);
    m_firstRead->setWork([this](Cancellation token) { return runFirstRead(std::move(token)); });
}

CodexPageModel::~CodexPageModel()
{
    // The first read belongs to the page; operations started from it run on (the Codex model
    // guards its own lifetime).
    m_firstRead.reset();
    // Dropping the connections here stops a source signal from calling bump on a page that is
    // being destroyed.
    for (const auto &connection : std::as_const(m_connections))
        disconnect(connection);
    // The upgrade runs on; its message was this page's.
    if (m_upgrade)
        m_upgrade->pageLeft();
}

void CodexPageModel::setSources(GatewayCodexModel *codex, gateway::GatewayStatusModel *status,
                                lifecycle::GatewayLifecycleModel *lifecycle, CodexGatewayUpgrade *upgrade)
{
    m_codex = codex;
    m_status = status;
    m_lifecycle = lifecycle;
    // Sets all four sources and reconnects once, whereas the single setters each reconnect on
    // their own change.
    showUpgrade(upgrade);
    reconnect();
}

void CodexPageModel::showUpgrade(CodexGatewayUpgrade *upgrade)
{
    // The same upgrade returns early, so a repeated call does not count the page twice.
    if (m_upgrade == upgrade)
        return;
    // The old upgrade hears that the page left before the new one hears that it is shown, so each
    // upgrade counts only the pages pointing at it.
    if (m_upgrade)
        m_upgrade->pageLeft();
    m_upgrade = upgrade;
    if (m_upgrade)
        m_upgrade->pageShown();
}

void CodexPageModel::setCodex(GatewayCodexModel *codex)
{
    if (m_codex == codex)
        return;
    m_codex = codex;
    reconnect();
}

void CodexPageModel::setStatus(gateway::GatewayStatusModel *status)
{
    if (m_status == status)
        return;
    m_status = status;
    reconnect();
}

void CodexPageModel::setLifecycle(lifecycle::GatewayLifecycleModel *lifecycle)
{
    if (m_lifecycle == lifecycle)
        return;
    m_lifecycle = lifecycle;
    reconnect();
}

void CodexPageModel::setUpgrade(CodexGatewayUpgrade *upgrade)
{
    if (m_upgrade == upgrade)
        return;
    showUpgrade(upgrade);
    reconnect();
}

void CodexPageModel::reconnect()
{
    // Every old connection is dropped first, so a replaced source stops calling bump and no signal
    // is connected twice.
    for (const auto &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    // Connects only present sources. The cast turns the QObject pointer into the class declaring
    // the signal, which the pointer-to-member connect needs.
    const auto watch = [this](QObject *source, auto signal) {
        if (source)
            m_connections.append(connect(static_cast<typename QtPrivate::FunctionPointer<decltype(signal)>::Object *>(source),
                                         signal, this, &CodexPageModel::bump));
    };
    watch(m_codex, &GatewayCodexModel::activeOperationChanged);
    watch(m_codex, &GatewayCodexModel::noticesChanged);
    watch(m_codex, &GatewayCodexModel::readTimesChanged);
    watch(m_codex, &GatewayCodexModel::panesChanged);
    watch(m_codex, &GatewayCodexModel::lastFeedbackChanged);
    watch(m_codex, &GatewayCodexModel::projectsChanged);
    watch(m_status, &gateway::GatewayStatusModel::healthChanged);
    watch(m_status, &gateway::GatewayStatusModel::stateChanged);
    watch(m_lifecycle, &lifecycle::GatewayLifecycleModel::stateChanged);
    watch(m_lifecycle, &lifecycle::GatewayLifecycleModel::isWorkingChanged);
    watch(m_lifecycle, &lifecycle::GatewayLifecycleModel::isRunningOtherBuildChanged);
    watch(m_upgrade, &CodexGatewayUpgrade::changed);
    // The page's own form and view state also triggers bump, so editing a field refreshes the
    // derived forms.
    m_connections.append(connect(this, &CodexPageModel::viewStateChanged, this, &CodexPageModel::bump));
    emit sourcesChanged();
    // An immediate bump makes the views re-read everything against the new sources.
    bump();
}

void CodexPageModel::bump()
{
    emit changed();
    // Each operation state is notified too, since its values read the same sources through the
    // page.
    for (CodexOperationState *state : m_states)
        emit state->changed();
}

CodexGatewayFacts CodexPageModel::gatewayFacts() const
{
    CodexGatewayFacts facts;
    if (m_status) {
        // Without a status model the facts stay at not offline with no version, which the version
        // gate shows as the checking row.
        facts.offline = m_status->state() == gateway::GatewayStatusModel::State::offline;
        if (m_status->health())
            facts.serverVersion = m_status->health()->serverVersion;
    }
    facts.isRunningOtherBuild = m_lifecycle && m_lifecycle->isRunningOtherBuild();
    return facts;
}

std::optional<CodexOperation> CodexPageModel::active() const
{
    return m_codex ? m_codex->activeCodexOperation() : std::nullopt;
}

std::optional<CodexOperationNotice> CodexPageModel::noticeOf(CodexOperation operation) const
{
    return m_codex ? m_codex->notice(operation) : std::nullopt;
}

bool CodexPageModel::isUpgrading() const
{
    return m_upgrade && m_upgrade->isUpgrading();
}

bool CodexPageModel::isCodexActionBlocked() const
{
    // A running operation of any kind blocks every action.
    return codex::isCodexActionBlocked(active().has_value(), isUpgrading(), gatewayFacts());
}

CodexPageModel::Gate CodexPageModel::gate() const
{
    return gateOf(codexVersionGate(gatewayFacts(), isUpgrading()));
}

CodexPageFrame CodexPageModel::frame() const
{
    const auto facts = gatewayFacts();
    const bool upgrading = isUpgrading();
    // Without a lifecycle model the state is NotRegistered, which disables the upgrade button and
    // gives the "service not enabled" reason.
    const auto state = m_lifecycle ? m_lifecycle->state() : platform::GatewayServiceStatus::NotRegistered;
    const bool working = m_lifecycle && m_lifecycle->isWorking();
    CodexPageFrame frame;
    frame.blocked = isCodexActionBlocked();
    frame.upgrading = upgrading;
    // The card and button titles switch to their "starting" texts for as long as the upgrade runs.
    frame.upgradeTitle = upgrading ? QStringLiteral("正在启动 Gateway…") : QStringLiteral("Gateway 需要升级");
    frame.upgradeButtonTitle = upgrading ? QStringLiteral("正在启动…") : QStringLiteral("升级并重启 Gateway");
    frame.upgradeEnabled = isUpgradeButtonEnabled(state, working, upgrading, active().has_value());
    frame.upgradeBlockedReason = upgradeBlockedReason(state, working, upgrading, active().has_value());
    frame.hasUpgradeError = m_upgrade && m_upgrade->hasError();
    frame.upgradeError = m_upgrade ? m_upgrade->errorMessageText() : QString();
    // The version footer shows only when the running Gateway is not this app's, and the on-demand
    // notice shows exactly in the other case.
    frame.showFooter = facts.needsUpgrade();
    frame.footerCurrent = versionFooterCurrent(facts);
    frame.footerRequired = QStringLiteral("所需 Gateway · ") + gateway::expectedGatewayVersion + QStringLiteral("（当前 App 内置）");
    frame.showOnDemandNotice = !facts.needsUpgrade();
    return frame;
}

CodexCatalogView CodexPageModel::catalog() const
{
    if (!m_codex)
        return {};
    const auto projects = m_codex->listedProjects();
    const auto &panes = m_codex->panes();
    // The badge title depends on whether the catalog pane is empty; the project name is looked up
    // again for the view's separate field.
    const auto title = catalogBadgeTitle(panes.catalogProject, projects, panes.catalog.isEmpty());
    return {title.has_value(), title.value_or(QString()),
            catalogBadgeProjectName(panes.catalogProject, projects).value_or(QString())};
}

CodexConfigurationForm CodexPageModel::configuration() const
{
    // The validation message is computed once and used both to gate the write and to show or hide
    // the error.
    const auto message = gateway::validateJSONValueText(m_configValue);
    return {isConfigWriteEnabled(isCodexActionBlocked(), m_configKey, m_configValue),
            active() != CodexOperation::writeConfiguration, message.has_value(), message.value_or(QString()), !message.has_value()};
}

CodexFeatureForm CodexPageModel::features() const
{
    return {isFeatureApplyEnabled(isCodexActionBlocked(), m_featureName), active() != CodexOperation::experimentalFeature};
}

CodexMigrationView CodexPageModel::migration() const
{
    if (!m_codex)
        return {};
    const auto &panes = m_codex->panes();
    const auto summary = detectionSummary(panes.externalAgentDetection, panes.detectedMigrationCount);
    CodexMigrationView view;
    view.hasSummary = summary.has_value();
    view.summary = summary ? summary->text : QString();
    view.summaryAccent = summary && summary->accent;
    view.detectTitle = detectButtonTitle(panes.externalAgentDetection);
    view.importTitle = importButtonTitle(panes.detectedMigrationCount);
    // Import needs at least one detected item as well as no block.
    view.importEnabled = !isCodexActionBlocked() && panes.detectedMigrationCount != 0;
    view.hasHistory = !panes.externalAgentHistory.isEmpty();
    return view;
}

CodexFeedbackView CodexPageModel::feedback() const
{
    // Both checks compare the form's current classification, reason and log flag with what the
    // Codex model holds of past sends; without a Codex model both are false.
    const bool repeat = m_codex && m_codex->isRepeatOfLastFeedback(m_feedbackClassification, m_feedbackReason, m_includeLogs);
    const bool unconfirmed = m_codex && m_codex->isUnconfirmedFeedback(m_feedbackClassification, m_feedbackReason, m_includeLogs);
    const auto form = codexFeedbackForm(m_feedbackReason, repeat, unconfirmed, isCodexActionBlocked(),
                                        active() == CodexOperation::feedback, noticeOf(CodexOperation::feedback));
    return {form.sendTitle, form.sendEnabled, form.clearVisible, form.controlsEnabled, form.statusVisible};
}

template <typename Start>
void CodexPageModel::startOperation(Start start)
{
    // Without a Codex model the call does nothing. m_operation keeps only the latest started task,
    // which waitForOperation awaits.
    if (!m_codex)
        return;
    // Not tied to the page: leaving it does not stop the operation.
    m_operation = TaskHandle<>::start([codex = m_codex.data(), start](Cancellation token) { return start(*codex, std::move(token)); });
}

void CodexPageModel::readCapabilities()
{
    startOperation([](GatewayCodexModel &codex, Cancellation token) { return codex.readCodexCapabilities(std::move(token)); });
}

void CodexPageModel::readCatalog()
{
    startOperation([](GatewayCodexModel &codex, Cancellation token) { return codex.readCodexCatalog(std::move(token)); });
}

void CodexPageModel::readConfiguration()
{
    startOperation([](GatewayCodexModel &codex, Cancellation token) { return codex.readCodexConfiguration(std::move(token)); });
}

void CodexPageModel::writeConfiguration()
{
    // Key and value are copied at start, so edits made while the write runs do not change what is
    // sent.
    startOperation([key = m_configKey, value = m_configValue](GatewayCodexModel &codex, Cancellation token) {
        return codex.writeCodexConfiguration(key, value, std::move(token));
    });
}

void CodexPageModel::readRequirements()
{
    startOperation([](GatewayCodexModel &codex, Cancellation token) { return codex.readCodexRequirements(std::move(token)); });
}

void CodexPageModel::applyFeature()
{
    // The name is trimmed, just as isFeatureApplyEnabled judged it.
    startOperation([name = m_featureName.trimmed(), enabled = m_featureEnabled](GatewayCodexModel &codex, Cancellation token) {
        return codex.setExperimentalFeature(name, enabled, std::move(token));
    });
}

void CodexPageModel::reloadMcp()
{
    startOperation([](GatewayCodexModel &codex, Cancellation token) { return codex.reloadMcp(std::move(token)); });
}

void CodexPageModel::readEvents()
{
    startOperation([](GatewayCodexModel &codex, Cancellation token) { return codex.readCodexEvents(std::move(token)); });
}

void CodexPageModel::detectMigration()
{
    startOperation([](GatewayCodexModel &codex, Cancellation token) { return codex.detectMigration(std::move(token)); });
}

void CodexPageModel::importMigration()
{
    startOperation([](GatewayCodexModel &codex, Cancellation token) { return codex.importMigration(std::move(token)); });
}

void CodexPageModel::readHistory()
{
    // The history expands on the first call only, and the view-state signal bumps the views before
    // the read starts.
    if (!m_isHistoryExpanded) {
        m_isHistoryExpanded = true;
        emit viewStateChanged();
    }
    startOperation([](GatewayCodexModel &codex, Cancellation token) { return codex.readMigrationHistory(std::move(token)); });
}

void CodexPageModel::sendFeedback()
{
    // Classification, reason and log flag are captured at start, so later edits do not alter the
    // report being sent.
    startOperation([classification = m_feedbackClassification, reason = m_feedbackReason,
                    logs = m_includeLogs](GatewayCodexModel &codex, Cancellation token) {
        return codex.sendCodexFeedback(classification, reason, logs, std::move(token));
    });
}

void CodexPageModel::clearFeedback()
{
    // Clearing resets the reason and the log flag but keeps the classification.
    m_feedbackReason.clear();
    m_includeLogs = false;
    emit viewStateChanged();
}

void CodexPageModel::upgradeGateway()
{
    // Without an upgrade object the button does nothing.
    if (m_upgrade)
        m_upgrade->upgradeGateway();
}

QCoro::Task<> CodexPageModel::waitForOperation() const
{
    // Copies the handle so the wait keeps this task even if a new operation replaces m_operation.
    const TaskHandle<> operation = m_operation;
    co_await operation.wait();
}

QCoro::Task<> CodexPageModel::runFirstRead(Cancellation token)
{
    QPointer self(this);
    // Guarded because m_status may be replaced, or its model destroyed, across the awaits below.
    QPointer<gateway::GatewayStatusModel> status = m_status;
    if (!status)
        co_return;
    // Refreshes with a 3000 ms limit; false means the check failed or stepped aside for a running
    // poll.
    const bool checked = co_await status->refresh(3000ms, token);
    // A destroyed page, a vanished status model or a cancelled token ends the first read.
    if (!self || !status || token.isCancelled())
        co_return;
    // A poll already running made the check step aside: its result stands in for the check.
    if (!checked && status->isRefreshing()) {
        // Waits up to 4000 ms for the running poll to finish; a timeout still goes on to the block
        // check.
        co_await qCoro(status.data(), &gateway::GatewayStatusModel::isRefreshingChanged, 4000ms);
        if (!self || !status || token.isCancelled())
            co_return;
    }
    // Capabilities are read only when actions are allowed: the expected version answers, no
    // operation or upgrade runs, and a Codex model is set.
    if (isCodexActionBlocked() || !m_codex)
        co_return;
    QPointer<GatewayCodexModel> codex = m_codex;
    co_await codex->readCodexCapabilities(token);
}

} // namespace pylora::codex
