#include "AcceptanceSnapshot.h"

#include "lifecycle/UpdateMaintenanceGuard.h"

#include "common/Async.h"
#include "common/BootClock.h"
#include "common/Json.h"
#include "common/PosixError.h"
#include "common/PrivateFiles.h"
#include "common/UniqueFd.h"
#include "installer/MacUpdateError.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QtConcurrent>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

Q_LOGGING_CATEGORY(lcAcceptanceSnapshot, "pylora.update.snapshot")

namespace pylora::update {

using gateway::UpdateMaintenanceRequest;
using installer::MacUpdateError;
using namespace std::chrono;

namespace {

const QString ScriptVariable = QStringLiteral("PYLORA_ACCEPTANCE_SNAPSHOT_SCRIPT");
const QString DirectoryVariable = QStringLiteral("PYLORA_ACCEPTANCE_SNAPSHOT_DIRECTORY");
constexpr char Interpreter[] = "/usr/bin/python3";
constexpr milliseconds Poll{25};
// The script records what it likes beside the keys checked here; the cap only keeps a runaway
// file out of memory.
constexpr qint64 MaximumSnapshotSize = qint64(64) << 20;

[[noreturn]] void invalidConfiguration() { throw MacUpdateError(QStringLiteral("验收快照配置无效，尚未提交停服。")); }
[[noreturn]] void timedOut() { throw MacUpdateError(QStringLiteral("验收快照超时，尚未提交停服。")); }
[[noreturn]] void scriptFailed() { throw MacUpdateError(QStringLiteral("验收快照失败，尚未提交停服。")); }

QByteArray encoded(const QString &path) { return QFile::encodeName(path); }

bool entryExists(const QString &path)
{
    struct stat status {};
    return ::lstat(encoded(path).constData(), &status) == 0;
}

bool isReadableFile(const QString &path)
{
    struct stat status {};
    return ::stat(encoded(path).constData(), &status) == 0 && S_ISREG(status.st_mode) && ::access(encoded(path).constData(), R_OK) == 0;
}

// The 36-character form, in either case.
bool isUuidText(const QString &text)
{
    if (text.size() != 36)
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (dash ? c != u'-' : !hex)
            return false;
    }
    return true;
}

// The app keeps SIGPIPE's default action: a script that ends without reading its input must make
// the write fail with EPIPE, not end the app. The signal is blocked on this thread for the call,
// and one the write raised is taken back before the mask is restored.
ssize_t writeWithoutSigpipe(int fd, const char *data, size_t size)
{
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    const bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &pipe, &previous);
    const ssize_t written = ::write(fd, data, size);
    const int code = errno;
    if (written < 0 && code == EPIPE && !pendingBefore) {
        const timespec none{};
        while (::sigtimedwait(&pipe, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = code;
    return written;
}

// The running script: our end of its standard input, and whether it has been reaped.
class SnapshotScript {
public:
    // python3 <script> --output <snapshot> --require-maintenance --maintenance-request-stdin,
    // standard input a pipe, output to the null device, no other descriptor of the app, leading
    // a process group of its own so that whatever it starts goes with it.
    SnapshotScript(const QString &script, const QString &snapshot)
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            throw PosixError(errno);
        UniqueFd readEnd(ends[0]);
        m_input.reset(ends[1]);
        // Our end never blocks the caller's thread, whatever the script does with its input.
        const int flags = ::fcntl(m_input.get(), F_GETFL);
        if (flags < 0 || ::fcntl(m_input.get(), F_SETFL, flags | O_NONBLOCK) < 0)
            throw PosixError(errno);

        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
        ::posix_spawn_file_actions_adddup2(&actions, readEnd.get(), STDIN_FILENO);
        ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
        ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        ::posix_spawnattr_setpgroup(&attributes, 0);
        sigset_t none;
        sigemptyset(&none);
        ::posix_spawnattr_setsigmask(&attributes, &none);
        sigset_t all;
        sigfillset(&all);
        ::posix_spawnattr_setsigdefault(&attributes, &all);

        const QByteArray scriptPath = encoded(script);
        const QByteArray snapshotPath = encoded(snapshot);
        char *argv[] = {const_cast<char *>(Interpreter), const_cast<char *>(scriptPath.constData()), const_cast<char *>("--output"),
                        const_cast<char *>(snapshotPath.constData()), const_cast<char *>("--require-maintenance"),
                        const_cast<char *>("--maintenance-request-stdin"), nullptr};
        const int status = ::posix_spawn(&m_pid, Interpreter, &actions, &attributes, argv, environ);
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
        if (status != 0)
            throw PosixError(status);
    }

    pid_t pid() const { return m_pid; }

    // Writes what the pipe takes now; true once everything is written, and then closes our end.
    bool writeSome(const QByteArray &bytes, qsizetype &offset)
    {
        while (offset < bytes.size()) {
            const ssize_t written = writeWithoutSigpipe(m_input.get(), bytes.constData() + offset, size_t(bytes.size() - offset));
            if (written > 0) {
                offset += written;
            } else if (written < 0 && errno == EAGAIN) {
                return false;
            } else if (written < 0 && errno != EINTR) {
                throw PosixError(errno);
            }
        }
        if (::close(m_input.release()) != 0)
            throw PosixError(errno);
        return true;
    }

    // The wait status once the script has ended (and is reaped), nothing while it runs.
    std::optional<int> poll()
    {
        for (;;) {
            int status = 0;
            const pid_t result = ::waitpid(m_pid, &status, WNOHANG);
            if (result == m_pid) {
                m_reaped = true;
                return status;
            }
            if (result == 0)
                return std::nullopt;
            if (errno == EINTR)
                continue;
            // Someone else reaped it: the pid may already name another process.
            m_reaped = true;
            throw PosixError(errno);
        }
    }

    // Closes our end of the pipe, kills the script's group while the script is not reaped (its
    // group id cannot have been reused until then), and waits for the script's end. Never throws.
    QCoro::Task<> end()
    {
        m_input.reset();
        if (m_reaped)
            co_return;
        ::kill(-m_pid, SIGKILL);
        for (;;) {
            try {
                if (poll())
                    co_return;
            } catch (const Error &) {
                co_return;
            }
            co_await sleepFor(Poll);
        }
    }

private:
    pid_t m_pid = -1;
    UniqueFd m_input;
    bool m_reaped = false;
};

// What the snapshot's "writeGate"."operationId" must hold: the SHA-256, in lower-case hex, of the
// identifier encoded as a JSON string.
QString operationDigest(const QString &operationId)
{
    return QString::fromLatin1(QCryptographicHash::hash(json::serialize(QJsonValue(operationId)), QCryptographicHash::Sha256).toHex());
}

bool isInteger(const QJsonValue &value, qint64 expected) { return json::integralValue(value) == expected; }
bool isText(const QJsonValue &value, const QString &expected) { return value.isString() && value.toString() == expected; }

// The keys in the order they are checked; the first one that does not hold decides.
bool describesUpdate(const QJsonValue &snapshot, const UpdateMaintenanceRequest &request)
{
    if (!snapshot.isObject())
        return false;
    const QJsonObject top = snapshot.toObject();
    if (!isInteger(top.value(QStringLiteral("snapshotVersion")), 2))
        return false;
    const QJsonValue semantics = top.value(QStringLiteral("semantics"));
    if (!semantics.isObject() || !isInteger(semantics.toObject().value(QStringLiteral("version")), 1))
        return false;
    if (!isText(top.value(QStringLiteral("appBuild")), request.sourceBuild))
        return false;
    const QJsonValue gate = top.value(QStringLiteral("writeGate"));
    if (!gate.isObject())
        return false;
    const QJsonObject writeGate = gate.toObject();
    const QJsonValue isProtected = writeGate.value(QStringLiteral("protected"));
    if (!isProtected.isBool() || !isProtected.toBool() || !isText(writeGate.value(QStringLiteral("phase")), QStringLiteral("prepared"))
        || !isText(writeGate.value(QStringLiteral("operationId")), operationDigest(request.operationId)))
        return false;
    const QJsonValue runtime = top.value(QStringLiteral("runtime"));
    return runtime.isObject() && isText(runtime.toObject().value(QStringLiteral("hostId")), request.hostId)
        && isText(runtime.toObject().value(QStringLiteral("instanceId")), request.instanceId);
}

// Reads and checks the snapshot the script wrote; runs on a worker.
void checkSnapshot(const QString &path, const UpdateMaintenanceRequest &request)
{
    const QByteArray bytes = PrivateFiles::readFile(path, MaximumSnapshotSize, PrivateFiles::Modes::Any);
    const std::optional<QJsonValue> snapshot = json::parseValue(bytes);
    if (!snapshot)
        throw json::DecodingError(json::DecodingError::Kind::Corrupted, QFileInfo(path).fileName());
    if (!describesUpdate(*snapshot, request))
        throw MacUpdateError(QStringLiteral("验收快照与本次更新不匹配，尚未提交停服。"));
}

QFuture<void> checkSnapshotLater(QString path, UpdateMaintenanceRequest request)
{
    return QtConcurrent::run(checkSnapshot, std::move(path), std::move(request));
}

// Feeds the request to the script as the pipe takes it, within the limit.
QCoro::Task<> writeRequest(SnapshotScript &script, QByteArray bytes, milliseconds timeout, Cancellation token)
{
    const Deadline deadline = Deadline::after(timeout);
    qsizetype offset = 0;
    while (!script.writeSome(bytes, offset)) {
        if (deadline.hasPassed())
            timedOut();
        co_await sleepUntil(Deadline::after(Poll), token);
    }
}

} // namespace

QCoro::Task<> runAcceptanceSnapshot(std::optional<QString> bundleIdentifier, UpdateMaintenanceRequest request,
                                    QProcessEnvironment environment, milliseconds timeout, Cancellation token)
{
    if (!isAcceptanceSnapshotRequested(bundleIdentifier, environment))
        co_return;
    if (!environment.contains(ScriptVariable) || !environment.contains(DirectoryVariable))
        invalidConfiguration();
    const QString script = environment.value(ScriptVariable);
    const QString directory = environment.value(DirectoryVariable);
    if (!script.startsWith(QLatin1Char('/')) || !directory.startsWith(QLatin1Char('/')) || !isReadableFile(script)
        || request.action != UpdateMaintenanceRequest::Action::Prepare || !request.lease || !isUuidText(request.operationId))
        invalidConfiguration();
    const QString snapshot = QDir(directory).filePath(request.operationId + QStringLiteral("-before.json"));
    // Evidence of an earlier attempt never stands for this one.
    if (entryExists(snapshot))
        throw MacUpdateError(QStringLiteral("验收快照已存在，不能将旧证据用于本次更新。"));
    token.throwIfCancelled();

    SnapshotScript running(script, snapshot);
    std::optional<int> status;
    std::exception_ptr failure;
    try {
        co_await writeRequest(running, json::serialize(request.toJson()), timeout, token);
        const Deadline deadline = Deadline::after(timeout);
        while (!(status = running.poll())) {
            if (deadline.hasPassed()) {
                qCWarning(lcAcceptanceSnapshot) << "snapshot script still running after" << timeout.count() << "ms; killing it";
                timedOut();
            }
            co_await sleepUntil(Deadline::after(Poll), token);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await running.end();
        std::rethrow_exception(failure);
    }
    token.throwIfCancelled();
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        if (WIFSIGNALED(*status))
            qCWarning(lcAcceptanceSnapshot) << "snapshot script ended by signal" << WTERMSIG(*status);
        else
            qCWarning(lcAcceptanceSnapshot) << "snapshot script exited with status" << WEXITSTATUS(*status);
        scriptFailed();
    }
    co_await awaitFuture(checkSnapshotLater(snapshot, std::move(request)), token);
}

} // namespace pylora::update
