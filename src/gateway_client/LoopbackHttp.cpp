#include "LoopbackHttp.h"

#include "common/Async.h"

#include <QNetworkProxy>
#include <QTimer>

namespace pylora::gateway::detail {

std::shared_ptr<QNetworkAccessManager> loopbackNetwork(QNetworkAccessManager *given)
{
    std::shared_ptr<QNetworkAccessManager> network;
    if (given)
        network = std::shared_ptr<QNetworkAccessManager>(given, [](QNetworkAccessManager *) {});
    else
        network = std::make_shared<QNetworkAccessManager>();
    network->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    return network;
}

namespace {

void timeOut(QNetworkReply *reply)
{
    // A reply that finished meanwhile waits only for its owner to resume: it did not time out.
    if (reply->isFinished())
        return;
    reply->setProperty(timedOutProperty, true);
    reply->abort();
}

} // namespace

QCoro::Task<> awaitReplyWithin(QNetworkReply *reply, std::optional<std::chrono::milliseconds> limit, Cancellation token,
                               std::optional<std::chrono::milliseconds> idleLimit)
{
    if (limit)
        QTimer::singleShot(*limit, reply, [reply] { timeOut(reply); });
    // In place of the request's own transfer time-out, which Qt restarts through queued calls
    // several times per request; this one restarts directly.
    QTimer idle;
    if (idleLimit) {
        idle.setSingleShot(true);
        idle.setInterval(*idleLimit);
        QObject::connect(&idle, &QTimer::timeout, reply, [reply] { timeOut(reply); });
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &idle, qOverload<>(&QTimer::start));
        QObject::connect(reply, &QNetworkReply::downloadProgress, &idle, qOverload<>(&QTimer::start));
        QObject::connect(reply, &QNetworkReply::uploadProgress, &idle, qOverload<>(&QTimer::start));
        idle.start();
    }
    co_await awaitReply(reply, token);
}

std::optional<int> httpStatus(const QNetworkReply *reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return std::nullopt;
    return status.toInt();
}

bool failedInTransport(const QNetworkReply *reply)
{
    const auto error = reply->error();
    return error > QNetworkReply::NoError && error <= QNetworkReply::UnknownNetworkError;
}

bool endedShort(const QNetworkReply *reply, qint64 received)
{
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (!length.isValid())
        return false;
    // These carry no body whatever length they name.
    const auto status = httpStatus(reply);
    if (status == 204 || status == 304)
        return false;
    return received + reply->bytesAvailable() < length.toLongLong();
}

} // namespace pylora::gateway::detail
