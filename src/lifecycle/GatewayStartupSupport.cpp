/*
 * Helpers for bringing up the local Gateway: a private, rotating startup log; a probe that tells
 * whether nothing, a compatible Gateway or some other service answers on a loopback port; checks
 * of the files inside the app bundle; the rule for where the app must be installed; and a
 * classifier of passing connection failures. The probe sends a health request first and then
 * spends the remaining time on a diagnostics request through the admin client, over the same
 * loopback network object. Log problems surface only as warnings in the lcLifecycle category.
 */
#include "GatewayStartupSupport.h"

#include "GatewayStartupError.h"
#include "common/PrivateFiles.h"
#include "common/Async.h"
#include "gateway_client/GatewayAdminClient.h"
#include "gateway_client/GatewayAdminError.h"
#include "gateway_client/LoopbackHttp.h"
#include "installer/MacUpdateError.h"
#include "installer/PyloraPaths.h"
#include "platform/AppBundle.h"
#include "platform/GatewayServiceManaging.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcLifecycle, "pylora.lifecycle")

namespace pylora::lifecycle {

namespace {

using namespace std::chrono;

// The single outlet for log failures: a warning instead of an exception, which keeps append from
// ever failing its caller.
void reportLogFailure(const QString &reason)
{
    qCWarning(lcLifecycle).noquote() << "Gateway startup log could not be written:" << reason;
}

QString systemText(int code) { return PosixError(code).description(); }

bool isReadableFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isReadable();
}

// Gives the canonical path when the file exists, with links resolved. Otherwise it gives the
// cleaned absolute path, so paths that do not exist can still be compared.
QString resolved(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QFileInfo(path).absoluteFilePath()) : canonical;
}

} // namespace

