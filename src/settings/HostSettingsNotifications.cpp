// Push notifications and the four default readers of Gateway state.
#include "HostSettingsModel.h"
#include "HostSettingsOperationScope.h"

#include "common/Failure.h"
#include "lifecycle/GatewayLifecycleModel.h"

#include <memory>

namespace pylora::settings {

using gateway::GatewayAdminClient;
using Kind = SettingsNotice::Kind;

namespace {

// A new client for the one request, dropped afterwards: nothing is shared between calls.
std::unique_ptr<GatewayAdminClient> clientFor(int port)
{
    // The client is owned by the calling coroutine's frame, so it stays alive across the co_await
    // and is destroyed when the reader returns or throws.
    return std::make_unique<GatewayAdminClient>(GatewayAdminClient::loopbackUrl(port));
}

struct SessionActivity {
    bool running = false;
};

// A session counts as running when its status is "running" or when it has an activeTurnId key at
// all, so {"status":"idle","activeTurnId":"t1"} is running.
SessionActivity decodeSession(const json::ObjectReader &reader)
{
    return {reader.string(QStringLiteral("status")) == QLatin1String("running") || reader.has(QStringLiteral("activeTurnId"))};
}

} // namespace

// Reads result.sessions, appends result.retainedSessions when present (absent counts as empty) and
// answers true if any entry is running; sessions [idle] with retainedSessions [running] gives
// true.
bool HostSettingsModel::sessionListHasRunningTask(const QByteArray &reply)
{
    return json::decodeRecord(reply, [](const json::ObjectReader &envelope) {
        return envelope.record(QStringLiteral("result"), [](const json::ObjectReader &list) {
            auto sessions = list.list(QStringLiteral("sessions"), decodeSession);
            sessions += list.optionalList(QStringLiteral("retainedSessions"), decodeSession).value_or(QList<SessionActivity>());
            return std::any_of(sessions.begin(), sessions.end(), [](const SessionActivity &session) { return session.running; });
        });
    });
}

QCoro::Task<bool> HostSettingsModel::defaultHasRunningSessions(int port)
{
    auto client = clientFor(port);
    const QMap<QString, QString> params;
    // An empty map sends session.list without parameters; client errors propagate to the caller
    // uncaught.
    const QByteArray reply = co_await client->sendSessionCommand(QStringLiteral("session.list"), params);
    co_return sessionListHasRunningTask(reply);
}

QCoro::Task<gateway::GatewayNotificationStatus> HostSettingsModel::defaultReadNotificationStatus(int port)
{
    auto client = clientFor(port);
    co_return co_await client->fetchNotificationStatus();
}

QCoro::Task<gateway::GatewayCodexAPIStatus> HostSettingsModel::defaultReadCodexAPIStatus(int port)
{
    auto client = clientFor(port);
    co_return co_await client->fetchCodexAPIStatus();
}

QCoro::Task<gateway::GatewayGenerationAPIStatus> HostSettingsModel::defaultReadGenerationAPIStatus(int port)
{
    auto client = clientFor(port);
    co_return co_await client->fetchGenerationAPIStatus();
}

QCoro::Task<gateway::GatewayNotificationStatus> HostSettingsModel::defaultSendNotificationCommand(int port,
                                                                                                  GatewayAdminClient::NotificationAction action)
{
    auto client = clientFor(port);
    co_return co_await client->postNotificationAction(std::move(action));
}

QCoro::Task<> HostSettingsModel::loadNotifications(Cancellation token)
{
    // A closed gate, or a token cancelled before the start, leaves the loading flag and notices
    // untouched.
    if (!gateOpen() || token.isCancelled())
        co_return;
    QPointer self(this);
    // Renewing invalidates any earlier read's token, so only the newest read may publish; a
    // superseded read leaves isLoadingNotifications for the newer one to clear.
    const Revision::Token revision = m_reads.notificationRevision.renew();
    const int port = m_baselines.network.port;
    m_reads.isLoadingNotifications = true;
    // Published before the await so the page shows loading while the read is pending.
    notify(reads);
    std::optional<gateway::GatewayNotificationStatus> status;
    std::optional<QString> failure; // why the read failed, for the log; none when cancelled
    bool failed = false;
    try {
        auto result = co_await m_setup.readNotificationStatus(port);
        status = std::move(result);
    } catch (const std::exception &error) {
        failed = true;
        // A cancellation leaves failure empty, which means no log, no notice, and the old status
        // stays.
        if (!isCancellation(std::current_exception()))
            failure = QString::fromUtf8(error.what());
    }
    // The model may be deleted during the await; self and the revision check stop a late result
    // from touching freed or newer state.
    if (!self || !m_reads.notificationRevision.isCurrent(revision))
        co_return;
    const auto noticeBefore = m_notices.notification;
    const QString originBefore = m_drafts.notificationOrigin;
    // A reply for a port that is no longer the baseline, or one arriving after cancellation, is
    // dropped, but loading still ends below.
    if (m_baselines.network.port == port && !token.isCancelled()) {
        if (!failed && status) {
            m_reads.notificationStatus = status;
            // The Gateway's origin overwrites the draft only when the status carries one.
            if (status->origin)
                m_drafts.notificationOrigin = *status->origin;
            m_notices.notification.reset();
        } else if (failure) {
            qCInfo(lcSettings).noquote() << "notification status read failed:" << *failure;
            m_notices.notification = SettingsNotice{Kind::warning, QStringLiteral("暂未读取通知配置"), QStringLiteral("请先启动 Gateway，再重试。")};
        }
    }
    m_reads.isLoadingNotifications = false;
    // Only groups that actually changed are signalled: the same origin and notice give
    // notify(reads) alone.
    notify(reads | (m_drafts.notificationOrigin == originBefore ? 0u : unsigned(drafts))
           | (m_notices.notification == noticeBefore ? 0u : unsigned(notices)));
}

QCoro::Task<> HostSettingsModel::sendNotificationCommand(QString action, std::optional<bool> enabled)
{
    // Refuses while a status read is loading, so the command's result and the read's cannot race
    // for notificationStatus.
    if (!gateOpen() || m_reads.isLoadingNotifications)
        co_return;
    QPointer self(this);
    // Marks the notifications operation for the rest of the body, which closes the gate for other
    // operations.
    OperationScope scope(this, Operation::notifications);
    GatewayAdminClient::NotificationAction request;
    request.action = action;
    if (action == QLatin1String("enroll")) {
        request.origin = m_drafts.notificationOrigin.trimmed();
        request.code = m_drafts.notificationEnrollmentCode.trimmed();
    }
    request.enabled = enabled;
    std::optional<gateway::GatewayNotificationStatus> status;
    try {
        auto result = co_await m_setup.sendNotificationCommand(m_baselines.network.port, std::move(request));
        status = std::move(result);
    } catch (const std::exception &error) {
        if (self)
            qCInfo(lcSettings).noquote() << "notification command" << action << "failed:" << error.what();
    }
    if (!self)
        co_return;
    // An empty status means the closure threw; every error gives the same failure notice and keeps
    // the drafts for a retry.
    if (!status) {
        setNotice(m_notices.notification, SettingsNotice{Kind::failure, QStringLiteral("通知配置尚未同步"),
                                                       QStringLiteral("请检查 HTTPS 地址、登记码和网络。失败后重试原操作。")});
        co_return;
    }
    m_reads.notificationStatus = status;
    // A successful enrollment clears the code draft so it is not sent again.
    if (action == QLatin1String("enroll"))
        m_drafts.notificationEnrollmentCode.clear();
    setNotice(m_notices.notification, SettingsNotice{Kind::success, QStringLiteral("通知配置已保存"),
                                                   QStringLiteral("在 iPhone 的设置中开启提醒并发送测试通知。APNs 接受请求不代表手机已展示。")},
              drafts | reads);
}

} // namespace pylora::settings
