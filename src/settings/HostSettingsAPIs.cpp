// The Codex network API and the HTTP generation API: status reads, requests with their
// questions, applying through the lifecycle model and the keys for copying.
#include "HostSettingsModel.h"
#include "HostSettingsOperationScope.h"

#include "lifecycle/GatewayLifecycleError.h"
#include "lifecycle/GatewayLifecycleModel.h"

namespace pylora::settings {

using gateway::GatewayAPIState;
using lifecycle::CodexAPISettings;
using Kind = SettingsNotice::Kind;

namespace {

const QString unconfirmedTitle = QStringLiteral("暂未确认 API 状态");
const QString unconfirmedMessage = QStringLiteral("请先启动当前版本 Gateway，再刷新。已保存配置不代表网络接口已经生效。");

// True only when both fingerprints exist and are equal, so a missing stored or reported
// fingerprint counts as a mismatch and an enabled API with no known key is never treated as in
// effect.
bool fingerprintsMatch(const std::optional<QString> &stored, const std::optional<QString> &reported)
{
    return stored && reported && *stored == *reported;
}

// Picks the label in priority order: a report that disagrees with the saved settings gives
// "pending", then the reported state, then a stopped and unregistered service, else "to be
// confirmed". For example, a matching report in state ready gives "running", and no report with
// desiredRunning false and NotRegistered gives "service stopped".
QString statusText(bool hasStatus, bool matches, GatewayAPIState state, bool desiredRunning, platform::GatewayServiceStatus service)
{
    if (hasStatus && !matches)
        return QStringLiteral("设置待生效");
    if (hasStatus) {
        switch (state) {
        case GatewayAPIState::disabled: return QStringLiteral("已关闭");
        case GatewayAPIState::starting: return QStringLiteral("正在启动");
        case GatewayAPIState::ready: return QStringLiteral("运行中");
        case GatewayAPIState::error: return QStringLiteral("启动失败");
        }
    }
    if (!desiredRunning && service == platform::GatewayServiceStatus::NotRegistered)
        return QStringLiteral("服务已停止");
    return QStringLiteral("状态待确认");
}

// Builds the confirmation text from three parts: the on or off sentence, a note that the old key
// stops working when rotating, and either a restart warning when the Gateway is meant to run or a
// note that the change waits for its next start.
QString question(bool switchingOn, bool rotateKey, bool desiredRunning, const QString &onSentence, const QString &offSentence)
{
    QString text = switchingOn ? onSentence : offSentence;
    if (rotateKey)
        text += QStringLiteral("旧密钥将失效。");
    text += desiredRunning ? QStringLiteral("应用设置需要重启共享的 Codex 服务，可能中断 Pylora 和其他客户端正在执行的任务，并断开现有连接。")
                           : QStringLiteral("配置将在下次启动 Gateway 时生效。");
    return text;
}

// Used when the lifecycle model stored the settings but then reported an error. Its error text is
// followed by a warning that the former interface and key may still answer.
SettingsNotice savedNotConfirmed(const QString &error)
{
    return {Kind::warning, QStringLiteral("配置已保存，尚未确认生效"), error + QStringLiteral(" 原接口和旧密钥可能仍然有效，请重试生效或停止 Gateway。")};
}

// Success notice set once a read after saving confirms the settings; the detail line depends on
// whether the API ended up on or off.
SettingsNotice inEffect(bool enabled)
{
    return {Kind::success, QStringLiteral("API 配置已生效"),
            enabled ? QStringLiteral("其他可信设备可使用地址和访问密钥连接。") : QStringLiteral("网络 API 已关闭。")};
}

} // namespace

// --- Derived values

bool HostSettingsModel::codexAPIStatusMatches() const
{
    // With no report there is nothing to compare, so the status counts as not matching.
    if (!m_reads.codexAPIStatus)
        return false;
    const auto &status = *m_reads.codexAPIStatus;
    // The enabled flag, host and port must all equal the saved baseline; any difference means the
    // running API still uses older settings.
    if (status.enabled != m_baselines.codexAPI.enabled || status.host != m_baselines.codexAPI.host || status.port != m_baselines.codexAPI.port)
        return false;
    // A disabled API has no key to check. An enabled one also needs the reported key fingerprint
    // to equal the stored one, so a rotated key reads as pending until the Gateway reports the new
    // fingerprint.
    return !status.enabled || fingerprintsMatch(m_baselines.codexAPIKeyFingerprint, status.keyFingerprint);
}

bool HostSettingsModel::generationAPIStatusMatches() const
{
    if (!m_reads.generationAPIStatus)
        return false;
    const auto &status = *m_reads.generationAPIStatus;
    // The generation API only has its enabled flag to compare before the same fingerprint rule.
    if (status.enabled != m_baselines.generationAPI.enabled)
        return false;
    return !status.enabled || fingerprintsMatch(m_baselines.generationAPIKeyFingerprint, status.keyFingerprint);
}

QString HostSettingsModel::codexAPIStatusText() const
{
    // Without a report the state passed is only a placeholder; statusText never looks at it
    // because hasStatus is false.
    return statusText(m_reads.codexAPIStatus.has_value(), codexAPIStatusMatches(),
                      m_reads.codexAPIStatus ? m_reads.codexAPIStatus->state : GatewayAPIState::disabled, m_lifecycle->desiredRunning(),
                      m_lifecycle->state());
}

QString HostSettingsModel::generationAPIStatusText() const
{
    return statusText(m_reads.generationAPIStatus.has_value(), generationAPIStatusMatches(),
                      m_reads.generationAPIStatus ? m_reads.generationAPIStatus->state : GatewayAPIState::disabled, m_lifecycle->desiredRunning(),
                      m_lifecycle->state());
}

// Apply is offered only when the gate is open, no question is open, the enabled draft validates,
// and either the draft differs from the baseline or the last read found a restart needed.
bool HostSettingsModel::canApplyCodexAPI() const
{
    return gateOpen() && !m_confirmations.codexAPI && !codexAPIValidationMessage() && (hasCodexAPIChange() || m_reads.codexAPIRestartNeeded);
}

bool HostSettingsModel::canApplyGenerationAPI() const
{
    // Same rule as the Codex API minus validation, since this draft is only a switch.
    return gateOpen() && !m_confirmations.generationAPI && (hasGenerationAPIChange() || m_reads.generationAPIRestartNeeded);
}

// --- Status reads

QCoro::Task<> HostSettingsModel::refreshCodexAPIStatus(Cancellation token)
{
    // No read starts while an operation or lifecycle work is in progress. Baselines are refreshed
    // first so the report is compared with the settings saved now, while unapplied drafts are
    // kept.
    if (!gateOpen())
        co_return;
    syncCodexAPISettings();
    co_await loadCodexAPIStatus(std::move(token));
}

QCoro::Task<> HostSettingsModel::refreshGenerationAPIStatus(Cancellation token)
{
    if (!gateOpen())
        co_return;
    syncGenerationAPISettings();
    co_await loadGenerationAPIStatus(std::move(token));
}

// Only the newest read may publish: the revision renewed here is replaced by any later read or
// apply, and this read's result is then dropped.
QCoro::Task<> HostSettingsModel::loadCodexAPIStatus(Cancellation token)
{
    if (token.isCancelled())
        co_return;
    // The model can be destroyed during the await; the QPointer is checked before members are
    // touched again.
    QPointer self(this);
    const Revision::Token revision = m_reads.codexAPIRevision.renew();
    // Remembered so that a result fetched from a port that has since changed is discarded.
    const int port = m_lifecycle->networkSettings().port;
    m_reads.isLoadingCodexAPI = true;
    notify(reads);
    std::optional<gateway::GatewayCodexAPIStatus> status;
    bool failed = false;
    try {
        auto result = co_await m_setup.readCodexAPIStatus(port);
        status = std::move(result);
    } catch (const std::exception &error) {
        failed = true;
        // Cancellation is expected and is not logged; other failures are logged only while the
        // model still exists.
        if (self && !dynamic_cast<const CancelledError *>(&error))
            qCInfo(lcSettings).noquote() << "Codex API status read failed:" << error.what();
    }
    // A stale read returns without clearing the loading flag, which is left to the newer read or
    // apply that owns the revision now.
    if (!self || !m_lifecycle || !m_reads.codexAPIRevision.isCurrent(revision))
        co_return;
    // Copied so the final notify adds noticesChanged only when this read changed the notice.
    const auto noticeBefore = m_notices.codexAPI;
    // A result from an old port or a cancelled read leaves status and notice as they were, but
    // still ends the loading state below.
    if (m_lifecycle->networkSettings().port == port && !token.isCancelled()) {
        if (!failed && status) {
            m_reads.codexAPIStatus = status;
            const bool matches = codexAPIStatusMatches();
            // A restart is needed unless the report matches and the API is not in error. A
            // matching report in state starting gives false; a matching report in state error
            // gives true.
            m_reads.codexAPIRestartNeeded = !(matches && status->state != GatewayAPIState::error);
            // A confirmed disabled or ready state clears an earlier warning, such as the
            // unconfirmed notice, but leaves success and failure notices in place.
            if (matches && (status->state == GatewayAPIState::disabled || status->state == GatewayAPIState::ready) && m_notices.codexAPI &&
                m_notices.codexAPI->kind == Kind::warning)
                m_notices.codexAPI.reset();
        } else {
            // On a failed or empty read the old report is forgotten. The warning appears only when
            // the Gateway is meant to be running, since a stopped one is expected not to answer.
            m_reads.codexAPIStatus.reset();
            if (m_lifecycle->desiredRunning())
                m_notices.codexAPI = SettingsNotice{Kind::warning, unconfirmedTitle, unconfirmedMessage};
        }
    }
    m_reads.isLoadingCodexAPI = false;
    notify(m_notices.codexAPI == noticeBefore ? reads : reads | notices);
}

QCoro::Task<> HostSettingsModel::loadGenerationAPIStatus(Cancellation token)
{
    if (token.isCancelled())
        co_return;
    QPointer self(this);
    const Revision::Token revision = m_reads.generationAPIRevision.renew();
    const int port = m_lifecycle->networkSettings().port;
    m_reads.isLoadingGenerationAPI = true;
    notify(reads);
    std::optional<gateway::GatewayGenerationAPIStatus> status;
    bool failed = false;
    try {
        auto result = co_await m_setup.readGenerationAPIStatus(port);
        status = std::move(result);
    } catch (const std::exception &error) {
        failed = true;
        if (self && !dynamic_cast<const CancelledError *>(&error))
            qCInfo(lcSettings).noquote() << "generation API status read failed:" << error.what();
    }
    if (!self || !m_lifecycle || !m_reads.generationAPIRevision.isCurrent(revision))
        co_return;
    const auto noticeBefore = m_notices.generationAPI;
    if (m_lifecycle->networkSettings().port == port && !token.isCancelled()) {
        if (!failed && status) {
            m_reads.generationAPIStatus = status;
            const bool matches = generationAPIStatusMatches();
            // Same restart rule as the Codex read, applied to the generation API's own fields.
            m_reads.generationAPIRestartNeeded = !(matches && status->state != GatewayAPIState::error);
            if (matches && (status->state == GatewayAPIState::disabled || status->state == GatewayAPIState::ready) &&
                m_notices.generationAPI && m_notices.generationAPI->kind == Kind::warning)
                m_notices.generationAPI.reset();
        } else {
            m_reads.generationAPIStatus.reset();
            if (m_lifecycle->desiredRunning())
                m_notices.generationAPI = SettingsNotice{Kind::warning, unconfirmedTitle, unconfirmedMessage};
        }
    }
    m_reads.isLoadingGenerationAPI = false;
    notify(m_notices.generationAPI == noticeBefore ? reads : reads | notices);
}

// --- Requests and questions

QCoro::Task<> HostSettingsModel::requestCodexAPIApply(bool rotateKey)
{
    // Nothing happens while the gate is closed, while a question is already open, or while the
    // enabled draft fails validation.
    if (!gateOpen() || m_confirmations.codexAPI || codexAPIValidationMessage())
        co_return;
    // With the switch off, the target is the saved settings with enabled cleared, so a host or
    // port typed while off is not stored.
    CodexAPISettings target = m_baselines.codexAPI;
    target.enabled = false;
    if (m_drafts.codexAPIEnabled) {
        const auto draft = codexAPIDraft();
        // Validation above already refuses an unparsable port when the switch is on; this keeps
        // the dereference guarded.
        if (!draft)
            co_return;
        target = *draft;
    }
    // Nothing to do when no key rotation is asked for, the target equals the baseline and the last
    // read saw no need to restart.
    if (!rotateKey && target == m_baselines.codexAPI && !m_reads.codexAPIRestartNeeded)
        co_return;
    const bool desiredRunning = m_lifecycle->desiredRunning();
    // Applies without a question only when the Gateway is not meant to run, no key is rotated, and
    // the API is not being newly enabled. With a stopped Gateway, off→on asks and on→off applies
    // at once.
    if (!desiredRunning && !rotateKey && (!target.enabled || m_baselines.codexAPI.enabled)) {
        co_await applyCodexAPI(target, false);
        co_return;
    }
    // The exact target is kept, so confirming applies what the question described even if the
    // drafts change meanwhile.
    m_confirmations.pendingCodexAPI = PendingCodexAPI{target, rotateKey};
    m_confirmations.codexAPI = question(target.enabled, rotateKey, desiredRunning,
                                      QStringLiteral("持有访问密钥的设备将获得这台 Mac 的完整 Codex 访问权限，包括读写文件和执行命令。"),
                                      QStringLiteral("将关闭供其他设备访问的原生 Codex API。"));
    notify(confirmations);
}

QCoro::Task<> HostSettingsModel::requestGenerationAPIApply(bool rotateKey)
{
    // Unlike the Codex request, the generation notice is cleared before anything is decided.
    if (!gateOpen() || m_confirmations.generationAPI)
        co_return;
    setNotice(m_notices.generationAPI, std::nullopt);
    // The target is built from the draft switch alone.
    const lifecycle::GenerationAPISettings target{m_drafts.generationAPIEnabled};
    if (!rotateKey && target == m_baselines.generationAPI && !m_reads.generationAPIRestartNeeded)
        co_return;
    const bool desiredRunning = m_lifecycle->desiredRunning();
    if (!desiredRunning && !rotateKey && (!target.enabled || m_baselines.generationAPI.enabled)) {
        co_await applyGenerationAPI(target.enabled, false);
        co_return;
    }
    m_confirmations.pendingGenerationAPI = PendingGenerationAPI{target, rotateKey};
    m_confirmations.generationAPI = question(target.enabled, rotateKey, desiredRunning,
                                           QStringLiteral("持有生成密钥的设备可以提交文字和图片生成回复，并使用这台 Mac 的 Codex 额度。"),
                                           QStringLiteral("将关闭 HTTP 回复生成接口。"));
    notify(confirmations);
}

// The pending target is taken before dismissing, because dismissing clears it; with no target
// (already answered) nothing happens.
QCoro::Task<> HostSettingsModel::confirmCodexAPIChange()
{
    const auto pending = m_confirmations.pendingCodexAPI;
    dismissCodexAPIConfirmation();
    if (!pending)
        co_return;
    co_await applyCodexAPI(pending->settings, pending->rotateKey);
}

// --- Applying

QCoro::Task<> HostSettingsModel::applyCodexAPI(CodexAPISettings settings, bool rotateKey)
{
    if (!gateOpen())
        co_return;
    QPointer self(this);
    // The scope is held for the whole apply, across every wait, under Operation::codexAPI.
    OperationScope scope(this, Operation::codexAPI);
    // Renewing the revision makes any read still in flight drop its result, so its loading flag is
    // cleared here instead.
    m_reads.codexAPIRevision.renew();
    m_reads.isLoadingCodexAPI = false;
    setNotice(m_notices.codexAPI, std::nullopt, reads);
    // False means nothing was stored; the lifecycle model's errorText then gives the reason shown
    // in the failure notice.
    const bool stored = co_await m_lifecycle->saveCodexAPISettings(settings, rotateKey);
    if (!self || !m_lifecycle)
        co_return;
    if (!stored) {
        setNotice(m_notices.codexAPI, SettingsNotice{Kind::failure, QStringLiteral("API 配置未保存"),
                                                   m_lifecycle->errorText().value_or(QStringLiteral("请修正后重试。"))});
        co_return;
    }
    // After a store, drafts and baselines are reloaded from the lifecycle model rather than taken
    // from the request. The old report is dropped because it described the previous settings.
    m_baselines.codexAPI = m_lifecycle->codexAPISettings();
    m_drafts.codexAPIEnabled = m_baselines.codexAPI.enabled;
    m_drafts.codexAPIHost = m_baselines.codexAPI.host;
    m_drafts.codexAPIPort = QString::number(m_baselines.codexAPI.port);
    m_baselines.codexAPIKeyFingerprint = m_lifecycle->codexAPIKeyFingerprint();
    m_reads.codexAPIStatus.reset();
    notify(drafts | baselines | reads);
    // An error after a successful store means the settings are on disk but not confirmed running,
    // so a restart stays marked as needed.
    if (const auto error = m_lifecycle->errorText()) {
        m_reads.codexAPIRestartNeeded = true;
        setNotice(m_notices.codexAPI, savedNotConfirmed(*error), reads);
    } else if (m_lifecycle->desiredRunning()) {
        // The Gateway is meant to run, so the status is read again to confirm the new settings;
        // the read takes a fresh revision of its own.
        co_await loadCodexAPIStatus();
        if (!self)
            co_return;
        const bool matches = codexAPIStatusMatches();
        // A missing report is treated as error so that it lands in the not-ready branch.
        const auto state = m_reads.codexAPIStatus ? m_reads.codexAPIStatus->state : GatewayAPIState::error;
        if (matches && (state == GatewayAPIState::ready || state == GatewayAPIState::disabled)) {
            m_reads.codexAPIRestartNeeded = false;
            setNotice(m_notices.codexAPI, inEffect(m_baselines.codexAPI.enabled), reads);
        } else {
            m_reads.codexAPIRestartNeeded = true;
            setNotice(m_notices.codexAPI, SettingsNotice{Kind::warning, QStringLiteral("配置已保存，API 尚未就绪"),
                                                       QStringLiteral("请检查监听地址、端口是否被占用以及 Codex 版本，再刷新或重试生效。")}, reads);
        }
    } else {
        // The Gateway is not meant to run, so the settings wait for its next start and no restart
        // is pending.
        m_reads.codexAPIRestartNeeded = false;
        setNotice(m_notices.codexAPI, SettingsNotice{Kind::success, QStringLiteral("API 配置已保存"), QStringLiteral("下次启动 Gateway 时生效。")}, reads);
    }
}

QCoro::Task<> HostSettingsModel::applyGenerationAPI(bool enabled, bool rotateKey)
{
    if (!gateOpen())
        co_return;
    QPointer self(this);
    OperationScope scope(this, Operation::generationAPI);
    m_reads.generationAPIRevision.renew();
    m_reads.isLoadingGenerationAPI = false;
    setNotice(m_notices.generationAPI, std::nullopt, reads);
    // Same order as applyCodexAPI: store, reload baselines, then confirm by a fresh read only when
    // the Gateway is meant to run.
    const bool stored = co_await m_lifecycle->saveGenerationAPISettings(enabled, rotateKey);
    if (!self || !m_lifecycle)
        co_return;
    if (!stored) {
        setNotice(m_notices.generationAPI, SettingsNotice{Kind::failure, QStringLiteral("API 配置未保存"),
                                                        m_lifecycle->errorText().value_or(QStringLiteral("请修正后重试。"))});
        co_return;
    }
    m_baselines.generationAPI = m_lifecycle->generationAPISettings();
    m_drafts.generationAPIEnabled = m_baselines.generationAPI.enabled;
    m_baselines.generationAPIKeyFingerprint = m_lifecycle->generationAPIKeyFingerprint();
    m_reads.generationAPIStatus.reset();
    notify(drafts | baselines | reads);
    if (const auto error = m_lifecycle->errorText()) {
        m_reads.generationAPIRestartNeeded = true;
        setNotice(m_notices.generationAPI, savedNotConfirmed(*error), reads);
    } else if (m_lifecycle->desiredRunning()) {
        co_await loadGenerationAPIStatus();
        if (!self)
            co_return;
        const bool matches = generationAPIStatusMatches();
        const auto state = m_reads.generationAPIStatus ? m_reads.generationAPIStatus->state : GatewayAPIState::error;
        if (matches && (state == GatewayAPIState::ready || state == GatewayAPIState::disabled)) {
            m_reads.generationAPIRestartNeeded = false;
            setNotice(m_notices.generationAPI, inEffect(m_baselines.generationAPI.enabled), reads);
        } else {
            m_reads.generationAPIRestartNeeded = true;
            setNotice(m_notices.generationAPI, SettingsNotice{Kind::warning, QStringLiteral("配置已保存，API 尚未就绪"),
                                                            QStringLiteral("请检查 Codex 登录和服务状态，再刷新或重试生效。")}, reads);
        }
    } else {
        m_reads.generationAPIRestartNeeded = false;
        setNotice(m_notices.generationAPI, SettingsNotice{Kind::success, QStringLiteral("API 配置已保存"), QStringLiteral("下次启动 Gateway 时生效。")}, reads);
    }
}

// --- Keys

std::optional<QString> HostSettingsModel::readAccessKey(bool codex)
{
    // Reads the key from the lifecycle model's configuration store on each call. Any failure
    // becomes a failure notice on the matching API, and the method returns nothing.
    try {
        std::optional<QString> key;
        const auto &store = m_lifecycle->configurationStore();
        if (codex) {
            if (const auto stored = store.loadStoredCodexAPIConfiguration())
                key = stored->key;
        } else if (const auto stored = store.loadStoredGenerationAPIConfiguration()) {
            key = stored->key;
        }
        // A missing configuration or a configuration without a key becomes an Error, so it takes
        // the first catch and its description is shown.
        if (!key)
            throw lifecycle::GatewayLifecycleError::invalidCodexAPI(QStringLiteral("尚未生成访问密钥，请先启用并保存 API。"));
        return key;
    } catch (const Error &error) {
        // The description never holds the key: the store's errors name the file, not its content.
        setNotice(codex ? m_notices.codexAPI : m_notices.generationAPI,
                  SettingsNotice{Kind::failure, QStringLiteral("无法读取访问密钥"), error.description()});
    } catch (const std::exception &error) {
        // Other exceptions are logged with their cause and shown with their what() text.
        qCWarning(lcSettings).noquote() << "cannot read an API key:" << lifecycle::readFailureCause(error);
        setNotice(codex ? m_notices.codexAPI : m_notices.generationAPI,
                  SettingsNotice{Kind::failure, QStringLiteral("无法读取访问密钥"), QString::fromUtf8(error.what())});
    }
    return std::nullopt;
}

std::optional<QString> HostSettingsModel::codexAPIAccessKey()
{
    // The Codex key; on failure the Codex notice explains why and nothing is returned.
    return readAccessKey(true);
}

std::optional<QString> HostSettingsModel::generationAPIAccessKey()
{
    // The generation key; on failure the generation notice explains why and nothing is returned.
    return readAccessKey(false);
}

} // namespace pylora::settings