// Each call prepares the folder and reopens the file, so rotation and permissions are rechecked
// for every line. A failure at any step reports the problem and drops only this line.
void GatewayStartupLog::append(const QString &message) const
{
    try {
        PrivateFiles::createFolder(directory, PrivateFiles::Existing::Narrow);
    } catch (const Error &error) {
        reportLogFailure(error.description());
        return;
    }
    const QString path = filePath();
    const QByteArray encoded = QFile::encodeName(path);
    struct stat info {};
    // Rotation happens only when the file is already larger than RotationSize (2097152 bytes). A
    // missing file makes stat fail and skips rotation. Because the check runs before writing, one
    // line can carry the file past the limit.
    if (::stat(encoded.constData(), &info) == 0 && info.st_size > RotationSize) {
        const QByteArray rotated = QFile::encodeName(path + QStringLiteral(".1"));
        // Removing the old ".1" first keeps exactly one rotated generation. ENOENT only means
        // there was none yet.
        if (::unlink(rotated.constData()) != 0 && errno != ENOENT) {
            reportLogFailure(systemText(errno));
            return;
        }
        // After the rename, O_CREAT in the open below starts a fresh file at the original path.
        if (::rename(encoded.constData(), rotated.constData()) != 0) {
            reportLogFailure(systemText(errno));
            return;
        }
    }
    UniqueFd fd;
    try {
        // O_APPEND places every write at the current end of the file. O_NOFOLLOW refuses a
        // symbolic link at the log path.
        fd = PrivateFiles::openRegular(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0600);
    } catch (const Error &error) {
        reportLogFailure(error.description());
        return;
    }
    // The creation mode applies only to a new file, so fchmod also narrows an existing file that
    // had wider permissions.
    if (::fchmod(fd.get(), 0600) != 0) {
        reportLogFailure(systemText(errno));
        return;
    }
    // ISODate on a UTC time gives whole seconds with a trailing Z. A space, the message and a
    // newline follow, encoded as UTF-8.
    const QByteArray line = (QDateTime::currentDateTimeUtc().toString(Qt::ISODate) + QLatin1Char(' ') + message + QLatin1Char('\n')).toUtf8();
    qsizetype written = 0;
    // Loops over partial writes. EINTR retries the same remaining chunk. A zero count is reported
    // as EIO so the loop cannot spin. Any other failure stops with the line only partly written.
    while (written < line.size()) {
        const ssize_t count = ::write(fd.get(), line.constData() + written, size_t(line.size() - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            reportLogFailure(systemText(count < 0 ? errno : EIO));
            break;
        }
        written += count;
    }
}

// Phase one is a health GET that its own timer aborts after `timeout`. Phase two gives only the
// time left to the diagnostics call.
QCoro::Task<std::optional<GatewayRunningInstance>> probeRunningGateway(int port, milliseconds timeout, Cancellation token)
{
    QElapsedTimer started;
    started.start();
    const QUrl base = gateway::GatewayAdminClient::loopbackUrl(port);
    const auto network = gateway::detail::loopbackNetwork();

    QNetworkRequest request(QUrl(base.toString() + QStringLiteral("/v1/health")));
    // AlwaysNetwork bypasses any cached answer, so the probe sees the listener that is live now.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // Unpacked, the body could not be checked against its announced length (see endedShort).
    request.setRawHeader("Accept-Encoding", "identity");
    gateway::detail::ReplyPointer reply(network->get(request));
    // The shared flag separates the timer's abort from other aborts. The timer's context is the
    // reply, so the lambda cannot run once the reply is destroyed.
    auto timedOut = std::make_shared<bool>(false);
    QTimer::singleShot(timeout, reply.get(), [timedOut, raw = reply.get()] {
        *timedOut = true;
        raw->abort();
    });
    co_await awaitReply(reply.get(), token);

    // Headers alone prove nothing: a Gateway that stalls or dies within the body is slow or
    // gone, not something else on the port.
    if (*timedOut)
        throw gateway::GatewayTransportError(QNetworkReply::TimeoutError);
    // A refused connection means no listener: the port is free, which is reported as nullopt
    // rather than as an error.
    if (reply->error() == QNetworkReply::ConnectionRefusedError)
        co_return std::nullopt;
    // No HTTP status, or a failure in transport, means no answer was read. The caller gets a
    // transport error it can treat as passing, not a conflict.
    const auto status = gateway::detail::httpStatus(reply.get());
    if (!status || gateway::detail::failedInTransport(reply.get()))
        throw gateway::GatewayTransportError(reply->error());
    // Qt may call a reply complete although the connection closed mid-body: a Gateway that went
    // away while answering, not a wrong answer.
    if (gateway::detail::endedShort(reply.get()))
        throw gateway::GatewayTransportError(QNetworkReply::RemoteHostClosedError);
    gateway::GatewayHealth health;
    // A non-200 status, an undecodable body or a protocol version other than 1 means the port is
    // held by something other than a compatible Gateway. The catch turns every decoding Error, and
    // the thrown conflict itself, into portConflict.
    try {
        if (*status != 200)
            throw GatewayStartupError::portConflict();
        health = json::decodeRecord(reply->readAll(), gateway::GatewayHealth::decode);
    } catch (const Error &) {
        throw GatewayStartupError::portConflict();
    }
    if (health.protocolVersion != 1)
        throw GatewayStartupError::portConflict();
    // Releases the health reply before the second request starts.
    reply.reset();

    // Example: a 2000 ms timeout with 1500 ms spent on health leaves 500 ms, which becomes both
    // the request timeout and the deadline of the diagnostics call. With 2000 ms or more already
    // spent, a timeout is thrown at once.
    const milliseconds left = timeout - milliseconds(started.elapsed());
    if (left <= 0ms)
        throw gateway::GatewayTransportError(QNetworkReply::TimeoutError);

    gateway::GatewayAdminClient::Options options;
    options.network = network.get();
    options.requestTimeout = left;
    options.deadline = Deadline::after(left);
    gateway::GatewayAdminClient client(base, options);
    std::exception_ptr failure;
    std::optional<gateway::GatewayDiagnostics> diagnostics;
    // Cancellation and transport failures pass through unchanged, so a slow or vanished Gateway
    // stays distinguishable from a wrong one. Every other failure, and a missing result, becomes
    // portConflict.
    try {
        diagnostics = co_await client.fetchDiagnostics(token);
    } catch (const CancelledError &) {
        throw;
    } catch (const gateway::GatewayTransportError &) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure || !diagnostics)
        throw GatewayStartupError::portConflict();
    // The health is returned even when the diagnostics carry no runtime identity.
    co_return GatewayRunningInstance{health, diagnostics->runtime};
}

