#include "CodexPageModel.h"

#include "codex/CodexGatewayUpgrade.h"
#include "gateway_client/GatewayStatusModel.h"
#include "gateway_client/JsonText.h"
#include "lifecycle/GatewayLifecycleModel.h"
#include "management/GatewayCodexModel.h"

#include <QCoroSignal>

namespace pylora::codex {

using namespace std::chrono_literals;
using management::GatewayCodexModel;

namespace {

QString gateName(CodexVersionGate gate)
{
    switch (gate) {
    case CodexVersionGate::upgradeCard:
        return QStringLiteral("upgrade");
    case CodexVersionGate::unavailableCard:
        return QStringLiteral("unavailable");
    case CodexVersionGate::checkingRow:
        return QStringLiteral("checking");
    case CodexVersionGate::none:
        break;
    }
    return QStringLiteral("none");
}

QString lineKind(CodexStatusLine::Kind kind)
{
    switch (kind) {
    case CodexStatusLine::Kind::busy:
        return QStringLiteral("busy");
    case CodexStatusLine::Kind::notice:
        return QStringLiteral("notice");
    case CodexStatusLine::Kind::none:
        break;
    }
    return QStringLiteral("none");
}

} // namespace

CodexPageModel::CodexPageModel(QObject *parent) : QObject(parent), m_firstRead(std::make_unique<PageWork>())
{
    m_firstRead->setWork([this](Cancellation token) { return runFirstRead(std::move(token)); });
}

CodexPageModel::~CodexPageModel()
{
    // The first read belongs to the page; operations started from it run on (the Codex model
    // guards its own lifetime).
    m_firstRead.reset();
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
    showUpgrade(upgrade);
    reconnect();
}

void CodexPageModel::showUpgrade(CodexGatewayUpgrade *upgrade)
{
    if (m_upgrade == upgrade)
        return;
    if (m_upgrade)
        m_upgrade->pageLeft();
    m_upgrade = upgrade;
    if (m_upgrade)
        m_upgrade->pageShown();
}

QObject *CodexPageModel::codexObject() const { return m_codex; }
QObject *CodexPageModel::statusObject() const { return m_status; }
QObject *CodexPageModel::lifecycleObject() const { return m_lifecycle; }
QObject *CodexPageModel::upgradeObject() const { return m_upgrade; }

void CodexPageModel::setCodexObject(QObject *object)
{
    m_codex = qobject_cast<GatewayCodexModel *>(object);
    reconnect();
}

void CodexPageModel::setStatusObject(QObject *object)
{
    m_status = qobject_cast<gateway::GatewayStatusModel *>(object);
    reconnect();
}

void CodexPageModel::setLifecycleObject(QObject *object)
{
    m_lifecycle = qobject_cast<lifecycle::GatewayLifecycleModel *>(object);
    reconnect();
}

void CodexPageModel::setUpgradeObject(QObject *object)
{
    showUpgrade(qobject_cast<CodexGatewayUpgrade *>(object));
    reconnect();
}

void CodexPageModel::reconnect()
{
    for (const auto &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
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
    m_connections.append(connect(this, &CodexPageModel::viewStateChanged, this, &CodexPageModel::bump));
    emit sourcesChanged();
    bump();
}

void CodexPageModel::bump()
{
    ++m_revision;
    emit revisionChanged();
}

CodexGatewayFacts CodexPageModel::gatewayFacts() const
{
    CodexGatewayFacts facts;
    if (m_status) {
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
    return codex::isCodexActionBlocked(active().has_value(), isUpgrading(), gatewayFacts());
}

QVariantMap CodexPageModel::frame(int) const
{
    const auto facts = gatewayFacts();
    const bool upgrading = isUpgrading();
    const auto state = m_lifecycle ? m_lifecycle->state() : platform::GatewayServiceStatus::NotRegistered;
    const bool working = m_lifecycle && m_lifecycle->isWorking();
    return {
        {QStringLiteral("blocked"), isCodexActionBlocked()},
        {QStringLiteral("gate"), gateName(codexVersionGate(facts, upgrading))},
        {QStringLiteral("upgrading"), upgrading},
        {QStringLiteral("upgradeTitle"), upgrading ? QStringLiteral("正在启动 Gateway…") : QStringLiteral("Gateway 需要升级")},
        {QStringLiteral("upgradeButtonTitle"), upgrading ? QStringLiteral("正在启动…") : QStringLiteral("升级并重启 Gateway")},
        {QStringLiteral("upgradeEnabled"), isUpgradeButtonEnabled(state, working, upgrading, active().has_value())},
        {QStringLiteral("hasUpgradeError"), m_upgrade && m_upgrade->hasError()},
        {QStringLiteral("upgradeError"), m_upgrade ? m_upgrade->errorMessageText() : QString()},
        {QStringLiteral("showFooter"), facts.needsUpgrade()},
        {QStringLiteral("footerCurrent"), versionFooterCurrent(facts)},
        {QStringLiteral("footerRequired"),
         QStringLiteral("所需 Gateway · ") + gateway::expectedGatewayVersion + QStringLiteral("（当前 App 内置）")},
        {QStringLiteral("showOnDemandNotice"), !facts.needsUpgrade()},
    };
}

bool CodexPageModel::isBusy(int, const QString &operation) const
{
    const auto op = management::codexOperationFromKey(operation);
    return op && active() == op;
}

QVariantMap CodexPageModel::statusLine(int, const QString &operation) const
{
    const auto op = management::codexOperationFromKey(operation);
    if (!op)
        return {{QStringLiteral("kind"), QStringLiteral("none")}};
    const auto line = codexStatusLine(*op, active(), noticeOf(*op));
    return {
        {QStringLiteral("kind"), lineKind(line.kind)}, {QStringLiteral("title"), line.title},
        {QStringLiteral("message"), line.message},     {QStringLiteral("successIcon"), line.successIcon},
        {QStringLiteral("colour"), line.colour},
    };
}

QString CodexPageModel::fullText(const QString &operation) const
{
    if (!m_codex)
        return {};
    const auto &panes = m_codex->panes();
    switch (management::codexOperationFromKey(operation).value_or(CodexOperation::feedback)) {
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
    default:
        return {};
    }
}

QVariantMap CodexPageModel::jsonBlock(int, const QString &operation, const QString &placeholder) const
{
    const auto op = management::codexOperationFromKey(operation);
    if (!op)
        return {};
    const QString text = fullText(operation);
    QVariantMap block{{QStringLiteral("empty"), text.isEmpty()}};
    if (text.isEmpty()) {
        block.insert(QStringLiteral("waitingText"), rawJSONWaitingText(gatewayFacts(), active() == op, *op, placeholder));
        return block;
    }
    const auto preview = codexJSONPreview(text);
    block.insert(QStringLiteral("preview"), preview.text);
    block.insert(QStringLiteral("truncated"), preview.truncated);
    block.insert(QStringLiteral("lineCount"), preview.lineCount);
    block.insert(QStringLiteral("height"), preview.height);
    const auto readAt = m_codex->codexReadAt().constFind(*op);
    block.insert(QStringLiteral("readTime"), readAt == m_codex->codexReadAt().cend() ? QString() : readTimeLine(*readAt));
    return block;
}

QVariantMap CodexPageModel::catalog(int) const
{
    if (!m_codex)
        return {};
    const auto projects = m_codex->listedProjects();
    const auto &panes = m_codex->panes();
    const auto title = catalogBadgeTitle(panes.catalogProject, projects, panes.catalog.isEmpty());
    return {{QStringLiteral("hasBadge"), title.has_value()},
            {QStringLiteral("badgeTitle"), title.value_or(QString())},
            {QStringLiteral("badgeHelp"), catalogBadgeProjectName(panes.catalogProject, projects).value_or(QString())}};
}

QVariantMap CodexPageModel::configuration(int) const
{
    const auto message = gateway::validateJSONValueText(m_configValue);
    return {{QStringLiteral("writeEnabled"), isConfigWriteEnabled(isCodexActionBlocked(), m_configKey, m_configValue)},
            {QStringLiteral("fieldsEnabled"), active() != CodexOperation::writeConfiguration},
            {QStringLiteral("hasValidation"), message.has_value()},
            {QStringLiteral("validation"), message.value_or(QString())}};
}

QVariantMap CodexPageModel::features(int) const
{
    return {{QStringLiteral("applyEnabled"), isFeatureApplyEnabled(isCodexActionBlocked(), m_featureName)},
            {QStringLiteral("fieldsEnabled"), active() != CodexOperation::experimentalFeature}};
}

QVariantMap CodexPageModel::migration(int) const
{
    if (!m_codex)
        return {};
    const auto &panes = m_codex->panes();
    const auto summary = detectionSummary(panes.externalAgentDetection, panes.detectedMigrationCount);
    return {{QStringLiteral("hasSummary"), summary.has_value()},
            {QStringLiteral("summary"), summary ? summary->text : QString()},
            {QStringLiteral("summaryAccent"), summary && summary->accent},
            {QStringLiteral("detectTitle"), detectButtonTitle(panes.externalAgentDetection)},
            {QStringLiteral("importTitle"), importButtonTitle(panes.detectedMigrationCount)},
            {QStringLiteral("importEnabled"), !isCodexActionBlocked() && panes.detectedMigrationCount != 0},
            {QStringLiteral("hasHistory"), !panes.externalAgentHistory.isEmpty()}};
}

QVariantMap CodexPageModel::feedback(int) const
{
    const bool repeat = m_codex && m_codex->isRepeatOfLastFeedback(m_feedbackClassification, m_feedbackReason, m_includeLogs);
    const bool unconfirmed = m_codex && m_codex->isUnconfirmedFeedback(m_feedbackClassification, m_feedbackReason, m_includeLogs);
    const auto form = codexFeedbackForm(m_feedbackReason, repeat, unconfirmed, isCodexActionBlocked(),
                                        active() == CodexOperation::feedback, noticeOf(CodexOperation::feedback));
    return {{QStringLiteral("sendTitle"), form.sendTitle},
            {QStringLiteral("sendEnabled"), form.sendEnabled},
            {QStringLiteral("clearVisible"), form.clearVisible},
            {QStringLiteral("controlsEnabled"), form.controlsEnabled},
            {QStringLiteral("statusVisible"), form.statusVisible}};
}

template <typename Start>
void CodexPageModel::startOperation(Start start)
{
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
    if (!m_isHistoryExpanded) {
        m_isHistoryExpanded = true;
        emit viewStateChanged();
    }
    startOperation([](GatewayCodexModel &codex, Cancellation token) { return codex.readMigrationHistory(std::move(token)); });
}

void CodexPageModel::sendFeedback()
{
    startOperation([classification = m_feedbackClassification, reason = m_feedbackReason,
                    logs = m_includeLogs](GatewayCodexModel &codex, Cancellation token) {
        return codex.sendCodexFeedback(classification, reason, logs, std::move(token));
    });
}

void CodexPageModel::clearFeedback()
{
    m_feedbackReason.clear();
    m_includeLogs = false;
    emit viewStateChanged();
}

void CodexPageModel::upgradeGateway()
{
    if (m_upgrade)
        m_upgrade->upgradeGateway();
}

QCoro::Task<> CodexPageModel::waitForOperation() const
{
    const TaskHandle<> operation = m_operation;
    co_await operation.wait();
}

QCoro::Task<> CodexPageModel::runFirstRead(Cancellation token)
{
    QPointer self(this);
    QPointer<gateway::GatewayStatusModel> status = m_status;
    if (!status)
        co_return;
    const bool checked = co_await status->refresh(3000ms, token);
    if (!self || !status || token.isCancelled())
        co_return;
    // A poll already running made the check step aside: its result stands in for the check.
    if (!checked && status->isRefreshing()) {
        co_await qCoro(status.data(), &gateway::GatewayStatusModel::isRefreshingChanged, 4000ms);
        if (!self || !status || token.isCancelled())
            co_return;
    }
    if (isCodexActionBlocked() || !m_codex)
        co_return;
    QPointer<GatewayCodexModel> codex = m_codex;
    co_await codex->readCodexCapabilities(token);
}

} // namespace pylora::codex
