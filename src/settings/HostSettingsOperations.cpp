// The settings operations that change the device name, the port and the relay registration.
#include "HostSettingsModel.h"
#include "HostSettingsOperationScope.h"

#include "gateway_client/GatewayStatusModel.h"
#include "lifecycle/GatewayLifecycleModel.h"

namespace pylora::settings {

using namespace std::chrono_literals;
using Kind = SettingsNotice::Kind;

namespace {

const QString connectingTitle = QStringLiteral("Relay 已保存，正在连接");
const QString connectingMessage = QStringLiteral("等待 Gateway 报告连接状态；认证或协议问题请按上方提示处理。");
const QString notRecoveredTitle = QStringLiteral("端口已保存，服务尚未恢复");

// The body of a lifecycle operation that saves the name; built outside any coroutine.
std::function<QCoro::Task<>()> saveNameBody(lifecycle::GatewayLifecycleModel *lifecycle, QString name)
{
    return [lifecycle, name] { return lifecycle->saveDeviceName(name); };
}

} // namespace

// Returns at once unless canSaveName allows a save. Otherwise it runs the save through the
// lifecycle model's performOperation, then writes one of two notices into the name area. The
// success text depends on whether the Gateway is meant to be running.
QCoro::Task<> HostSettingsModel::saveName()
{
    if (!canSaveName())
        co_return;
    // The QPointer turns null if this model is destroyed while the coroutine is suspended, so
    // every check after an await can tell.
    QPointer self(this);
    OperationScope scope(this, Operation::saveName);
    setNotice(m_notices.name, std::nullopt);
    // The body is built from the draft as it stands now, so edits made during the await do not
    // change what is stored.
    auto body = saveNameBody(m_lifecycle.data(), m_drafts.deviceName);
    const bool saved = co_await m_lifecycle->performOperation(false, std::move(body));
    // Both this model and the lifecycle model may be gone after the await, so no member is touched
    // until both are known to exist.
    if (!self || !m_lifecycle)
        co_return;
    if (saved) {
        // The baseline comes from the lifecycle's stored settings, not from the draft, and the
        // draft is then reset from it. The field therefore shows the name as it was actually
        // stored.
        setBaseline(m_lifecycle->networkSettings());
        setDeviceName(m_baselines.network.deviceName);
        setNotice(m_notices.name, SettingsNotice{Kind::success, QStringLiteral("名称已更新"),
                                               m_lifecycle->desiredRunning() ? QStringLiteral("iPhone 下次刷新时显示新名称，现有连接不受影响。")
                                                                             : QStringLiteral("下次启用 Gateway 时使用新名称。")});
    } else {
        // When the lifecycle gives no error text, the failure notice falls back to a generic retry
        // message.
        setNotice(m_notices.name, SettingsNotice{Kind::failure, QStringLiteral("名称未保存"),
                                               m_lifecycle->errorText().value_or(QStringLiteral("请稍后重试。"))});
    }
}

// Chooses the port either from the offered recovery port or from the parsed draft. If the Gateway
// is not meant to be running, it saves with no question. Otherwise it asks whether sessions run,
// and any answer other than a clear "no" leads to a confirmation question. For example, with
// useRecoveryPort true and recoveryPort 8787, the port is 8787 and canSavePort is never consulted.
QCoro::Task<> HostSettingsModel::checkPort(bool useRecoveryPort)
{
    if (!gateOpen())
        co_return;
    int port = 0;
    if (useRecoveryPort) {
        if (!m_notices.recoveryPort)
            co_return;
        port = *m_notices.recoveryPort;
    } else {
        if (!canSavePort())
            co_return;
        // Dereferencing is sound only because canSavePort passed just above.
        port = int(*parsedPort());
    }
    if (!m_lifecycle->desiredRunning()) {
        co_await savePort(port);
        co_return;
    }
    QPointer self(this);
    {
        OperationScope scope(this, Operation::checkPort);
        // Running sessions are looked up on the stored port, not on the new one being checked.
        const int current = m_lifecycle->networkSettings().port;
        std::optional<QString> question;
        try {
            if (co_await m_setup.hasRunningSessions(current))
                question = QStringLiteral("有任务正在执行。重启 Gateway 可能中断任务，并暂时断开 iPhone 连接。");
        } catch (const CancelledError &) {
            if (!self)
                co_return;
            question = QStringLiteral("暂时无法确认是否有任务正在执行。重启 Gateway 可能中断任务，并暂时断开 iPhone 连接。");
        } catch (const std::exception &error) {
            if (!self)
                co_return;
            // Only errors other than cancellation are logged.
            qCInfo(lcSettings).noquote() << "cannot tell whether a task runs; asking first:" << error.what();
            question = QStringLiteral("暂时无法确认是否有任务正在执行。重启 Gateway 可能中断任务，并暂时断开 iPhone 连接。");
        }
        if (!self)
            co_return;
        if (question) {
            m_confirmations.portMessage = question;
            notify(confirmations);
        }
    }
    if (!self)
        co_return;
    // Any confirmation message that is set means the user must answer first. The port waits in
    // pendingPort, and saving happens only after that answer.
    if (m_confirmations.portMessage) {
        m_confirmations.pendingPort = port;
        notify(confirmations);
        co_return;
    }
    co_await savePort(port);
}

// Stores the port together with the stored device name, then picks one notice. On failure it shows
// an error. If an error is reported after storing, it offers a way back. If the Gateway is not
// meant to run, it reports success for the next start. If the service is enabled and becomes
// ready, it reports success. Every other case offers a way back.
QCoro::Task<> HostSettingsModel::savePort(int port)
{
    if (!gateOpen())
        co_return;
    QPointer self(this);
    OperationScope scope(this, Operation::savePort);
    setNotice(m_notices.port, std::nullopt);
    // A pending recovery port is kept in preference to the baseline, so repeated failures keep
    // offering the original port. For example, baseline 8787, 9000 fails and recovery becomes
    // 8787; 9100 then fails too, and recovery is still 8787.
    const int previous = m_notices.recoveryPort.value_or(m_baselines.network.port);
    // The name comes from the lifecycle's stored settings, so an unsaved name draft is not stored
    // along with the port.
    const QString name = m_lifecycle->networkSettings().deviceName;
    const bool stored = co_await m_lifecycle->saveNetworkSettings(name, port);
    if (!self || !m_lifecycle)
        co_return;
    if (!stored) {
        setNotice(m_notices.port, SettingsNotice{Kind::failure, QStringLiteral("端口未保存"),
                                               m_lifecycle->errorText().value_or(QStringLiteral("请稍后重试。"))});
        co_return;
    }
    setBaseline(m_lifecycle->networkSettings());
    setPortTextFromModel(QString::number(m_baselines.network.port));
    // The status model is given the stored port before the refresh or readiness wait below.
    if (m_status)
        m_status->updatePort(m_baselines.network.port);
    // The port was stored but the lifecycle reports an error, so the warning offers the previous
    // port.
    if (const auto error = m_lifecycle->errorText()) {
        m_notices.recoveryPort = previous;
        setNotice(m_notices.port, SettingsNotice{Kind::warning, notRecoveredTitle, *error});
        if (m_status)
            co_await m_status->refresh(3s);
        co_return;
    }
    // Nothing is checked when the Gateway is not meant to run, so there is nothing left to
    // recover.
    if (!m_lifecycle->desiredRunning()) {
        m_notices.recoveryPort.reset();
        setNotice(m_notices.port, SettingsNotice{Kind::success, QStringLiteral("端口已保存"), QStringLiteral("下次启动 Gateway 时生效。")});
        co_return;
    }
    // Readiness is awaited only while the service state is Enabled and a status model exists.
    if (m_lifecycle->state() == platform::GatewayServiceStatus::Enabled && m_status) {
        const bool ready = co_await m_status->waitUntilReady(4s, 300ms);
        if (!self || !m_lifecycle)
            co_return;
        if (ready) {
            m_notices.recoveryPort.reset();
            setNotice(m_notices.port, SettingsNotice{Kind::success, QStringLiteral("端口已生效"),
                                                   QStringLiteral("Gateway 已在端口 ") + QString::number(m_baselines.network.port) +
                                                       QStringLiteral(" 就绪。局域网直连设备需更新连接地址。")});
            co_return;
        }
    }
    // This point is reached when the service is not enabled, there is no status model, or
    // readiness timed out. The message tells RequiresApproval apart from everything else.
    m_notices.recoveryPort = previous;
    setNotice(m_notices.port, SettingsNotice{Kind::warning, notRecoveredTitle,
                                           m_lifecycle->state() == platform::GatewayServiceStatus::RequiresApproval
                                               ? QStringLiteral("请前往概览查看系统批准步骤。")
                                               : QStringLiteral("新端口尚未就绪，请重试或恢复原端口。")});
}

QCoro::Task<> HostSettingsModel::registerRelay()
{
    if (!canRegisterRelay())
        co_return;
    QPointer self(this);
    OperationScope scope(this, Operation::registerRelay);
    setNotice(m_notices.relay, std::nullopt);
    // The drafts are copied before the await, so what gets registered is exactly what was shown at
    // the press.
    const QString url = m_drafts.relayURL;
    const QString code = m_drafts.enrollmentCode;
    const bool stored = co_await m_lifecycle->registerRelay(url, code);
    if (!self || !m_lifecycle)
        co_return;
    // The error is read even after a successful store, because registering can succeed while the
    // service fails to recover.
    const auto error = m_lifecycle->errorText();
    if (!stored) {
        setNotice(m_notices.relay, SettingsNotice{Kind::failure, QStringLiteral("Relay 注册未完成"),
                                                error.value_or(QStringLiteral("请检查地址和注册码后重试。"))});
        co_return;
    }
    setEnrollmentCode(QString());
    // With no stored relay settings, the URL field keeps the text that was typed.
    if (const auto &relay = m_lifecycle->relaySettings())
        setRelayURL(relay->baseUrl);
    if (error) {
        setNotice(m_notices.relay, SettingsNotice{Kind::warning, QStringLiteral("Relay 已保存，服务尚未恢复"),
                                                *error + QStringLiteral(" 请前往概览检查后台服务，无需重复注册。")});
    } else if (m_lifecycle->desiredRunning()) {
        // An interim connecting notice is shown first. It is upgraded only if the refresh reports
        // success; otherwise it stays as the connecting warning.
        setNotice(m_notices.relay, SettingsNotice{Kind::warning, connectingTitle, connectingMessage});
        bool refreshed = false;
        if (m_status)
            refreshed = co_await m_status->refresh(3s);
        if (!self)
            co_return;
        if (refreshed)
            updateRelayNotice();
    } else {
        setNotice(m_notices.relay, SettingsNotice{Kind::success, QStringLiteral("Relay 已保存"), QStringLiteral("将在下次启用 Gateway 时连接。")});
    }
}

void HostSettingsModel::updateRelayNotice()
{
    // Acts only on the interim connecting notice, matched by its title. Any other notice, such as
    // a failure or a finished success, is left as it is.
    if (!m_lifecycle || !m_lifecycle->relaySettings() || !m_notices.relay || m_notices.relay->title != connectingTitle)
        return;
    // Null when there is no status model or it has no health yet. In that case the connecting
    // warning is set again.
    const auto *health = m_status && m_status->health() ? &*m_status->health() : nullptr;
    if (health && health->relay && health->relay->state == gateway::RelayState::online)
        setNotice(m_notices.relay, SettingsNotice{Kind::success, QStringLiteral("Relay 已注册并连接"), QStringLiteral("现在可以返回配对页生成远程二维码。")});
    else
        setNotice(m_notices.relay, SettingsNotice{Kind::warning, connectingTitle, connectingMessage});
}

QCoro::Task<> HostSettingsModel::removeRelay()
{
    if (!gateOpen() || !m_lifecycle->relaySettings())
        co_return;
    QPointer self(this);
    OperationScope scope(this, Operation::removeRelay);
    setNotice(m_notices.relay, std::nullopt);
    // The lifecycle model's removal reports whether the local configuration and credential are
    // gone, which is the outcome even when the restart that follows fails.
    bool removed = false;
    // While the lifecycle is busy no removal is attempted. removed then stays false, and a failure
    // notice follows.
    if (!m_lifecycle->isWorking())
        removed = co_await m_lifecycle->removeRelay();
    if (!self || !m_lifecycle)
        co_return;
    if (!removed) {
        setNotice(m_notices.relay, SettingsNotice{Kind::failure, QStringLiteral("Relay 未移除"),
                                                m_lifecycle->errorText().value_or(QStringLiteral("请稍后重试。"))});
        co_return;
    }
    // A successful removal can still carry an error from the restart that follows, which turns the
    // final notice into a warning.
    const auto error = m_lifecycle->errorText();
    setRelayURL(QString());
    setEnrollmentCode(QString());
    // The refresh result is ignored; the final notice depends only on the error.
    if (m_status)
        co_await m_status->refresh(3s);
    if (!self)
        co_return;
    if (error)
        setNotice(m_notices.relay, SettingsNotice{Kind::warning, QStringLiteral("Relay 配置已移除，服务尚未恢复"),
                                                *error + QStringLiteral(" 请前往概览重试；已运行的连接状态以 Gateway 为准。")});
    else
        setNotice(m_notices.relay, SettingsNotice{Kind::success, QStringLiteral("Relay 已移除"),
                                                QStringLiteral("本机配置与凭据已移除；局域网连接和已配对设备记录保留。")});
}

} // namespace pylora::settings
