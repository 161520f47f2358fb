// The App Server restart and the diagnostics export. Each keeps its own busy flag and its own
// failure text; the export's file work and redaction run off the main thread.
#include "GatewayManagementModel.h"
#include "Attempt.h"
#include "LocalDiagnosticLogExporter.h"
#include "ManagementLogging.h"
#include "common/Async.h"
#include "common/Failure.h"
#include "installer/PyloraPaths.h"
#include "platform/AppBundle.h"

#include <QDir>
#include <QPointer>
#include <QtConcurrent>

namespace pylora::management {

namespace {

// Each local log tail is at most 524288 bytes, so the Gateway's export is capped at 1048576 bytes
// and, when longer, keeps about 524288 bytes from each end.
constexpr qint64 LogTailBytes = 524288;
// The Gateway's export is kept to the size of the two local log tails: its head and its tail.
constexpr qint64 GatewayExportCap = 2 * LogTailBytes;

// Everything the export reads from disk, read in the worker.
LocalDiagnosticLogExporter::Setup resolveSetup(const GatewayManagementModel::DiagnosticsSources &sources)
{
    LocalDiagnosticLogExporter::Setup setup;
    setup.maximumBytes = LogTailBytes;
    // The folder is resolved first because both the secrets and, unless overridden, the logs are
    // read from it; an empty folder falls back to the installer's state folder.
    setup.supportFolder = sources.supportFolder.isEmpty() ? installer::PyloraPaths::state() : sources.supportFolder;
    setup.logDirectoryOverride = sources.logDirectoryOverride;
    setup.homePath = sources.homePath.value_or(QDir::homePath());
    // Secrets that cannot be read are left out, so a missing file narrows the masking instead of
    // failing the export.
    setup.liveSecrets = readLiveSecrets(setup.supportFolder);
    const auto bundle = platform::AppBundle::current();
    const auto bundleText = [&bundle](const char *key) {
        return bundle ? bundle->stringValue(QLatin1String(key)) : std::nullopt;
    };
    // The order of precedence is the value in sources, then the app bundle's key, then "unknown";
    // bundleText gives nothing when there is no current bundle.
    setup.appVersion = sources.appVersion.value_or(bundleText("CFBundleShortVersionString").value_or(QStringLiteral("unknown")));
    setup.appBuild = sources.appBuild.value_or(bundleText("CFBundleVersion").value_or(QStringLiteral("unknown")));
    setup.exportedAt = QDateTime::currentDateTimeUtc();
    return setup;
}

QFuture<QString> startLocalExport(GatewayManagementModel::DiagnosticsSources sources)
{
    // The sources are captured by value, so the worker never reads the model, and all file reads
    // run on the pool thread.
    return QtConcurrent::run([sources] { return LocalDiagnosticLogExporter(resolveSetup(sources)).exportLog(); });
}

QFuture<QString> startGatewayExportRedaction(GatewayManagementModel::DiagnosticsSources sources, QString text)
{
    return QtConcurrent::run([sources, text] {
        const auto setup = resolveSetup(sources);
        // The secrets are read afresh for each redaction, and maskableHomePaths drops an empty or
        // root home path.
        const DiagnosticRedactor redactor(maskableHomePaths(setup.homePath), setup.liveSecrets);
        return redactGatewayExport(text, redactor, GatewayExportCap);
    });
}

} // namespace

QCoro::Task<> GatewayManagementModel::restartAppServer(Cancellation token)
{
    // A second call made while a restart is running returns at once and leaves the state
    // untouched.
    if (m_maintenance.isRestartingAppServer)
        co_return;
    // After each await, the model may be gone; the coroutine then returns without touching
    // members, including the busy flag.
    QPointer self(this);
    m_maintenance.isRestartingAppServer = true;
    m_maintenance.restartErrorMessage.reset();
    announce(Maintenance);

    // The client is copied so that, after the await, isClient can tell whether the result still
    // belongs to the current client; otherwise it is dropped without a message.
    const auto client = m_client;
    std::exception_ptr failure = (co_await attempt(client->requestAppServerRestart(token))).failure;
    if (!self)
        co_return;
    if (isClient(client)) {
        if (!failure) {
            co_await refreshDiagnostics(token);
            if (!self)
                co_return;
        } else if (!isSilentFailure(failure)) {
            m_maintenance.restartErrorMessage = describeFailure(failure, lcManagement());
            qCInfo(lcManagement).noquote() << "App Server restart failed:" << *m_maintenance.restartErrorMessage;
        }
    }
    m_maintenance.isRestartingAppServer = false;
    announce(Maintenance);
}

QCoro::Task<std::optional<DiagnosticsExport>> GatewayManagementModel::exportDiagnostics(bool includeGateway, Cancellation token)
{
    if (m_maintenance.isExportingDiagnostics)
        co_return std::nullopt;
    QPointer self(this);
    m_maintenance.isExportingDiagnostics = true;
    m_maintenance.exportErrorMessage.reset();
    announce(Maintenance);
    // The sources are copied before any await, so later changes to the model do not affect this
    // export.
    const DiagnosticsSources sources = m_diagnosticsSources;

    std::optional<DiagnosticsExport> result;
    std::exception_ptr failure;
    if (includeGateway) {
        const auto client = m_client;
        std::optional<QString> gatewayText;
        try {
            gatewayText = co_await client->fetchDiagnosticsExport(token);
        } catch (const std::exception &error) {
            // The local log stands in; why the Gateway's export failed is only for the log.
            qCInfo(lcManagement) << "Gateway diagnostics export failed, using the local logs:" << error.what();
        } catch (...) {
            qCInfo(lcManagement) << "Gateway diagnostics export failed, using the local logs";
        }
        if (!self)
            co_return std::nullopt;
        if (gatewayText) {
            try {
                // If redaction fails, the failure is recorded, which blocks the local fallback
                // below, so unredacted Gateway text is never replaced silently.
                const QString redacted = co_await awaitFuture(startGatewayExportRedaction(sources, *gatewayText), token);
                result = DiagnosticsExport{redacted, false};
            } catch (...) {
                failure = std::current_exception();
            }
            if (!self)
                co_return std::nullopt;
        }
    }
    // A cancelled token skips the local export; the result is then nothing, with no message unless
    // something failed.
    if (!result && !failure && !token.isCancelled()) {
        try {
            const QString text = co_await awaitFuture(startLocalExport(sources), token);
            // The flag is true only when the Gateway's export was asked for but the local logs
            // were used instead.
            result = DiagnosticsExport{text, includeGateway};
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return std::nullopt;
    }
    // A message is set only when no export was produced.
    if (!result && failure && !isSilentFailure(failure)) {
        m_maintenance.exportErrorMessage = describeFailure(failure, lcManagement());
        qCWarning(lcManagement).noquote() << "diagnostics export failed:" << *m_maintenance.exportErrorMessage;
    }
    m_maintenance.isExportingDiagnostics = false;
    announce(Maintenance);
    co_return result;
}

} // namespace pylora::management