void verifyBundledResources(const QString &bundlePath, bool isAcceptance)
{
    // The edition's agent label determines the path of the service definition inside the bundle.
    const QString label = installer::PyloraPaths::agent(isAcceptance);
    enum class Test { Readable, Executable };
    const std::pair<QString, Test> rows[] = {
        {platform::GatewayServiceDefinition::relativePath(label), Test::Readable},
        {QStringLiteral("Contents/Library/LaunchServices/PyloraGatewayLauncher"), Test::Executable},
        {QStringLiteral("Contents/Resources/Gateway/bin/node"), Test::Executable},
        {QStringLiteral("Contents/Resources/Gateway/gateway.mjs"), Test::Readable},
        {QStringLiteral("Contents/Resources/Gateway/native/pylora_crypto.node"), Test::Readable},
        {QStringLiteral("Contents/Resources/Gateway/build-id"), Test::Readable},
    };
    // Rows are checked in order and the first unusable one throws. The error names only the last
    // path component, e.g. "node" for Contents/Resources/Gateway/bin/node.
    for (const auto &[relative, test] : rows) {
        const QString path = bundlePath + QLatin1Char('/') + relative;
        const bool usable = test == Test::Readable ? isReadableFile(path) : platform::isExecutableFile(path);
        if (!usable)
            throw GatewayStartupError::missingResource(QFileInfo(relative).fileName());
    }
}

std::optional<QString> readBundledBuildIdentifier(const QString &bundlePath)
{
    QFile file(bundlePath + QStringLiteral("/Contents/Resources/Gateway/build-id"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Reads at most 64 KiB. A longer file (not at its end after the read) or invalid UTF-8 yields
    // nothing rather than a truncated or garbled identifier.
    const QByteArray bytes = file.read(64 * 1024);
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError() || !file.atEnd())
        return std::nullopt;
    return text.trimmed();
}

QString installationProblemText()
{
    return QStringLiteral("请将 Pylora 拖入“应用程序”（/opt 或个人 Applications 文件夹），然后从该位置重新打开。安装完成后才能启用后台服务和更新。");
}

// A read-only volume is refused whatever the path. Otherwise the resolved bundle path must equal
// one of two resolved targets. For example, with appName "X" and home H, only /opt/X.app or
// H/Applications/X.app pass, including through a link that resolves there.
std::optional<QString> installationLocationProblem(const QString &bundlePath, const QString &homeDirectory, bool volumeIsReadOnly,
                                                   const QString &appName)
{
    if (volumeIsReadOnly)
        return installationProblemText();
    const QString bundle = resolved(bundlePath);
    const QString folderName = appName + QStringLiteral(".app");
    const QStringList accepted{resolved(QStringLiteral("/opt/") + folderName),
                               resolved(homeDirectory + QStringLiteral("/Applications/") + folderName)};
    if (accepted.contains(bundle))
        return std::nullopt;
    return installationProblemText();
}

std::optional<QString> currentInstallationProblem()
{
    // When no current bundle is found, the location cannot be approved, so the problem text is
    // returned.
    const auto bundle = platform::AppBundle::current();
    if (!bundle)
        return installationProblemText();
    struct statvfs volume {};
    // A failing statvfs counts as read-only, so a volume that cannot be queried is refused. The
    // expected app name depends on the edition.
    const bool readOnly = ::statvfs(QFile::encodeName(bundle->path()).constData(), &volume) != 0 || (volume.f_flag & ST_RDONLY) != 0;
    return installationLocationProblem(bundle->path(), QDir::homePath(), readOnly, installer::PyloraPaths::name(bundle->isAcceptance()));
}

// Only a GatewayTransportError carrying one of these five codes counts. Every other exception
// type, including GatewayStartupError, is treated as lasting.
bool isTransientConnectionError(const std::exception &error)
{
    const auto *transport = dynamic_cast<const gateway::GatewayTransportError *>(&error);
    if (!transport)
        return false;
    switch (transport->error()) {
    case QNetworkReply::TimeoutError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return true;
    default:
        return false;
    }
}

// Rethrows the stored exception to inspect it. A null pointer, or an exception not derived from
// std::exception, gives false.
bool isTransientConnectionError(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &failure) {
        return isTransientConnectionError(failure);
    } catch (...) {
    }
    return false;
}

} // namespace pylora::lifecycle
