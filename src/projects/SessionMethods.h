#pragma once

#include "SessionRecords.h"
#include "common/Cancellation.h"
#include "gateway_client/GatewayAdminClient.h"

#include <QCoroTask>

#include <optional>

// The six session methods, each one session command of the admin client.
namespace pylora::projects::sessionMethods {

// "session.list": all projects when `projectId` is empty; `cursor` only for a further page.
QCoro::Task<ManagedSessionList> list(gateway::GatewayAdminClient &client, QString projectId,
                                     std::optional<QString> cursor = std::nullopt, Cancellation token = {});
// "session.archived.list": always for one project.
QCoro::Task<ArchivedSessionList> archivedList(gateway::GatewayAdminClient &client, QString projectId,
                                              std::optional<QString> cursor = std::nullopt, Cancellation token = {});
// "session.create", "session.rename" and "session.unarchive" (the mutation's case decides).
QCoro::Task<ManagedSessionResult> change(gateway::GatewayAdminClient &client, SessionMutation mutation,
                                         QString idempotencyKey, Cancellation token = {});
// "session.archive".
QCoro::Task<SessionArchiveResult> archive(gateway::GatewayAdminClient &client, SessionMutation mutation,
                                          QString idempotencyKey, Cancellation token = {});

// The parameters of a mutation as sent: its own plus "idempotencyKey".
QMap<QString, QString> mutationParams(const SessionMutation &mutation, const QString &idempotencyKey);

} // namespace pylora::projects::sessionMethods
