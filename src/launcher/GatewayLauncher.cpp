#include "GatewayLauncher.h"

#include "LogindInhibitor.h"
#include "common/PrivateFiles.h"
#include "installer/MacUpdateError.h"
#include "installer/PyloraPaths.h"
#include "installer/UpdateFiles.h"
#include "installer/UpdateProcess.h"
#include "platform/AppBundle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace pylora::launcher {

using installer::UpdateProcess;

namespace {

constexpr int LaunchFailed = 127;
constexpr qint64 RotationThreshold = 2 * 1024 * 1024;
constexpr qint64 BuildIdentifierReadLimit = 4096;

QByteArray encoded(const QString &path) { return QFile::encodeName(path); }

// The platform's system log: the journal, and the standard error in force.
void systemLog(const QString &message)
{
    const QByteArray bytes = message.toUtf8();
    ::syslog(LOG_ERR, "%s", bytes.constData());
    std::fprintf(stderr, "%s\n", bytes.constData());
    std::fflush(stderr);
}

void writeStandardError(const QString &message)
{
    const QByteArray line = message.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

int knownErrno() { return errno != 0 ? errno : EIO; }

// The recorded group of an existing record, which must be an integral number above 1.
qint32 recordedGroup(const QJsonObject &record)
{
    const QJsonValue group = record.value(QStringLiteral("group"));
    const double number = group.toDouble(0);
    // Range first: converting a double outside int32 is undefined.
    if (!group.isDouble() || !(number > 1 && number <= double(std::numeric_limits<qint32>::max())) || number != double(qint32(number)))
        throw PosixError(EINVAL);
    return qint32(number);
}

// Whether the group of the Gateway that wrote `record` still has members that run. Children
// of a Gateway that died live on in its group and count: a new Gateway must not start beside
// them. Members we may not signal (EPERM) count too; members that ended and wait for a reaper
// that never comes (zombies under a container's init) do not. The number is only known to be
// another group's when a process with that pid exists with another start time than the
// recorded one: the kernel reuses a group's number only once every member is gone.
bool recordedGroupAlive(const QJsonObject &record, qint32 group)
{
    if (!UpdateProcess::groupIsRunning(group))
        return false;
    UpdateProcess recorded;
    try {
        recorded = UpdateProcess::decode(json::ObjectReader(record));
    } catch (const json::DecodingError &) {
        // Without pid and start time the leader cannot be told apart from a stranger.
        throw PosixError(EINVAL);
    }
    const auto leader = UpdateProcess::inspect(group);
    // A record whose process did not lead its group says nothing of the leader's start.
    return !leader || recorded.pid != group || leader->isSameProcess(recorded);
}

} // namespace

LauncherPaths LauncherPaths::fromExecutable(const QString &executablePath)
{
    LauncherPaths paths;
    paths.contents = QDir::cleanPath(executablePath + QStringLiteral("/../../.."));
    paths.gateway = paths.contents + QStringLiteral("/Resources/Gateway");
    paths.runtime = paths.gateway + QStringLiteral("/bin/node");
    paths.script = paths.gateway + QStringLiteral("/gateway.mjs");
    paths.buildIdentifier = paths.gateway + QStringLiteral("/build-id");
    return paths;
}

QString LauncherPaths::bundle() const { return QFileInfo(contents).path(); }

std::optional<QString> launcherExecutablePath()
{
    const QString path = platform::currentExecutablePath();
    return path.isEmpty() ? std::nullopt : std::optional(path);
}

void redirectOutput(int fd, const QString &logFile)
{
    struct stat status {};
    if (::stat(encoded(logFile).constData(), &status) == 0 && status.st_size > RotationThreshold) {
        const QByteArray rotated = encoded(logFile + QStringLiteral(".1"));
        ::unlink(rotated.constData());
        if (::rename(encoded(logFile).constData(), rotated.constData()) != 0)
            throw PosixError(knownErrno());
    }
    const int opened = ::open(encoded(logFile).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (opened < 0)
        throw PosixError(knownErrno());
    if (::dup2(opened, fd) < 0) {
        const int error = knownErrno();
        ::close(opened);
        throw PosixError(error);
    }
    ::close(opened);
}

void configureLogs(const QString &supportFolder)
{
    const QString logs = supportFolder + QStringLiteral("/Logs");
    try {
        if (!QDir().mkpath(logs))
            throw PosixError(knownErrno());
        if (::chmod(encoded(logs).constData(), 0700) != 0)
            throw PosixError(knownErrno());
        redirectOutput(STDOUT_FILENO, logs + QStringLiteral("/gateway.stdout.log"));
        redirectOutput(STDERR_FILENO, logs + QStringLiteral("/gateway.stderr.log"));
    } catch (const Error &error) {
        systemLog(QStringLiteral("Gateway log setup failed: ") + error.description());
    }
}

void writeProcessRecord(const QString &supportFolder, const QString &executable)
{
    const QString recordPath = supportFolder + QStringLiteral("/gateway-process.json");
    if (QFileInfo(recordPath).exists() || QFileInfo(recordPath).isSymLink()) {
        const QByteArray bytes = installer::UpdateFiles::readRecord(recordPath);
        QJsonParseError parseError{};
        const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
        if (parseError.error != QJsonParseError::NoError)
            throw Error(QStringLiteral("gateway-process.json is not JSON: ") + parseError.errorString());
        if (!document.isObject())
            throw PosixError(EINVAL);
        const qint32 group = recordedGroup(document.object());
        if (group != ::getpgrp() && recordedGroupAlive(document.object(), group))
            throw PosixError(EBUSY);
    }

    const auto self = UpdateProcess::inspect(::getpid());
    if (!self)
        throw PosixError(ESRCH);
    UpdateProcess record = *self;
    record.parent = ::getppid();
    record.group = ::getpgrp();
    record.executable = executable;
    installer::UpdateFiles::writeRecord(recordPath, QJsonDocument(record.toJson()).toJson(QJsonDocument::Compact),
                                        QStringLiteral(".gateway-process-"));
}

std::optional<QString> readBuildIdentifier(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The whole file counts: a valid start followed by more than the limit is not valid.
    const QByteArray bytes = file.read(BuildIdentifierReadLimit + 1);
    if (bytes.size() > BuildIdentifierReadLimit)
        return std::nullopt;
    const QString text = QString::fromUtf8(bytes).trimmed();
    if (text.size() != 64)
        return std::nullopt;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return std::nullopt;
    }
    return text;
}

QString searchPath(const QString &runtimeFolder, const std::optional<QString> &inherited)
{
    QStringList entries{runtimeFolder, QStringLiteral("/usr/bin"), QStringLiteral("/bin"), QStringLiteral("/usr/sbin"),
                        QStringLiteral("/sbin"), inherited.value_or(QString())};
    entries.removeAll(QString());
    return entries.join(QLatin1Char(':'));
}

namespace {

void setVariable(const char *name, const QString &value)
{
    ::setenv(name, encoded(value).constData(), 1);
}

int launch()
{
    const auto executable = launcherExecutablePath();
    if (!executable) {
        systemLog(QStringLiteral("Gateway launch failed: executable path is unavailable."));
        return LaunchFailed;
    }
    const LauncherPaths paths = LauncherPaths::fromExecutable(*executable);

    // The Gateway leads its own group, so the whole group can be found and stopped later. A
    // session leader (started by setsid) cannot change group but already leads one.
    if (::setpgid(0, 0) != 0 && ::getpgrp() != ::getpid())
        return LaunchFailed;

    const bool acceptance = platform::AppBundle::at(paths.bundle()).isAcceptance();
    const QString supportFolder = installer::PyloraPaths::state(acceptance);
    setVariable("PYLORA_HOME", supportFolder);

    if (acceptance) {
        const QString codexHome = supportFolder + QStringLiteral("/Codex");
        try {
            PrivateFiles::createFolder(codexHome, PrivateFiles::Existing::Narrow);
        } catch (const Error &error) {
            systemLog(QStringLiteral("Acceptance Codex directory failed: ") + error.description());
            return LaunchFailed;
        }
        setVariable("CODEX_HOME", codexHome);
    }

    setVariable("PYLORA_MANAGED", QStringLiteral("true"));
    ::umask(077);
    configureLogs(supportFolder);

    try {
        writeProcessRecord(supportFolder, paths.runtime);
    } catch (const std::exception &error) {
        writeStandardError(QStringLiteral("Gateway process record failed: ") + QString::fromUtf8(error.what()));
        return LaunchFailed;
    }

    const auto buildIdentifier = readBuildIdentifier(paths.buildIdentifier);
    if (!buildIdentifier) {
        writeStandardError(QStringLiteral("Gateway launch failed: build-id is missing or invalid."));
        return LaunchFailed;
    }
    setVariable("PYLORA_BUILD_ID", *buildIdentifier);
    writeStandardError(QStringLiteral("Gateway launcher starting build=") + *buildIdentifier);

    const char *inherited = std::getenv("PATH");
    setVariable("PATH", searchPath(QFileInfo(paths.runtime).path(),
                                   inherited ? std::optional(QString::fromLocal8Bit(inherited)) : std::nullopt));

    const QByteArray runtime = encoded(paths.runtime);
    const QByteArray script = encoded(paths.script);
    char *const arguments[] = {const_cast<char *>(runtime.constData()), const_cast<char *>(script.constData()), nullptr};
    ::execv(runtime.constData(), arguments);
    const int execError = errno; // before building the message allocates
    systemLog(QStringLiteral("Gateway launch failed for ") + paths.runtime + QStringLiteral(": ")
              + QString::fromLocal8Bit(std::strerror(execError)));
    return LaunchFailed;
}

} // namespace

int runGatewayLauncher(int argc, char **argv)
{
    ::openlog("PyloraGatewayLauncher", LOG_PID, LOG_USER);
    if (argc == 2 && std::strcmp(argv[1], "--prevent-idle-sleep") == 0)
        return runIdleSleepMode();
    return launch();
}

} // namespace pylora::launcher
