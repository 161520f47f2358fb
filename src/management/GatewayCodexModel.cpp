/*
 * Runs the Codex management operations against the Gateway's admin client and keeps what the pages
 * show: a pane text per read, a notice per operation, read times and feedback memory. Each public
 * operation goes through run, which lets one operation be active, remembers the client it started
 * with and clears that operation's old notice; bodies send through request, which checks the token
 * and that the remembered client is still current before and after each await. A port change
 * replaces the client, so work still running ends in a silent CancelledError instead of publishing
 * results of the old port.
 */
#include "GatewayCodexModel.h"

#include "Attempt.h"
#include "gateway_client/JsonText.h"

#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcCodex, "pylora.management.codex", QtInfoMsg)

namespace pylora::management {

namespace {

// `key` is the Latin-1 name used by codexOperationKey and codexOperationFromKey; `title` is the
// UTF-8 text put in front of failure notices.
struct OperationNames {
    const char *key;
    const char *title;
};

// In the order of CodexOperation.
const OperationNames operationNames[codexOperationCount] = {
    {"capabilities", "读取能力"},
    {"catalog", "读取 Catalog"},
    {"configuration", "读取配置"},
    {"writeConfiguration", "写入配置"},
    {"requirements", "读取组织要求"},
    {"experimentalFeature", "应用实验特性"},
    {"reloadMcp", "重新加载 MCP"},
    {"events", "读取管理通知"},
    {"detectMigration", "检测迁移"},
    {"importMigration", "导入迁移"},
    {"migrationHistory", "读取导入历史"},
    {"feedback", "发送反馈"},
};

// Both sendCodexFeedback and isSameReport trim through here, so a reason that differs only in
// outer white space counts as the same report.
QString trimmed(const QString &text)
{
    // QString::trimmed drops Unicode white space and line breaks at both ends.
    return text.trimmed();
}

// Gives request the value type of the task a send returns; only QCoro::Task has a specialization,
// so a send returning anything else does not compile.
template <typename T>
struct TaskValue;
template <typename T>
struct TaskValue<QCoro::Task<T>> {
    using type = T;
};

// Maps each read operation to its client call; writeConfiguration shares the configuration fetch.
// The callers in this file pass only the mapped operations.
QCoro::Task<QString> readRequest(gateway::GatewayAdminClient &client, CodexOperation operation, Cancellation token)
{
    switch (operation) {
    case CodexOperation::capabilities:
        return client.fetchCodexCapabilities(std::move(token));
    case CodexOperation::configuration:
    case CodexOperation::writeConfiguration:
        return client.fetchCodexConfig(std::move(token));
    case CodexOperation::requirements:
        return client.fetchCodexRequirements(std::move(token));
    case CodexOperation::events:
        return client.fetchCodexEvents(std::move(token));
    case CodexOperation::migrationHistory:
        return client.fetchExternalAgentHistory(std::move(token));
    default:
        break;
    }
    Q_UNREACHABLE();
    // Gives the function a return on every path; no caller here reaches it.
    return client.fetchCodexCapabilities(std::move(token));
}

// True when the report went out but no answer came before the time-out.
QCoro::Task<bool> postFeedback(gateway::GatewayAdminClient &client, QString classification, QString reason, bool includeLogs,
                               Cancellation token)
{
    try {
        co_await client.postCodexFeedback(std::move(classification), std::move(reason), includeLogs, std::move(token));
    } catch (const gateway::GatewayTransportError &error) {
        // Only a time-out is turned into a result; other transport errors and every other error
        // still propagate and become a failure notice in run.
        if (!error.isTimeout())
            throw;
        co_return true;
    }
    co_return false;
}

// The task of an operation that is refused before it runs.
QCoro::Task<> refused()
{
    // An already finished task: the caller awaits it like a run that did nothing, with no active
    // operation, notice or read time changed.
    co_return;
}

} // namespace

QString codexOperationTitle(CodexOperation operation)
{
    // Indexes by the enum's value, so the operation must lie within codexOperationCount.
    return QString::fromUtf8(operationNames[int(operation)].title);
}

QString codexOperationKey(CodexOperation operation)
{
    return QString::fromLatin1(operationNames[int(operation)].key);
}

std::optional<CodexOperation> codexOperationFromKey(const QString &key)
{
    // Linear scan of the table; an unknown key gives nullopt.
    for (int i = 0; i < codexOperationCount; ++i)
        if (key == QLatin1String(operationNames[i].key))
            return CodexOperation(i);
    return std::nullopt;
}

GatewayCodexModel::GatewayCodexModel(int port, GatewayCodexModelSetup setup, QObject *parent)
    : QObject(parent), m_setup(std::move(setup))
{
    // A default that always allows, so isCodexClientCurrent can call canManage without testing it
    // for emptiness.
    if (!m_setup.canManage)
        m_setup.canManage = [] { return true; };
    m_client = makeClient(port);
}

GatewayCodexModel::~GatewayCodexModel() = default;

GatewayCodexModel::ClientPointer GatewayCodexModel::makeClient(int port) const
{
    auto options = m_setup.clientOptions;
    // The setup's canSend replaces the one in clientOptions only when it is set.
    if (m_setup.canSend)
        options.canSend = m_setup.canSend;
    // Shared: a running operation keeps the client it started with alive, so its identity
    // check can never match a new client at the same address.
    return std::make_shared<gateway::GatewayAdminClient>(gateway::GatewayAdminClient::loopbackUrl(port), std::move(options));
}

std::optional<CodexOperationNotice> GatewayCodexModel::notice(CodexOperation operation) const
{
    const auto found = m_notices.constFind(operation);
    if (found == m_notices.cend())
        return std::nullopt;
    return *found;
}

// The new client makes m_codexClient of any running operation differ from m_client, so its next
// check throws CancelledError and run publishes nothing. m_active is not reset: that operation
// stays active until it ends, and panes, notices and feedback memory start empty for the new port,
// so the same feedback may be sent again.
void GatewayCodexModel::updatePort(int port)
{
    m_client = makeClient(port);
    // Every field first, then the signals: an observer sees the state of the new port whole.
    m_notices.clear();
    m_readAt.clear();
    m_panes = CodexPanes{};
    m_lastFeedback.reset();
    m_unconfirmedFeedback.reset();
    emit noticesChanged();
    emit readTimesChanged();
    emit panesChanged();
    emit lastFeedbackChanged();
}

void GatewayCodexModel::cancelAllRequests()
{
    // Reaches only the current client; a request still running on a replaced client is not
    // cancelled here, but its result is dropped by the identity check.
    m_client->cancelAllRequests();
}

bool GatewayCodexModel::isCodexClientCurrent() const
{
    // True only while an operation runs (m_codexClient is set only by run), its client is the very
    // object now current, not just one at the same address, and canManage still allows management.
    return m_codexClient && m_codexClient == m_client && m_setup.canManage();
}

// Explicit cancellation throws whatever throwIfCancelled throws; a stale client or lost permission
// throws CancelledError, which run swallows without a notice.
void GatewayCodexModel::check(const Cancellation &token) const
{
    token.throwIfCancelled();
    if (!isCodexClientCurrent())
        throw CancelledError();
}

void GatewayCodexModel::setActive(std::optional<CodexOperation> operation)
{
    // Emits only on a real change, so clearing an already idle model sends nothing.
    if (m_active == operation)
        return;
    m_active = operation;
    emit activeOperationChanged();
}

void GatewayCodexModel::setNotice(CodexOperation operation, CodexOperationNotice notice)
{
    m_notices.insert(operation, std::move(notice));
    emit noticesChanged();
}

void GatewayCodexModel::removeNotice(CodexOperation operation)
{
    // Emits only when there was a notice to remove.
    if (m_notices.remove(operation))
        emit noticesChanged();
}

void GatewayCodexModel::setReadAt(CodexOperation operation)
{
    // Local time of the moment the read finished.
    m_readAt.insert(operation, QDateTime::currentDateTime());
    emit readTimesChanged();
}

QCoro::Task<> GatewayCodexModel::run(CodexOperation operation, Body body, Cancellation token)
{
    // Tested and set in one turn of the event loop: two operations started together cannot
    // both pass.
    if (m_active || token.isCancelled())
        co_return;
    // The model can be destroyed while the body is suspended; after the await nothing may touch
    // members unless this still points to it.
    QPointer self(this);
    // Remembers the client this run belongs to; request and isCodexClientCurrent compare against
    // it.
    m_codexClient = m_client;
    setActive(operation);
    // Clears the operation's previous notice so an old failure or warning does not stay beside the
    // new attempt.
    removeNotice(operation);

    // attempt keeps the exception instead of propagating it, so the clean-up below runs after a
    // failing body too.
    const std::exception_ptr failure = (co_await attempt(body(token))).failure;
    if (!self)
        co_return;
    if (failure) {
        // Identity only, without canManage: a failure of a run whose client was replaced is not
        // shown.
        const bool sameClient = m_codexClient && m_codexClient == m_client;
        try {
            std::rethrow_exception(failure);
        } catch (const CancelledError &) {
        } catch (const Error &error) {
            // A failure is published only for the same client and an uncancelled token; a
            // cancelled or stale run ends quietly.
            if (sameClient && !token.isCancelled()) {
                qCInfo(lcCodex) << codexOperationKey(operation) << "failed:" << error.description();
                setNotice(operation, {CodexOperationNotice::Kind::failure, codexOperationTitle(operation) + QStringLiteral("失败"),
                                      error.description()});
            }
        } catch (const std::exception &error) {
            // Logged even when stale, but published under the same condition as an Error.
            qCWarning(lcCodex) << codexOperationKey(operation) << "failed unexpectedly:" << error.what();
            if (sameClient && !token.isCancelled())
                setNotice(operation, {CodexOperationNotice::Kind::failure, codexOperationTitle(operation) + QStringLiteral("失败"),
                                      QString::fromUtf8(error.what())});
        }
    }
    // Clears the active operation and the remembered client, so the next run can start and
    // isCodexClientCurrent turns false.
    setActive(std::nullopt);
    m_codexClient.reset();
}

// --- Reads

template <typename Send>
auto GatewayCodexModel::request(Send send, Cancellation token)
    -> std::invoke_result_t<Send &, gateway::GatewayAdminClient &, Cancellation>
{
    using Value = typename TaskValue<std::invoke_result_t<Send &, gateway::GatewayAdminClient &, Cancellation>>::type;
    // Usable only inside a body started by run, since check needs m_codexClient set. The client
    // pointer is copied so the object stays alive across the await even if updatePort replaces it.
    QPointer self(this);
    check(token);
    const ClientPointer client = m_client;
    if constexpr (std::is_void_v<Value>) {
        co_await send(*client, token);
        // Order matters: the self test comes first because check reads members. Example:
        // updatePort during the await makes m_client differ from m_codexClient, so the reply is
        // thrown away as CancelledError.
        if (!self)
            throw CancelledError();
        check(token);
    } else {
        Value value = co_await send(*client, token);
        if (!self)
            throw CancelledError();
        check(token);
        co_return value;
    }
}

QCoro::Task<QString> GatewayCodexModel::fetchText(CodexOperation operation, Cancellation token)
{
    // The token is passed on to the lambda by request; the captured operation picks the client
    // call.
    return request([operation](gateway::GatewayAdminClient &client, Cancellation token) {
        return readRequest(client, operation, std::move(token));
    }, std::move(token));
}

void GatewayCodexModel::publishPane(CodexOperation operation, const QString &text)
{
    // Operations without a pane return without emitting panesChanged.
    switch (operation) {
    case CodexOperation::capabilities:
        m_panes.capabilities = text;
        break;
    case CodexOperation::configuration:
        m_panes.codexConfig = text;
        break;
    case CodexOperation::requirements:
        m_panes.requirements = text;
        break;
    case CodexOperation::events:
        m_panes.events = text;
        break;
    case CodexOperation::migrationHistory:
        m_panes.externalAgentHistory = text;
        break;
    default:
        return;
    }
    emit panesChanged();
}

QCoro::Task<> GatewayCodexModel::readBody(CodexOperation operation, Cancellation token)
{
    const QString text = co_await fetchText(operation, std::move(token));
    publishPane(operation, text);
    setReadAt(operation);
    // A successful configuration read turns the "written, refresh incomplete" warning of an
    // earlier write into a success.
    if (operation == CodexOperation::configuration) {
        const auto write = notice(CodexOperation::writeConfiguration);
        if (write && write->kind == CodexOperationNotice::Kind::warning)
            setNotice(CodexOperation::writeConfiguration,
                      {CodexOperationNotice::Kind::success, QStringLiteral("配置已写入并已刷新"),
                       QStringLiteral("有效配置已重新读取，实际约束以服务端响应为准。")});
    }
    // Reads of events or history may settle a pending import warning.
    if (operation == CodexOperation::events || operation == CodexOperation::migrationHistory)
        resolveImportWarning();
}

void GatewayCodexModel::resolveImportWarning()
{
    // Acts only on an import warning, and only when neither history nor events shows a failure.
    // Example: after an import both re-reads failed; reading history removes its failure notice at
    // the start of run, but the events failure keeps the warning until events are read too.
    const auto import = notice(CodexOperation::importMigration);
    if (!import || import->kind != CodexOperationNotice::Kind::warning)
        return;
    const auto failed = [this](CodexOperation operation) {
        const auto other = notice(operation);
        return other && other->kind == CodexOperationNotice::Kind::failure;
    };
    if (failed(CodexOperation::migrationHistory) || failed(CodexOperation::events))
        return;
    setNotice(CodexOperation::importMigration, {CodexOperationNotice::Kind::success, QStringLiteral("导入完成，读取已恢复"),
                                                QStringLiteral("导入历史与管理通知均已重新读取。")});
}

QCoro::Task<> GatewayCodexModel::runRead(CodexOperation operation, Cancellation token)
{
    // bind_front fixes this and the operation; run supplies the token as the last argument.
    return run(operation, std::bind_front(&GatewayCodexModel::readBody, this, operation), std::move(token));
}

QCoro::Task<> GatewayCodexModel::readCodexCapabilities(Cancellation token)
{
    return runRead(CodexOperation::capabilities, std::move(token));
}

QCoro::Task<> GatewayCodexModel::readCodexConfiguration(Cancellation token)
{
    return runRead(CodexOperation::configuration, std::move(token));
}

QCoro::Task<> GatewayCodexModel::readCodexRequirements(Cancellation token)
{
    return runRead(CodexOperation::requirements, std::move(token));
}

QCoro::Task<> GatewayCodexModel::readCodexEvents(Cancellation token)
{
    return runRead(CodexOperation::events, std::move(token));
}

QCoro::Task<> GatewayCodexModel::readMigrationHistory(Cancellation token)
{
    return runRead(CodexOperation::migrationHistory, std::move(token));
}

QCoro::Task<> GatewayCodexModel::readCodexCatalog(Cancellation token)
{
    return run(CodexOperation::catalog, std::bind_front(&GatewayCodexModel::catalogBody, this), std::move(token));
}

QList<gateway::ManagedProject> GatewayCodexModel::listedProjects() const
{
    // Empty when the setup gives no project provider.
    return m_setup.projects ? m_setup.projects() : QList<gateway::ManagedProject>();
}

QCoro::Task<> GatewayCodexModel::catalogBody(Cancellation token)
{
    QPointer self(this);
    // With no listed projects the setup's refresh runs once; the check after it drops the result
    // if the port changed or the run was cancelled meanwhile.
    if (listedProjects().isEmpty()) {
        if (m_setup.refreshProjects) {
            auto refresh = m_setup.refreshProjects();
            co_await std::move(refresh);
            if (!self)
                throw CancelledError();
        }
        check(token);
        // A projects error is raised as a server error, so run shows it as the catalog failure.
        if (m_setup.projectsErrorMessage) {
            if (const auto message = m_setup.projectsErrorMessage())
                throw gateway::GatewayAdminError::server(*message);
        }
    }
    token.throwIfCancelled();
    const QList<gateway::ManagedProject> listed = listedProjects();
    // Still no project after the refresh is a warning, not a failure, and no read time is
    // recorded.
    if (listed.isEmpty()) {
        setNotice(CodexOperation::catalog, {CodexOperationNotice::Kind::warning, QStringLiteral("尚无允许项目"),
                                            QStringLiteral("请先在项目页允许一个目录，再读取 Catalog。")});
        co_return;
    }
    // Only the first listed project's catalog is read; the pane records which project it belongs
    // to.
    const gateway::ManagedProject project = listed.first();
    const auto send = [id = project.id](gateway::GatewayAdminClient &client, Cancellation token) {
            return client.fetchCodexCatalog(id, std::move(token));
        };
    const QString text = co_await request(send, token);
    m_panes.catalog = text;
    m_panes.catalogProject = project;
    emit panesChanged();
    setReadAt(CodexOperation::catalog);
}

// --- Configuration writes

QCoro::Task<> GatewayCodexModel::writeCodexConfiguration(QString keyPath, QString valueText, Cancellation token)
{
    return run(CodexOperation::writeConfiguration,
               std::bind_front(&GatewayCodexModel::writeConfigurationBody, this, std::move(keyPath), std::move(valueText)),
               std::move(token));
}

QCoro::Task<> GatewayCodexModel::writeConfigurationBody(QString keyPath, QString valueText, Cancellation token)
{
    QPointer self(this);
    const QString key = trimmed(keyPath);
    // An empty key fails before any request is sent, and run shows it as the write's failure
    // notice.
    if (key.isEmpty())
        throw gateway::GatewayAdminError::server(QStringLiteral("请输入配置项的 key.path。"));
    // A message returned by validateJSONValueText means the value text is invalid; it is sent
    // untrimmed when valid.
    if (const auto message = gateway::validateJSONValueText(valueText))
        throw gateway::GatewayAdminError::server(*message);
    const auto send = [key, valueText](gateway::GatewayAdminClient &client, Cancellation token) {
            return client.putCodexConfigValue(key, valueText, std::move(token));
        };
    co_await request(send, token);
    // Set before the re-read, so the write counts as done even if the refresh below fails or is
    // cancelled.
    setNotice(CodexOperation::writeConfiguration, {CodexOperationNotice::Kind::success, QStringLiteral("配置已写入"),
                                                   QStringLiteral("已重新读取有效配置；实际约束以服务端响应为准。")});

    std::optional<QString> reread;
    std::optional<QString> rereadError;
    try {
        // Re-read through fetchText inside this run rather than runRead, which would be refused
        // while this operation is active.
        reread = co_await fetchText(CodexOperation::configuration, token);
    } catch (const Error &error) {
        // After destruction no member may be touched, so the run ends as cancelled.
        if (!self)
            throw CancelledError();
        reread.reset();
        rereadError = error.description();
    }
    if (reread) {
        m_panes.codexConfig = *reread;
        emit panesChanged();
        setReadAt(CodexOperation::configuration);
        // A fresh configuration read also clears an older configuration read failure.
        removeNotice(CodexOperation::configuration);
        co_return;
    }
    // The value is written; a failed re-read is not a failure of the write.
    if (token.isCancelled() || !isCodexClientCurrent())
        co_return;
    // The warning keeps the re-read error text; a later successful configuration read turns it
    // into a success in readBody.
    setNotice(CodexOperation::writeConfiguration,
              {CodexOperationNotice::Kind::warning, QStringLiteral("配置已写入，刷新未完成"),
               rereadError.value_or(QString()) + QStringLiteral(" 请使用“读取配置”重试。")});
}

QCoro::Task<> GatewayCodexModel::setExperimentalFeature(QString name, bool enabled, Cancellation token)
{
    return run(CodexOperation::experimentalFeature,
               std::bind_front(&GatewayCodexModel::experimentalFeatureBody, this, std::move(name), enabled),
               std::move(token));
}

QCoro::Task<> GatewayCodexModel::experimentalFeatureBody(QString name, bool enabled, Cancellation token)
{
    const auto send = [name, enabled](gateway::GatewayAdminClient &client, Cancellation token) {
            return client.putExperimentalFeature(name, enabled, std::move(token));
        };
    co_await request(send, token);
    // Set only after the request returned without error.
    setNotice(CodexOperation::experimentalFeature, {CodexOperationNotice::Kind::success, QStringLiteral("实验特性已应用"),
                                                    QStringLiteral("设置已提交；实际生效情况以新的服务响应为准。")});
}

QCoro::Task<> GatewayCodexModel::reloadMcp(Cancellation token)
{
    return run(CodexOperation::reloadMcp, std::bind_front(&GatewayCodexModel::reloadMcpBody, this), std::move(token));
}

QCoro::Task<> GatewayCodexModel::reloadMcpBody(Cancellation token)
{
    const auto send = [](gateway::GatewayAdminClient &client, Cancellation token) {
        return client.postMcpReload(std::move(token));
    };
    co_await request(send, token);
    // Set only after the request returned without error.
    setNotice(CodexOperation::reloadMcp, {CodexOperationNotice::Kind::success, QStringLiteral("MCP 重新加载请求已完成"),
                                          QStringLiteral("可刷新管理通知，查看各服务的后续状态。")});
}

// --- Migration and feedback

QCoro::Task<> GatewayCodexModel::detectMigration(Cancellation token)
{
    return run(CodexOperation::detectMigration, std::bind_front(&GatewayCodexModel::detectBody, this), std::move(token));
}

QCoro::Task<> GatewayCodexModel::detectBody(Cancellation token)
{
    const auto send = [](gateway::GatewayAdminClient &client, Cancellation token) {
        return client.detectExternalAgentItems(std::move(token));
    };
    // The count stored here is what importMigration tests before it will run.
    const auto detection = co_await request(send, token);
    m_panes.externalAgentDetection = detection.text;
    m_panes.detectedMigrationCount = detection.count;
    emit panesChanged();
    setReadAt(CodexOperation::detectMigration);
    // An old import result would not describe the new detection, so it is removed.
    removeNotice(CodexOperation::importMigration);
}

QCoro::Task<> GatewayCodexModel::importMigration(Cancellation token)
{
    // Refused at call time when no detection found items, before run's active test; nothing is
    // shown.
    if (m_panes.detectedMigrationCount < 1)
        return refused();
    return run(CodexOperation::importMigration, std::bind_front(&GatewayCodexModel::importBody, this), std::move(token));
}

QCoro::Task<> GatewayCodexModel::importBody(Cancellation token)
{
    QPointer self(this);
    const auto send = [](gateway::GatewayAdminClient &client, Cancellation token) {
        return client.importExternalAgentItems(std::move(token));
    };
    co_await request(send, token);
    // Clearing the detection means the same items cannot be imported again until detect runs
    // again, and its read time goes with it.
    m_panes.externalAgentDetection.clear();
    m_panes.detectedMigrationCount = 0;
    emit panesChanged();
    if (m_readAt.remove(CodexOperation::detectMigration))
        emit readTimesChanged();
    // Set first; replaced by a warning below when a re-read fails.
    setNotice(CodexOperation::importMigration, {CodexOperationNotice::Kind::success, QStringLiteral("导入完成"),
                                                QStringLiteral("已清空检测结果，并重新读取导入历史与管理通知。")});

    QStringList failures;
    struct Reread {
        CodexOperation operation;
        const char *linePrefix;
        const char *failureTitle;
    };
    const Reread rereads[] = {
        {CodexOperation::migrationHistory, "导入历史：", "读取导入历史失败"},
        {CodexOperation::events, "管理通知：", "读取管理通知失败"},
    };
    // History is re-read before events; each failure is recorded and the loop goes on, so one
    // failure does not skip the other read.
    for (const Reread &reread : rereads) {
        std::optional<QString> text;
        QString errorText;
        try {
            text = co_await fetchText(reread.operation, token);
        } catch (const Error &error) {
            if (!self)
                throw CancelledError();
            text.reset();
            errorText = error.description();
        }
        if (text) {
            publishPane(reread.operation, *text);
            setReadAt(reread.operation);
            removeNotice(reread.operation);
            continue;
        }
        // A cancelled run or a changed port ends here; the import itself succeeded.
        if (token.isCancelled() || !isCodexClientCurrent())
            co_return;
        // Each failed re-read adds one prefixed line to the import warning and sets its own
        // failure notice, which resolveImportWarning later checks.
        failures.append(QString::fromUtf8(reread.linePrefix) + errorText);
        setNotice(reread.operation, {CodexOperationNotice::Kind::failure, QString::fromUtf8(reread.failureTitle), errorText});
    }
    if (!failures.isEmpty())
        setNotice(CodexOperation::importMigration,
                  {CodexOperationNotice::Kind::warning, QStringLiteral("导入完成，部分读取未完成"),
                   failures.join(QLatin1Char('\n')) + QStringLiteral("\n可分别重新读取，无需重复导入。")});
}

QCoro::Task<> GatewayCodexModel::sendCodexFeedback(QString classification, QString reason, bool includeLogs, Cancellation token)
{
    // The trimmed reason is what is compared and sent.
    const QString trimmedReason = trimmed(reason);
    // Refused for an empty reason, for the report last confirmed as sent, and for one whose
    // time-out left its delivery unknown; changing classification, reason or the logs flag lets it
    // through.
    if (trimmedReason.isEmpty() || isRepeatOfLastFeedback(classification, trimmedReason, includeLogs)
        || isUnconfirmedFeedback(classification, trimmedReason, includeLogs))
        return refused();
    return run(CodexOperation::feedback,
               std::bind_front(&GatewayCodexModel::feedbackBody, this, std::move(classification), trimmedReason, includeLogs),
               std::move(token));
}

QCoro::Task<> GatewayCodexModel::feedbackBody(QString classification, QString reason, bool includeLogs, Cancellation token)
{
    const auto send = [classification, reason, includeLogs](gateway::GatewayAdminClient &client, Cancellation token) {
            return postFeedback(client, classification, reason, includeLogs, std::move(token));
        };
    const bool timedOut = co_await request(send, token);
    // Stored with the trimmed reason, the form isSameReport compares against.
    const CodexFeedbackReceipt report{classification, reason, includeLogs};
    if (timedOut) {
        // The report went out but no answer came: the Gateway may have taken it. Sending it again
        // unchanged could file it twice, so it is held back until the user changes it.
        qCInfo(lcCodex) << "feedback timed out; whether the Gateway took it is unknown";
        m_unconfirmedFeedback = report;
        emit lastFeedbackChanged();
        setNotice(CodexOperation::feedback,
                  {CodexOperationNotice::Kind::warning, QStringLiteral("反馈发送结果未知"),
                   QStringLiteral("等待 Gateway 回复超时，无法确认这份反馈是否已送达。为避免重复提交，相同内容不会再次发送；"
                                  "如需重新发送，请先修改内容。")});
        co_return;
    }
    // A confirmed send also clears the unconfirmed report, so after a changed report is sent the
    // held one may be sent again.
    m_lastFeedback = report;
    m_unconfirmedFeedback.reset();
    emit lastFeedbackChanged();
    setNotice(CodexOperation::feedback, {CodexOperationNotice::Kind::success, QStringLiteral("反馈已发送"),
                                         QStringLiteral("内容已保留，便于回看；发送新反馈前请修改内容或清空。")});
}

namespace {
bool isSameReport(const std::optional<CodexFeedbackReceipt> &receipt, const QString &classification, const QString &reason,
                  bool includeLogs)
{
    // The reason argument is trimmed again, so callers may pass it untrimmed; the classification
    // must match exactly.
    return receipt && receipt->classification == classification && receipt->reason == trimmed(reason)
        && receipt->includeLogs == includeLogs;
}
} // namespace

bool GatewayCodexModel::isRepeatOfLastFeedback(const QString &classification, const QString &reason, bool includeLogs) const
{
    return isSameReport(m_lastFeedback, classification, reason, includeLogs);
}

bool GatewayCodexModel::isUnconfirmedFeedback(const QString &classification, const QString &reason, bool includeLogs) const
{
    return isSameReport(m_unconfirmedFeedback, classification, reason, includeLogs);
}

} // namespace pylora::management
