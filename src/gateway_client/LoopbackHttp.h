#pragma once

#include "common/Cancellation.h"

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <chrono>
#include <memory>
#include <optional>

// What the admin client and the health poller share about talking to the Gateway on loopback.
namespace pylora::gateway::detail {

// A manager that keeps nothing on disk and never goes through a proxy. A given manager is
// borrowed (it must outlive the requests) and is switched to no proxy, as it serves loopback only.
std::shared_ptr<QNetworkAccessManager> loopbackNetwork(QNetworkAccessManager *given = nullptr);

// Deletes at once: a coroutine waiting through awaitReply resumes from a queued call, never
// inside one of the reply's signals, so the reply is not in use when its owner drops it.
struct ReplyDeleter {
    void operator()(QNetworkReply *reply) const { delete reply; }
};
using ReplyPointer = std::unique_ptr<QNetworkReply, ReplyDeleter>;

// Marks a reply aborted by its owner (not by a time-out).
inline constexpr char cancelledProperty[] = "pyloraCancelled";
// Marks a reply aborted by awaitReplyWithin's limits. Qt gives both kinds of abort the same
// error code, so only the mark tells a time-out from a cancellation.
inline constexpr char timedOutProperty[] = "pyloraTimedOut";

// Waits for the reply; aborts it (marked timedOutProperty) when `limit` passes first, or when
// nothing is sent or received for `idleLimit`. Throws CancelledError when the token is cancelled.
QCoro::Task<> awaitReplyWithin(QNetworkReply *reply, std::optional<std::chrono::milliseconds> limit, Cancellation token,
                               std::optional<std::chrono::milliseconds> idleLimit = std::nullopt);

// The HTTP status, or nothing when no HTTP response arrived.
std::optional<int> httpStatus(const QNetworkReply *reply);

// Whether the exchange itself broke (connection, time-out, abort), as opposed to an HTTP error
// status, which Qt reports with codes outside the network layer's range.
bool failedInTransport(const QNetworkReply *reply);

// Whether a finished reply holds less body than its Content-Length announced: the connection
// closed mid-body, which Qt sometimes reports as a complete reply. Qt drops the length of a body
// it unpacks, so such a body is never judged short; a request that asks for "identity" has its
// body checked whatever the server would have packed. `received` counts the body already read
// out of the reply.
bool endedShort(const QNetworkReply *reply, qint64 received = 0);

} // namespace pylora::gateway::detail
