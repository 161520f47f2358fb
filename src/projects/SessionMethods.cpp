/*
 * Builds the parameter maps for the gateway's session commands. Each command goes, with the
 * decoder for its reply, to the admin client's sessionCommand, which returns the coroutine task.
 * List calls take an optional cursor for further pages. Change and archive send the mutation's own
 * parameters plus the caller's idempotency key, and are split so each can name its own reply type.
 */
#include "SessionMethods.h"

namespace pylora::projects::sessionMethods {

namespace {

// An empty project id is left out, so the gateway lists every project; the cursor is sent only
// when one is given.
QMap<QString, QString> listParams(const QString &projectId, const std::optional<QString> &cursor)
{
    QMap<QString, QString> params;
    if (!projectId.isEmpty())
        params.insert(QStringLiteral("projectId"), projectId);
    if (cursor)
        params.insert(QStringLiteral("cursor"), *cursor);
    return params;
}

} // namespace

QMap<QString, QString> mutationParams(const SessionMutation &mutation, const QString &idempotencyKey)
{
    // Inserted after the mutation's own parameters; no mutation case uses this name, so nothing is
    // overwritten.
    auto params = mutation.params();
    params.insert(QStringLiteral("idempotencyKey"), idempotencyKey);
    return params;
}

QCoro::Task<ManagedSessionList> list(gateway::GatewayAdminClient &client, QString projectId, std::optional<QString> cursor,
                                     Cancellation token)
{
    return client.sessionCommand(QStringLiteral("session.list"), listParams(projectId, cursor), &ManagedSessionList::decode,
                                 std::move(token));
}

QCoro::Task<ArchivedSessionList> archivedList(gateway::GatewayAdminClient &client, QString projectId,
                                              std::optional<QString> cursor, Cancellation token)
{
    // An archived list is always one project's; the caller never asks without one.
    auto params = listParams(projectId, cursor);
    // Put back unconditionally because listParams drops an empty id, so the parameter is sent even
    // as an empty text.
    params.insert(QStringLiteral("projectId"), projectId);
    return client.sessionCommand(QStringLiteral("session.archived.list"), std::move(params), &ArchivedSessionList::decode,
                                 std::move(token));
}

QCoro::Task<ManagedSessionResult> change(gateway::GatewayAdminClient &client, SessionMutation mutation,
                                         QString idempotencyKey, Cancellation token)
{
    // Archive replies with a different record, so it must go through archive(); the assertion only
    // fires in debug builds.
    Q_ASSERT(!std::holds_alternative<SessionMutation::Archive>(mutation.value));
    return client.sessionCommand(mutation.method(), mutationParams(mutation, idempotencyKey), &ManagedSessionResult::decode,
                                 std::move(token));
}

QCoro::Task<SessionArchiveResult> archive(gateway::GatewayAdminClient &client, SessionMutation mutation,
                                          QString idempotencyKey, Cancellation token)
{
    Q_ASSERT(std::holds_alternative<SessionMutation::Archive>(mutation.value));
    return client.sessionCommand(mutation.method(), mutationParams(mutation, idempotencyKey), &SessionArchiveResult::decode,
                                 std::move(token));
}

} // namespace pylora::projects::sessionMethods
