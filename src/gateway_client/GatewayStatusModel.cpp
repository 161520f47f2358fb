/*
 * Checks the Gateway's health endpoint on loopback and publishes the outcome as Qt properties.
 * Each property has a change signal that fires only on a real change. refresh runs one check at a
 * time; pollLoop repeats it while polling, and waitUntilReady repeats it until the expected
 * version answers. A revision renewed on each port change and each stop marks checks in flight as
 * stale, so their results are dropped. gatewayStatusSummary turns state, health and service
 * registration into a headline.
 */
#include "GatewayStatusModel.h"

#include "LoopbackHttp.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>

#include <utility>

namespace pylora::gateway {

using namespace std::chrono_literals;

namespace {

// Caps each check inside waitUntilReady so time is left to retry: with a 10 s timeout, the first
// check gets 3 s, not 10 s.
constexpr auto waitCheckCap = 3s;

QString failureText()
{
    return QStringLiteral("无法连接本机 Gateway。");
}

} // namespace

GatewayStatusModel::GatewayStatusModel(int port, QObject *parent) : GatewayStatusModel(port, Options{}, parent) {}

GatewayStatusModel::GatewayStatusModel(int port, Options options, QObject *parent)
    : QObject(parent), m_options(options), m_network(detail::loopbackNetwork(options.network)), m_port(port)
{
}

GatewayStatusModel::~GatewayStatusModel()
{
    // Cancelling ends the poll loop, which would otherwise go on sleeping and skipping the
    // vanished model.
    m_polling.cancel();
}

QUrl GatewayStatusModel::baseUrl() const
{
    // Always loopback; the port is not checked here, and refresh skips ports outside 1 to 65535.
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
}

QString GatewayStatusModel::appServerSummary() const
{
    if (m_health && m_health->appServer == QLatin1String("ready"))
        return QStringLiteral("正常");
    if (m_health && m_health->appServer == QLatin1String("unavailable"))
        return QStringLiteral("不可用");
    return QStringLiteral("未知");
}

bool GatewayStatusModel::hasVersionMismatch() const
{
    // This and isExpectedVersion are both false without a reply, so neither is the other's
    // negation.
    return m_health && m_health->serverVersion != expectedGatewayVersion;
}

bool GatewayStatusModel::isExpectedVersion() const
{
    return m_health && m_health->serverVersion == expectedGatewayVersion;
}

void GatewayStatusModel::updatePort(int port)
{
    if (port == m_port)
        return;
    // Every field changes before any signal goes out: an observer that starts a check on one
    // of them must find the new port and revision, no check in flight and no old result.
    m_port = port;
    // Checks in flight hold the old revision, so their results will be dropped.
    m_portRevision.renew();
    const bool hadRefreshing = std::exchange(m_isRefreshing, false);
    const bool hadLatency = std::exchange(m_latencyMilliseconds, std::nullopt).has_value();
    const bool hadLastUpdated = std::exchange(m_lastUpdated, QDateTime()).isValid();
    const bool hadLastSuccess = std::exchange(m_lastSuccessAt, QDateTime()).isValid();
    const bool hadHealth = std::exchange(m_health, std::nullopt).has_value();
    const bool hadError = std::exchange(m_errorMessage, std::nullopt).has_value();
    const bool hadOtherState = std::exchange(m_state, State::checking) != State::checking;
    emit portChanged();
    if (hadRefreshing)
        emit isRefreshingChanged();
    if (hadLatency)
        emit latencyMillisecondsChanged();
    if (hadLastUpdated)
        emit lastUpdatedChanged();
    if (hadLastSuccess)
        emit lastSuccessAtChanged();
    if (hadHealth)
        emit healthChanged();
    if (hadError)
        emit errorMessageChanged();
    if (hadOtherState)
        emit stateChanged();
}

void GatewayStatusModel::startPolling()
{
    // Only one poll loop runs: a second call while the handle is valid does nothing.
    if (m_polling.isValid())
        return;
    QPointer<GatewayStatusModel> self(this);
    m_polling = TaskHandle<>::start([self, interval = m_options.pollInterval, timeout = m_options.pollTimeout](Cancellation token) {
        return pollLoop(self, interval, timeout, std::move(token));
    });
}

void GatewayStatusModel::stopPolling()
{
    m_polling.cancel();
    // Reset so that a later startPolling finds no valid handle and starts again.
    m_polling.reset();
    // A check in flight now holds a stale revision: its result is dropped and its finishRefresh
    // returns early. The flag is therefore cleared here.
    m_portRevision.renew();
    setIsRefreshing(false);
}

QCoro::Task<> GatewayStatusModel::pollLoop(QPointer<GatewayStatusModel> model, std::chrono::milliseconds interval,
                                           std::chrono::milliseconds timeout, Cancellation token)
{
    // Holds the model weakly: polling alone never keeps it alive. Each check starts one
    // interval after the previous one finished, so a slow Gateway stretches the period.
    while (!token.isCancelled()) {
        if (model)
            co_await model->refresh(timeout, token);
        try {
            // Cancellation is swallowed here; the loop condition then sees the cancelled token and
            // ends.
            co_await sleepUntil(Deadline::after(interval), token);
        } catch (const CancelledError &) {
        }
    }
}

QCoro::Task<bool> GatewayStatusModel::refresh(std::chrono::milliseconds timeout, Cancellation token)
{
    // One check at a time: a second caller gets false at once instead of waiting for the running
    // check.
    if (m_isRefreshing || token.isCancelled())
        co_return false;
    QPointer<GatewayStatusModel> self(this);
    setIsRefreshing(true);
    // Compared after the awaits to tell whether a port change or a stop happened meanwhile.
    const Revision::Token revision = m_portRevision.current();
    const auto started = BootClock::now();

    std::optional<GatewayHealth> health;
    // A port outside 1 to 65535, such as 0, sends nothing and falls through to offline with the
    // failure text.
    if (m_port > 0 && m_port <= 65535) {
        QNetworkRequest request(QUrl(baseUrl().toString() + QStringLiteral("/v1/health")));
        // The session's own limit: a Gateway silent this long fails the check whatever its timeout.
        request.setTransferTimeout(int(m_options.requestTimeout.count()));
        // Redirects are not followed, so a 3xx status fails the 200 check below.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        // A local copy of the shared manager keeps it alive for the reply even if the model is
        // destroyed during the await.
        const auto network = m_network;
        detail::ReplyPointer reply(network->get(request));
        bool cancelled = false;
        try {
            co_await detail::awaitReplyWithin(reply.get(), timeout, token);
        } catch (const CancelledError &) {
            cancelled = true;
        }
        // Only a 200 without a transport error counts. A body that fails to decode is swallowed
        // and leaves health empty, which ends as offline.
        if (!cancelled && detail::httpStatus(reply.get()) == 200 && !detail::failedInTransport(reply.get())) {
            try {
                health = json::decodeRecord(reply->readAll(), &GatewayHealth::decode);
            } catch (const Error &) {
            }
        }
    }

    // The model may have been destroyed during the await; no member may be touched then.
    if (!self)
        co_return false;
    // A stale or cancelled check publishes nothing; it only clears the refreshing flag if its
    // revision is still current.
    if (!m_portRevision.isCurrent(revision) || token.isCancelled()) {
        finishRefresh(revision, token);
        co_return false;
    }
    if (health) {
        // A decoded reply is ready only when status is ok and appServer is ready. For example,
        // status ok with appServer unavailable gives degraded.
        const bool ready = health->status == QLatin1String("ok") && health->appServer == QLatin1String("ready");
        setHealth(std::move(health));
        setLastSuccessAt(QDateTime::currentDateTimeUtc());
        // Measured from before the request, so decoding time counts too.
        setLatency(int(std::chrono::duration_cast<std::chrono::milliseconds>(BootClock::now() - started).count()));
        setErrorMessage(std::nullopt);
        // State changes last, so observers of stateChanged already find the new health, time,
        // latency and cleared error.
        setState(ready ? State::ready : State::degraded);
        finishRefresh(revision, token);
        co_return true;
    }
    // A failed check clears health and latency but keeps lastSuccessAt, so the last good time
    // stays visible.
    setHealth(std::nullopt);
    setLatency(std::nullopt);
    setState(State::offline);
    setErrorMessage(failureText());
    finishRefresh(revision, token);
    co_return false;
}

void GatewayStatusModel::finishRefresh(quint64 revision, const Cancellation &token)
{
    // A changed revision means a port change or a stop already cleared the flag for the new one.
    if (!m_portRevision.isCurrent(revision))
        return;
    setIsRefreshing(false);
    // A cancelled check that is still current clears the flag but leaves lastUpdated as it was.
    if (!token.isCancelled())
        setLastUpdated(QDateTime::currentDateTimeUtc());
}

QCoro::Task<bool> GatewayStatusModel::waitUntilReady(std::chrono::milliseconds timeout, std::chrono::milliseconds interval,
                                                     Cancellation token)
{
    QPointer<GatewayStatusModel> self(this);
    // One deadline covers every attempt; each check and each sleep is trimmed to what remains.
    const Deadline deadline = Deadline::after(timeout);
    if (token.isCancelled())
        co_return false;
    for (;;) {
        auto remaining = deadline.remaining();
        if (remaining <= 0ms)
            co_return false;
        // May return false at once while the poll loop's check is running; the loop then sleeps
        // and tries again.
        const bool succeeded = co_await refresh(std::min<std::chrono::milliseconds>(remaining, waitCheckCap), token);
        if (!self)
            co_return false;
        // A reply with another serverVersion counts as not ready yet, so the wait goes on.
        if (succeeded && isExpectedVersion())
            co_return true;
        remaining = deadline.remaining();
        if (remaining <= 0ms)
            co_return false;
        try {
            co_await sleepUntil(Deadline::after(std::min(remaining, interval)), token);
        } catch (const CancelledError &) {
            // Cancellation becomes false here, so this coroutine never throws it.
            co_return false;
        }
        if (!self || token.isCancelled())
            co_return false;
    }
}

void GatewayStatusModel::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged();
}

