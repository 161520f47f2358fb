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

bool fingerprintsMatch(const std::optional<QString> &stored, const std::optional<QString> &reported)
{
    return stored && reported && *stored == *reported;
}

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

QString question(bool switchingOn, bool rotateKey, bool desiredRunning, const QString &onSentence, const QString &offSentence)
{
    QString text = switchingOn ? onSentence : offSentence;
    if (rotateKey)
        text += QStringLiteral("旧密钥将失效。");
    text += desiredRunning ? QStringLiteral("应用设置需要重启共享的 Codex 服务，可能中断 Pylora 和其他客户端正在执行的任务，并断开现有连接。")
                           : QStringLiteral("配置将在下次启动 Gateway 时生效。");
    return text;
}

SettingsNotice savedNotConfirmed(const QString &error)
{
    return {Kind::warning, QStringLiteral("配置已保存，尚未确认生效"), error + QStringLiteral(" 原接口和旧密钥可能仍然有效，请重试生效或停止 Gateway。")};
}

SettingsNotice inEffect(bool enabled)
{
    return {Kind::success, QStringLiteral("API 配置已生效"),
            enabled ? QStringLiteral("其他可信设备可使用地址和访问密钥连接。") : QStringLiteral("网络 API 已关闭。")};
}

} // namespace

// --- Derived values

bool HostSettingsModel::codexAPIStatusMatches() const
{
    if (!m_codexAPIStatus)
        return false;
    const auto &status = *m_codexAPIStatus;
    if (status.enabled != m_codexAPIBaseline.enabled || status.host != m_codexAPIBaseline.host || status.port != m_codexAPIBaseline.port)
        return false;
    return !status.enabled || fingerprintsMatch(m_codexAPIKeyFingerprint, status.keyFingerprint);
}

bool HostSettingsModel::generationAPIStatusMatches() const
{
    if (!m_generationAPIStatus)
        return false;
    const auto &status = *m_generationAPIStatus;
    if (status.enabled != m_generationAPIBaseline.enabled)
        return false;
    return !status.enabled || fingerprintsMatch(m_generationAPIKeyFingerprint, status.keyFingerprint);
}

QString HostSettingsModel::codexAPIStatusText() const
{
    return statusText(m_codexAPIStatus.has_value(), codexAPIStatusMatches(),
                      m_codexAPIStatus ? m_codexAPIStatus->state : GatewayAPIState::disabled, m_lifecycle->desiredRunning(),
                      m_lifecycle->state());
}

QString HostSettingsModel::generationAPIStatusText() const
{
    return statusText(m_generationAPIStatus.has_value(), generationAPIStatusMatches(),
                      m_generationAPIStatus ? m_generationAPIStatus->state : GatewayAPIState::disabled, m_lifecycle->desiredRunning(),
                      m_lifecycle->state());
}

bool HostSettingsModel::canApplyCodexAPI() const
{
    return gateOpen() && !m_codexAPIConfirmation && !codexAPIValidationMessage() && (hasCodexAPIChange() || m_codexAPIRestartNeeded);
}

bool HostSettingsModel::canApplyGenerationAPI() const
{
    return gateOpen() && !m_generationAPIConfirmation && (hasGenerationAPIChange() || m_generationAPIRestartNeeded);
}

// --- Status reads

