/*
 * Stores the host's keep-awake wish in a small JSON file and reports how the Gateway applies it.
 * HostPowerSettingsStore reads and writes that record. HostPowerModel loads the wish, saves switch
 * changes and reads the Gateway's power status through the loopback admin client. Reads happen in
 * refreshStatus, which pollLoop drives between startPolling and stopPolling, and which applyLoop
 * drives after a save until the report settles. A Revision token discards reads overtaken by a
 * newer save, port change or stop, and each state update emits changed, from which the status
 * text, detail and color are derived.
 */
#include "HostPowerModel.h"

#include "SettingsLog.h"
#include "common/Json.h"
#include "common/PosixError.h"
#include "gateway_client/GatewayAdminClient.h"
#include "installer/UpdateFiles.h"

#include <QDir>

#include <cerrno>
#include <memory>

namespace pylora::settings {

using gateway::GatewayAdminError;
using gateway::GatewayPowerStatus;

// --- The file

QByteArray HostPowerSettingsStore::encode(bool enabled)
{
    // Written by hand: the Gateway expects "version" before "enabled", and Qt's writer sorts keys.
    return QByteArrayLiteral("{\"version\":1,\"enabled\":") + (enabled ? "true" : "false") + '}';
}

std::optional<bool> HostPowerSettingsStore::load() const
{
    QByteArray bytes;
    try {
        // A missing file means no wish was saved yet and gives nullopt. Any other read error
        // propagates.
        bytes = installer::UpdateFiles::readRecord(filePath(), MaximumSize);
    } catch (const PosixError &error) {
        if (error.code() == ENOENT)
            return std::nullopt;
        throw;
    }
    return json::decodeRecord(bytes, [](const json::ObjectReader &reader) {
        // Any version other than 1 is reported as a corrupted record.
        if (reader.integer(QStringLiteral("version")) != 1)
            throw json::DecodingError(json::DecodingError::Kind::Corrupted, QStringLiteral("version"));
        return reader.boolean(QStringLiteral("enabled"));
    });
}

void HostPowerSettingsStore::save(bool enabled) const
{
    // The directory is secured before each write.
    installer::UpdateFiles::secureDirectory(directory);
    installer::UpdateFiles::writeRecord(filePath(), encode(enabled), QStringLiteral(".power-settings-"));
}

// --- The model

HostPowerModel::HostPowerModel(HostPowerSettingsStore store, int port, std::function<bool()> canManage, ReadStatus readStatus,
                               Timing timing, QObject *parent)
    : QObject(parent), m_store(std::move(store)), m_canManage(std::move(canManage)),
      m_readStatus(readStatus ? std::move(readStatus) : ReadStatus(&HostPowerModel::defaultReadStatus)), m_timing(timing), m_port(port)
{
}

HostPowerModel::~HostPowerModel()
{
    // The loops hold the model weakly; cancelling wakes their sleeps and aborts a read in
    // flight, so they end on the next turn of the event loop instead of lingering.
    m_pollingTask.cancel();
    m_applyTask.cancel();
}

QCoro::Task<GatewayPowerStatus> HostPowerModel::defaultReadStatus(int port, Cancellation token)
{
    // Each read builds a fresh client for the given port, and the client is freed when the
    // coroutine ends.
    auto client = std::make_unique<gateway::GatewayAdminClient>(gateway::GatewayAdminClient::loopbackUrl(port));
    co_return co_await client->fetchPowerStatus(std::move(token));
}

bool HostPowerModel::needsAttention() const
{
    // Attention is needed when the wish could not be loaded or saved, when the status could not be
    // read, or when the Gateway reports an error.
    return m_errorMessage || m_statusError || (m_status && m_status->error);
}

bool HostPowerModel::confirmedInEffect() const
{
    // Confirmed only when nothing needs attention and the wish, the Gateway's setting and its
    // active flag are all on.
    return !needsAttention() && m_isEnabled && m_status && m_status->enabled && m_status->active;
}

QString HostPowerModel::statusText() const
{
    // Checked in order: save or load error, read error, no report, setting differs from the wish,
    // reported error, then active. Example: wish on, report enabled but not active and without
    // error gives the in-progress text at the end.
    if (m_errorMessage)
        return QStringLiteral("设置未保存");
    if (m_statusError)
        return QStringLiteral("无法确认状态");
    if (!m_status)
        return m_isEnabled ? QStringLiteral("已开启 · 等待服务确认") : QStringLiteral("未启用");
    // A report that disagrees with the wish shows as still applying, ahead of any error it
    // carries.
    if (m_status->enabled != m_isEnabled)
        return QStringLiteral("正在应用设置…");
    if (m_status->error)
        return QStringLiteral("尚未生效");
    if (m_status->active)
        return m_isEnabled ? QStringLiteral("已生效") : QStringLiteral("正在关闭…");
    return m_isEnabled ? QStringLiteral("正在生效…") : QStringLiteral("已关闭");
}

QString HostPowerModel::detailText() const
{
    // Follows the same order as statusText, so the detail explains the status shown.
    if (m_errorMessage)
        return *m_errorMessage;
    if (m_statusError)
        return *m_statusError;
    if (m_status && m_status->error)
        return *m_status->error;
    if (!m_status && m_isEnabled)
        return QStringLiteral("服务运行后自动生效。");
    return QStringLiteral("允许锁屏和屏幕熄灭。");
}

ColorRole HostPowerModel::indicatorColor() const
{
    if (needsAttention())
        return ColorRole::Warning;
    if (m_status && m_status->active)
        return ColorRole::SuccessIndicator;
    return ColorRole::SecondaryText;
}

QString HostPowerModel::accessibleValue() const
{
    return (m_isEnabled ? QStringLiteral("已开启，") : QStringLiteral("已关闭，")) + statusText();
}

void HostPowerModel::loadSettings()
{
    try {
        const auto stored = m_store.load();
        // No file reads as off. A failed read keeps the previous wish and sets a message that asks
        // for the switch to be saved again.
        m_isEnabled = stored.value_or(false);
    } catch (const std::exception &error) {
        qCWarning(lcSettings).noquote() << "cannot read" << m_store.filePath() << "-" << error.what();
        m_errorMessage = QStringLiteral("无法读取保持唤醒设置，请重新保存开关。");
    }
    emit changed();
}

void HostPowerModel::setSleepPrevention(bool enabled)
{
    if (!m_canManage || !m_canManage()) {
        // The published wish stays; a switch that already moved must be told to move back.
        emit changed();
        return;
    }
    try {
        // If saving fails, the wish stays as it was, only the error shows and no apply loop
        // starts.
        m_store.save(enabled);
    } catch (const std::exception &error) {
        qCWarning(lcSettings).noquote() << "cannot write" << m_store.filePath() << "-" << error.what();
        m_errorMessage = QStringLiteral("无法保存保持唤醒设置，请重试。");
        emit changed();
        return;
    }
    // The new revision makes any read in flight drop its result, because that read reflects the
    // old wish.
    m_revision.renew();
    m_isEnabled = enabled;
    m_errorMessage.reset();
    m_statusError.reset();
    emit changed();
    // The earlier apply loop is cancelled before the handle is replaced.
    m_applyTask.cancel();
    QPointer self(this);
    const auto interval = m_timing.applyInterval;
    m_applyTask = TaskHandle<>::start([self, interval](Cancellation token) { return applyLoop(self, interval, std::move(token)); });
}

QCoro::Task<> HostPowerModel::refreshStatus(Cancellation token)
{
    // Without permission nothing is read and the state is untouched.
    if (!m_canManage || !m_canManage())
        co_return;
    // The wish is reloaded from disk before each read, and this emits changed as well.
    loadSettings();
    QPointer self(this);
    // A fresh revision here also outdates any other read still running, so only the newest read's
    // result is kept.
    const Revision::Token revision = m_revision.renew();
    std::optional<GatewayPowerStatus> status;
    std::optional<QString> statusError;
    bool failed = false;
    try {
        auto result = co_await m_readStatus(m_port, token);
        status = std::move(result);
    } catch (const GatewayAdminError &error) {
        failed = true;
        // Only server and invalid-response errors produce a message. Other admin errors just clear
        // the report.
        if (error.kind() == GatewayAdminError::Kind::server || error.kind() == GatewayAdminError::Kind::invalidResponse)
            statusError = QStringLiteral("无法确认防休眠状态，请检查或更新 Mac App。");
    } catch (const json::DecodingError &error) {
        // Shown as a missing report (the wish alone, no message), like an unreachable Gateway;
        // the log keeps the cause.
        failed = true;
        if (self)
            qCWarning(lcSettings).noquote() << "the Gateway's power status does not decode:" << error.description();
    } catch (const std::exception &) {
        failed = true;
    }
    // The result is dropped if the model is gone, a newer revision was taken, permission was lost
    // or the token was cancelled.
    if (!self || !m_revision.isCurrent(revision) || !m_canManage() || token.isCancelled())
        co_return;
    // A failed read clears the report, so statusText falls back to the text for the wish alone.
    if (failed)
        m_status.reset();
    else
        m_status = status;
    m_statusError = statusError;
    emit changed();
}

QCoro::Task<> HostPowerModel::applyLoop(QPointer<HostPowerModel> model, std::chrono::milliseconds interval, Cancellation token)
{
    // Reads until the report agrees with the wish: the setting matches and either the active flag
    // matches or the Gateway reports an error. Each read that disagrees is followed by a sleep,
    // and the loop stops after the sleep that follows the eighth read.
    for (int checks = 0;; ++checks) {
        if (!model || token.isCancelled())
            co_return;
        co_await model->refreshStatus(token);
        // A read that left no report ends the loop without retrying.
        if (!model || !model->m_status)
            co_return;
        const auto &status = *model->m_status;
        // Example: wish on, report enabled but inactive and without error means the loop sleeps
        // and reads again.
        if (status.enabled == model->m_isEnabled && (status.active == model->m_isEnabled || status.error))
            co_return;
        try {
            co_await sleepUntil(Deadline::after(interval), token);
        } catch (const CancelledError &) {
            co_return;
        }
        if (checks == 7)
            co_return;
    }
}

QCoro::Task<> HostPowerModel::pollLoop(QPointer<HostPowerModel> model, std::chrono::milliseconds interval, Cancellation token)
{
    // Reads once per interval until cancelled. Once the model is gone it only sleeps, and the
    // destructor's cancel ends it.
    while (!token.isCancelled()) {
        if (model)
            co_await model->refreshStatus(token);
        try {
            co_await sleepUntil(Deadline::after(interval), token);
        } catch (const CancelledError &) {
            co_return;
        }
    }
}

void HostPowerModel::startPolling()
{
    // A second start while a loop runs is ignored.
    if (m_pollingTask.isRunning())
        return;
    QPointer self(this);
    const auto interval = m_timing.pollInterval;
    m_pollingTask = TaskHandle<>::start([self, interval](Cancellation token) { return pollLoop(self, interval, std::move(token)); });
}

void HostPowerModel::stopPolling()
{
    // The revision drops a read in flight, and clearing the report leaves the page showing only
    // the wish.
    m_revision.renew();
    m_pollingTask.cancel();
    m_applyTask.cancel();
    m_status.reset();
    m_statusError.reset();
    emit changed();
}

QCoro::Task<> HostPowerModel::stopPollingAndWait()
{
    stopPolling();
    // The handles are moved out, so the wait does not depend on members that a later start could
    // replace.
    const auto polling = std::exchange(m_pollingTask, {});
    const auto applying = std::exchange(m_applyTask, {});
    co_await polling.wait();
    co_await applying.wait();
}

void HostPowerModel::setPort(int port)
{
    if (port == m_port)
        return;
    m_port = port;
    // A report from the old port no longer applies. Reads in flight are dropped and the apply loop
    // stops, while polling reads the new port on its next turn.
    m_revision.renew();
    m_status.reset();
    m_statusError.reset();
    m_applyTask.cancel();
    emit changed();
}

} // namespace pylora::settings