void GatewayStatusModel::setHealth(std::optional<GatewayHealth> health)
{
    if (m_health == health)
        return;
    m_health = std::move(health);
    emit healthChanged();
}

void GatewayStatusModel::setErrorMessage(std::optional<QString> message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = std::move(message);
    emit errorMessageChanged();
}

void GatewayStatusModel::setLastUpdated(QDateTime time)
{
    // Validity is compared too, so a change between absent (invalid) and a set time always emits.
    if (m_lastUpdated == time && m_lastUpdated.isValid() == time.isValid())
        return;
    m_lastUpdated = std::move(time);
    emit lastUpdatedChanged();
}

void GatewayStatusModel::setLastSuccessAt(QDateTime time)
{
    if (m_lastSuccessAt == time && m_lastSuccessAt.isValid() == time.isValid())
        return;
    m_lastSuccessAt = std::move(time);
    emit lastSuccessAtChanged();
}

void GatewayStatusModel::setIsRefreshing(bool refreshing)
{
    if (m_isRefreshing == refreshing)
        return;
    m_isRefreshing = refreshing;
    emit isRefreshingChanged();
}

void GatewayStatusModel::setLatency(std::optional<int> latency)
{
    if (m_latencyMilliseconds == latency)
        return;
    m_latencyMilliseconds = latency;
    emit latencyMillisecondsChanged();
}