QCoro::Task<> HostSettingsModel::refreshCodexAPIStatus(Cancellation token)
{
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

QCoro::Task<> HostSettingsModel::loadCodexAPIStatus(Cancellation token)
{
    if (token.isCancelled())
        co_return;
    QPointer self(this);
    const Revision::Token revision = m_codexAPIRevision.renew();
    const int port = m_lifecycle->networkSettings().port;
    m_isLoadingCodexAPI = true;
    emit changed();
    std::optional<gateway::GatewayCodexAPIStatus> status;
    bool failed = false;
    try {
        auto result = co_await m_setup.readCodexAPIStatus(port);
        status = std::move(result);
    } catch (const std::exception &error) {
        failed = true;
        if (self && !dynamic_cast<const CancelledError *>(&error))
            qCInfo(lcSettings).noquote() << "Codex API status read failed:" << error.what();
    }
    if (!self || !m_lifecycle || !m_codexAPIRevision.isCurrent(revision))
        co_return;
    if (m_lifecycle->networkSettings().port == port && !token.isCancelled()) {
        if (!failed && status) {
            m_codexAPIStatus = status;
            const bool matches = codexAPIStatusMatches();
            m_codexAPIRestartNeeded = !(matches && status->state != GatewayAPIState::error);
            if (matches && (status->state == GatewayAPIState::disabled || status->state == GatewayAPIState::ready) && m_codexAPINotice &&
                m_codexAPINotice->kind == Kind::warning)
                m_codexAPINotice.reset();
        } else {
            m_codexAPIStatus.reset();
            if (m_lifecycle->desiredRunning())
                m_codexAPINotice = SettingsNotice{Kind::warning, unconfirmedTitle, unconfirmedMessage};
        }
    }
    m_isLoadingCodexAPI = false;
    emit changed();
}

QCoro::Task<> HostSettingsModel::loadGenerationAPIStatus(Cancellation token)
{
    if (token.isCancelled())
        co_return;
    QPointer self(this);
    const Revision::Token revision = m_generationAPIRevision.renew();
    const int port = m_lifecycle->networkSettings().port;
    m_isLoadingGenerationAPI = true;
    emit changed();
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
    if (!self || !m_lifecycle || !m_generationAPIRevision.isCurrent(revision))
        co_return;
    if (m_lifecycle->networkSettings().port == port && !token.isCancelled()) {
        if (!failed && status) {
            m_generationAPIStatus = status;
            const bool matches = generationAPIStatusMatches();
            m_generationAPIRestartNeeded = !(matches && status->state != GatewayAPIState::error);
            if (matches && (status->state == GatewayAPIState::disabled || status->state == GatewayAPIState::ready) &&
                m_generationAPINotice && m_generationAPINotice->kind == Kind::warning)
                m_generationAPINotice.reset();
        } else {
            m_generationAPIStatus.reset();
            if (m_lifecycle->desiredRunning())
                m_generationAPINotice = SettingsNotice{Kind::warning, unconfirmedTitle, unconfirmedMessage};
        }
    }
    m_isLoadingGenerationAPI = false;
    emit changed();
}

// --- Requests and questions

QCoro::Task<> HostSettingsModel::requestCodexAPIApply(bool rotateKey)
{
    if (!gateOpen() || m_codexAPIConfirmation || codexAPIValidationMessage())
        co_return;
    CodexAPISettings target = m_codexAPIBaseline;
    target.enabled = false;
    if (m_codexAPIEnabled) {
        const auto draft = codexAPIDraft();
        if (!draft)
            co_return;
        target = *draft;
    }
    if (!rotateKey && target == m_codexAPIBaseline && !m_codexAPIRestartNeeded)
        co_return;
    const bool desiredRunning = m_lifecycle->desiredRunning();
    if (!desiredRunning && !rotateKey && (!target.enabled || m_codexAPIBaseline.enabled)) {
        co_await applyCodexAPI(target, false);
        co_return;
    }
    m_pendingCodexAPI = PendingCodexAPI{target, rotateKey};
    m_codexAPIConfirmation = question(target.enabled, rotateKey, desiredRunning,
                                      QStringLiteral("持有访问密钥的设备将获得这台 Mac 的完整 Codex 访问权限，包括读写文件和执行命令。"),
                                      QStringLiteral("将关闭供其他设备访问的原生 Codex API。"));
    emit changed();
}

QCoro::Task<> HostSettingsModel::requestGenerationAPIApply(bool rotateKey)
{
    if (!gateOpen() || m_generationAPIConfirmation)
        co_return;
    setNotice(m_generationAPINotice, std::nullopt);
    const lifecycle::GenerationAPISettings target{m_generationAPIEnabled};
    if (!rotateKey && target == m_generationAPIBaseline && !m_generationAPIRestartNeeded)
        co_return;
    const bool desiredRunning = m_lifecycle->desiredRunning();
    if (!desiredRunning && !rotateKey && (!target.enabled || m_generationAPIBaseline.enabled)) {
        co_await applyGenerationAPI(target.enabled, false);
        co_return;
    }
    m_pendingGenerationAPI = PendingGenerationAPI{target, rotateKey};
    m_generationAPIConfirmation = question(target.enabled, rotateKey, desiredRunning,
                                           QStringLiteral("持有生成密钥的设备可以提交文字和图片生成回复，并使用这台 Mac 的 Codex 额度。"),
                                           QStringLiteral("将关闭 HTTP 回复生成接口。"));
    emit changed();
}

QCoro::Task<> HostSettingsModel::confirmCodexAPIChange()
{
    const auto pending = m_pendingCodexAPI;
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
    OperationScope scope(this, Operation::codexAPI);
    m_codexAPIRevision.renew();
    m_isLoadingCodexAPI = false;
    setNotice(m_codexAPINotice, std::nullopt);
    const bool stored = co_await m_lifecycle->saveCodexAPISettings(settings, rotateKey);
    if (!self || !m_lifecycle)
        co_return;
    if (!stored) {
        setNotice(m_codexAPINotice, SettingsNotice{Kind::failure, QStringLiteral("API 配置未保存"),
                                                   m_lifecycle->errorText().value_or(QStringLiteral("请修正后重试。"))});
        co_return;
    }
    m_codexAPIBaseline = m_lifecycle->codexAPISettings();
    m_codexAPIEnabled = m_codexAPIBaseline.enabled;
    m_codexAPIHost = m_codexAPIBaseline.host;
    m_codexAPIPort = QString::number(m_codexAPIBaseline.port);
    m_codexAPIKeyFingerprint = m_lifecycle->codexAPIKeyFingerprint();
    m_codexAPIStatus.reset();
    emit changed();
    if (const auto error = m_lifecycle->errorText()) {
        m_codexAPIRestartNeeded = true;
        setNotice(m_codexAPINotice, savedNotConfirmed(*error));
    } else if (m_lifecycle->desiredRunning()) {
        co_await loadCodexAPIStatus();
        if (!self)
            co_return;
        const bool matches = codexAPIStatusMatches();
        const auto state = m_codexAPIStatus ? m_codexAPIStatus->state : GatewayAPIState::error;
        if (matches && (state == GatewayAPIState::ready || state == GatewayAPIState::disabled)) {
            m_codexAPIRestartNeeded = false;
            setNotice(m_codexAPINotice, inEffect(m_codexAPIBaseline.enabled));
        } else {
            m_codexAPIRestartNeeded = true;
            setNotice(m_codexAPINotice, SettingsNotice{Kind::warning, QStringLiteral("配置已保存，API 尚未就绪"),
                                                       QStringLiteral("请检查监听地址、端口是否被占用以及 Codex 版本，再刷新或重试生效。")});
        }
    } else {
        m_codexAPIRestartNeeded = false;
        setNotice(m_codexAPINotice, SettingsNotice{Kind::success, QStringLiteral("API 配置已保存"), QStringLiteral("下次启动 Gateway 时生效。")});
    }
}

QCoro::Task<> HostSettingsModel::applyGenerationAPI(bool enabled, bool rotateKey)
{
    if (!gateOpen())
        co_return;
    QPointer self(this);
    OperationScope scope(this, Operation::generationAPI);
    m_generationAPIRevision.renew();
    m_isLoadingGenerationAPI = false;
    setNotice(m_generationAPINotice, std::nullopt);
    const bool stored = co_await m_lifecycle->saveGenerationAPISettings(enabled, rotateKey);
    if (!self || !m_lifecycle)
        co_return;
    if (!stored) {
        setNotice(m_generationAPINotice, SettingsNotice{Kind::failure, QStringLiteral("API 配置未保存"),
                                                        m_lifecycle->errorText().value_or(QStringLiteral("请修正后重试。"))});
        co_return;
    }
    m_generationAPIBaseline = m_lifecycle->generationAPISettings();
    m_generationAPIEnabled = m_generationAPIBaseline.enabled;
    m_generationAPIKeyFingerprint = m_lifecycle->generationAPIKeyFingerprint();
    m_generationAPIStatus.reset();
    emit changed();
    if (const auto error = m_lifecycle->errorText()) {
        m_generationAPIRestartNeeded = true;
        setNotice(m_generationAPINotice, savedNotConfirmed(*error));
    } else if (m_lifecycle->desiredRunning()) {
        co_await loadGenerationAPIStatus();
        if (!self)
            co_return;
        const bool matches = generationAPIStatusMatches();
        const auto state = m_generationAPIStatus ? m_generationAPIStatus->state : GatewayAPIState::error;
        if (matches && (state == GatewayAPIState::ready || state == GatewayAPIState::disabled)) {
            m_generationAPIRestartNeeded = false;
            setNotice(m_generationAPINotice, inEffect(m_generationAPIBaseline.enabled));
        } else {
            m_generationAPIRestartNeeded = true;
            setNotice(m_generationAPINotice, SettingsNotice{Kind::warning, QStringLiteral("配置已保存，API 尚未就绪"),
                                                            QStringLiteral("请检查 Codex 登录和服务状态，再刷新或重试生效。")});
        }
    } else {
        m_generationAPIRestartNeeded = false;
        setNotice(m_generationAPINotice, SettingsNotice{Kind::success, QStringLiteral("API 配置已保存"), QStringLiteral("下次启动 Gateway 时生效。")});
    }
}

// --- Keys

std::optional<QString> HostSettingsModel::readAccessKey(bool codex)
{
    try {
        std::optional<QString> key;
        const auto &store = m_lifecycle->configurationStore();
        if (codex) {
            if (const auto stored = store.loadStoredCodexAPIConfiguration())
                key = stored->key;
        } else if (const auto stored = store.loadStoredGenerationAPIConfiguration()) {
            key = stored->key;
        }
        if (!key)
            throw lifecycle::GatewayLifecycleError::invalidCodexAPI(QStringLiteral("尚未生成访问密钥，请先启用并保存 API。"));
        return key;
    } catch (const Error &error) {
        // The description never holds the key: the store's errors name the file, not its content.
        setNotice(codex ? m_codexAPINotice : m_generationAPINotice,
                  SettingsNotice{Kind::failure, QStringLiteral("无法读取访问密钥"), error.description()});
    } catch (const std::exception &error) {
        qCWarning(lcSettings).noquote() << "cannot read an API key:" << lifecycle::readFailureCause(error);
        setNotice(codex ? m_codexAPINotice : m_generationAPINotice,
                  SettingsNotice{Kind::failure, QStringLiteral("无法读取访问密钥"), QString::fromUtf8(error.what())});
    }
    return std::nullopt;
}

std::optional<QString> HostSettingsModel::codexAPIAccessKey()
{
    return readAccessKey(true);
}

std::optional<QString> HostSettingsModel::generationAPIAccessKey()
{
    return readAccessKey(false);
}

} // namespace pylora::settings
