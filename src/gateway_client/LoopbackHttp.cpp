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

QCoro::Task<> awaitReplyWithin(QNetworkReply *reply, std::optional<std::chrono::milliseconds> limit, Cancellation token)
{
    if (limit)
        QTimer::singleShot(*limit, reply, [reply] { reply->abort(); });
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

} // namespace pylora::gateway::detail