std::optional<GatewayStatusSummary> gatewayStatusSummary(const GatewayStatusModel &status, platform::GatewayServiceStatus service,
                                                         bool desiredRunning)
{
    return gatewayStatusSummary(status.state(), status.health(), service, desiredRunning);
}

std::optional<GatewayStatusSummary> gatewayStatusSummary(GatewayStatusModel::State state,
                                                         const std::optional<GatewayHealth> &health,
                                                         platform::GatewayServiceStatus service, bool desiredRunning)
{
    auto summary = [](const char *title, const char *detail) {
        return std::optional(GatewayStatusSummary{QString::fromUtf8(title), QString::fromUtf8(detail)});
    };
    // The order decides precedence: registration problems first, then an unreachable Gateway, then
    // what the reply says, with relay issues last.
    if (service == platform::GatewayServiceStatus::NotFound)
        return summary("后台服务注册异常", "请在概览检查服务状态和诊断。");
    if (service == platform::GatewayServiceStatus::RequiresApproval)
        return summary("等待系统授权", "请用 systemctl --user 启用 Pylora 后台服务。");
    // NotRegistered is reported only when no reply arrived; with a reply, the checks below take
    // over.
    if (service == platform::GatewayServiceStatus::NotRegistered && !health) {
        if (desiredRunning)
            return summary("后台服务尚未启用", "请在概览启用后台服务。");
        return summary("后台服务已停用", "启用后 iPhone 才能连接这台 Mac。");
    }
    if (state == GatewayStatusModel::State::offline)
        return summary("本机 Gateway 无法连接", "最近一次检查未能连接本机服务；具体原因待核对。");
    // No reply and not offline, as while still checking: nothing to report.
    if (!health)
        return std::nullopt;
    if (health->appServer == QLatin1String("unavailable"))
        return summary("Codex 尚未就绪", "Gateway 可连接；请查看 Codex 校验结果和诊断。");
    if (health->serverVersion != expectedGatewayVersion)
        return summary("Gateway 版本不匹配", "请在概览核对当前服务版本后升级。");
    // A missing relay record counts as unrecognised. Relay problems are reported only once the
    // local Gateway and its version are fine.
    switch (health->relay ? health->relay->state : RelayState::unrecognised) {
    case RelayState::authenticationFailed:
        return summary("本机可用，远程登记需处理", "局域网连接仍可使用；请检查 Relay 登记与凭据。");
    case RelayState::protocolMismatch:
        return summary("本机可用，远程版本不兼容", "局域网连接仍可使用；请检查 Relay 与 Gateway 版本。");
    case RelayState::identityError:
        return summary("本机可用，远程身份需处理", "局域网连接仍可使用；请检查 Relay 登记信息。");
    case RelayState::backoff:
        return summary("本机可用，远程连接正在重试", "局域网连接仍可使用；请检查远程网络与 Relay 状态。");
    case RelayState::online:
    case RelayState::connecting:
    case RelayState::disabled:
    case RelayState::unrecognised:
        break;
    }
    return std::nullopt;
}

} // namespace pylora::gateway
