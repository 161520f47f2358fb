/*
 * Prepares and hands over an update install: it measures free space, re-verifies the staged
 * package and candidate app, and copies the candidate beside the installed app as a replacement
 * that is renamed into place whole. launchUpdateInstaller then spawns the installer from inside
 * the bundle in its own session, connected only by two pipes. It waits for a "ready" line, writes
 * INSTALL and waits for "committed". Each line is read byte by byte from a non-blocking pipe until
 * a deadline. On any failure the installer's stdin is closed and the child is terminated and
 * reaped before the error is rethrown; on success launch.terminate is called if set.
 */
#include "UpdateInstallation.h"

#include "MacUpdateModel.h"

#include "common/Async.h"
#include "common/BootClock.h"
#include "common/PosixError.h"
#include "common/UniqueFd.h"
#include "installer/MacUpdateError.h"
#include "installer/PackageArchive.h"
#include "installer/UpdateFiles.h"
#include "installer/UpdateVerification.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn so the installer inherits this process's environment.
extern char **environ;

namespace pylora::update {

using installer::MacUpdateError;

namespace {

// lstat does not follow symbolic links, so a link at the path counts as existing even if its
// target is gone.
bool exists(const QString &path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

// Every malformed, missing or late reply from the installer ends in this one error.
[[noreturn]] void noConfirmation() { throw MacUpdateError(QStringLiteral("安装助手没有确认状态。")); }

} // namespace

qint64 availableSpace(const QString &path)
{
    struct statvfs volume {};
    if (::statvfs(QFile::encodeName(path).constData(), &volume) != 0)
        throw PosixError(errno);
    // Blocks free to unprivileged users times the fragment size. For example, 1,000 blocks of
    // 4,096 bytes give 4,096,000 bytes.
    return qint64(volume.f_bavail) * qint64(volume.f_frsize);
}

ReplacementOperations ReplacementOperations::configured()
{
    ReplacementOperations operations;
    operations.verifyPackage = [](const QString &package, const installer::MacUpdateRelease &release) {
        return installer::UpdateFiles::verifyPackage(package, release);
    };
    operations.verifyApp = [](const QString &app, const QString &bundleID, const QString &build) {
        return installer::UpdateFiles::verifyApp(app, bundleID, build);
    };
    return operations;
}

void prepareUpdateReplacement(const installer::MacUpdateTransaction &transaction, const QString &state,
                              const ReplacementOperations &operations)
{
    const auto changed = [] { return MacUpdateError(QStringLiteral("暂存更新包已经变化，请重新下载。")); };
    // Both the package hash and the Gateway build reported for the candidate app must equal the
    // values recorded at download.
    if (operations.verifyPackage(transaction.package(state), transaction.release) != transaction.sha256)
        throw changed();
    if (operations.verifyApp(transaction.candidate(state), transaction.bundleID, transaction.release.build) != transaction.gatewayBuild)
        throw changed();

    const QString replacement = transaction.replacement();
    if (exists(replacement)) {
        // Left by an earlier attempt. The copy is renamed into place whole, so this one only
        // fails when something changed it since: start over with a fresh copy.
        try {
            // A leftover replacement that still verifies is reused as is. One that fails or throws
            // is removed and copied again.
            if (operations.verifyApp(replacement, transaction.bundleID, transaction.release.build) == transaction.gatewayBuild)
                return;
        } catch (const Error &error) {
            qCWarning(lcUpdate).noquote() << "replacement beside the app no longer verifies, copying it again:" << error.description();
        }
        installer::UpdateFiles::removeTree(replacement);
    }

    const QString folder = QFileInfo(transaction.destinationPath()).path();
    // Room for four times the package plus 100,000,000 bytes on the app's volume. For example,
    // 100,000,000 bytes of package need 500,000,000 free.
    const qint64 required = transaction.release.size * 4 + 100'000'000;
    if (operations.availableSpace(folder) < required)
        throw MacUpdateError(QStringLiteral("安装磁盘空间不足，服务保持运行。"));
    const QString partial = replacement + QStringLiteral(".partial");
    // Any partial copy left by an interrupted attempt is removed before copying.
    installer::UpdateFiles::removeTree(partial);
    installer::PackageArchive::copyTree(transaction.candidate(state), partial);
    if (::rename(QFile::encodeName(partial).constData(), QFile::encodeName(replacement).constData()) != 0) {
        // errno is saved before removeTree, which may change it, so the rename's own error is
        // reported.
        const int code = errno;
        installer::UpdateFiles::removeTree(partial);
        throw PosixError(code);
    }
    // Syncs the folder so the rename is durable before the copy is verified.
    installer::UpdateFiles::syncDirectory(folder);

    // The copy is verified in its final place, so a bad copy stops the install while the service
    // is still running.
    if (operations.verifyApp(replacement, transaction.bundleID, transaction.release.build) != transaction.gatewayBuild)
        throw MacUpdateError(QStringLiteral("安装准备文件无效，服务保持运行。"));
}

QString InstallerLaunch::executable(const QString &bundlePath)
{
    // The installer is taken from inside the bundle being replaced.
    return QDir(bundlePath).filePath(QStringLiteral("Contents/Library/LaunchServices/PyloraUpdateInstaller"));
}

bool childIsRunning(pid_t process)
{
    siginfo_t info {};
    // WNOWAIT: look without reaping, so a later wait still finds the status.
    if (::waitid(P_PID, id_t(process), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno == EINTR;
    return info.si_pid == 0;
}

QCoro::Task<QString> readInstallerLine(int fd, pid_t process, std::chrono::milliseconds timeout, std::chrono::milliseconds poll,
                                       Cancellation token)
{
    const int flags = ::fcntl(fd, F_GETFL);
    // Non-blocking, so read returns EAGAIN instead of blocking while the loop polls.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        noConfirmation();
    const Deadline deadline = Deadline::after(timeout);
    QByteArray line;
    while (!deadline.hasPassed()) {
        char byte = 0;
        const ssize_t got = ::read(fd, &byte, 1);
        if (got == 1) {
            // The newline ends the line and is not included in it.
            if (byte == '\n')
                co_return QString::fromUtf8(line);
            line.append(byte);
            // A reply of 128 bytes or more without a newline counts as a failure.
            if (line.size() >= 128)
                noConfirmation();
        } else if (got == 0) {
            // End of file means the installer closed its stdout before completing the line.
            noConfirmation();
        } else {
            const int code = errno;
            // An empty pipe is tolerated only while the child is still running; a dead child or
            // any other error fails at once.
            if ((code != EAGAIN && code != EINTR) || !childIsRunning(process))
                noConfirmation();
        }
        co_await sleepFor(poll, token);
    }
    noConfirmation();
}

namespace {

// A child of ours that must not outlive a failed hand-over.
struct SpawnedInstaller {
    pid_t pid = -1;
    UniqueFd input;  // our end of its stdin
    UniqueFd output; // our end of its stdout
};

SpawnedInstaller spawnInstaller(const QString &executable, const QString &state)
{
    // Both pipes are close-on-exec. The dup2 actions give the child its own copies on stdin and
    // stdout.
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
        throw PosixError(errno);
    // Wrapped at once, so a failure of the second pipe still closes the first.
    UniqueFd inRead(in[0]), inWrite(in[1]);
    if (::pipe2(out, O_CLOEXEC) != 0)
        throw PosixError(errno);
    UniqueFd outRead(out[0]), outWrite(out[1]);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    ::posix_spawn_file_actions_adddup2(&actions, inRead.get(), STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDOUT_FILENO);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Only the two pipes: nothing else of the app (the instance lock above all) is inherited,
    // whether or not it was opened close-on-exec.
    ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // Its own session: the installer outlives the app and its terminal.
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // An empty mask and default handling for every signal keep the installer from inheriting
    // blocked or ignored signals.
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t all;
    sigfillset(&all);
    ::posix_spawnattr_setsigdefault(&attributes, &all);

    const QByteArray program = QFile::encodeName(executable);
    const QByteArray argument = QFile::encodeName(state);
    char *argv[] = {const_cast<char *>(program.constData()), const_cast<char *>(argument.constData()), nullptr};
    pid_t pid = -1;
    // posix_spawn returns its error code instead of setting errno.
    const int status = ::posix_spawn(&pid, program.constData(), &actions, &attributes, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (status != 0)
        throw PosixError(status);
    // Only the parent's ends are returned. The child's ends close when their UniqueFds leave
    // scope, so a dead installer gives end of file on the output pipe.
    return {pid, std::move(inWrite), std::move(outRead)};
}

bool reaped(pid_t pid)
{
    int status = 0;
    const pid_t result = ::waitpid(pid, &status, WNOHANG);
    // ECHILD counts as reaped: there is no child left to wait for.
    return result == pid || (result < 0 && errno == ECHILD);
}

// Terminates the installer and waits for its end without blocking the thread: SIGTERM, a
// bounded wait, then SIGKILL and the final reap.
QCoro::Task<> endInstaller(pid_t pid, std::chrono::milliseconds grace, std::chrono::milliseconds poll)
{
    // SIGTERM is not sent to a child that has already been reaped.
    if (reaped(pid))
        co_return;
    ::kill(pid, SIGTERM);
    const Deadline deadline = Deadline::after(grace);
    while (!deadline.hasPassed()) {
        co_await sleepFor(poll);
        if (reaped(pid))
            co_return;
    }
    ::kill(pid, SIGKILL);
    for (;;) {
        if (reaped(pid))
            co_return;
        co_await sleepFor(poll);
    }
}

void writeInstall(UniqueFd &input)
{
    // One write of the eight bytes without the terminating NUL. A short write is reported as EIO,
    // an interrupted one is retried.
    static constexpr char line[] = "INSTALL\n";
    for (;;) {
        const ssize_t written = ::write(input.get(), line, sizeof line - 1);
        if (written == ssize_t(sizeof line - 1))
            break;
        if (written < 0 && errno == EINTR)
            continue;
        throw PosixError(written < 0 ? errno : EIO);
    }
    // Closing stdin after the line gives the installer end of file, so no further input is
    // pending.
    if (::close(input.release()) != 0)
        throw PosixError(errno);
}

} // namespace

QCoro::Task<> launchUpdateInstaller(QString executable, QString state, InstallerLaunch launch, Cancellation token)
{
    // Checked before spawning, so a cancelled install never starts the child.
    token.throwIfCancelled();
    SpawnedInstaller installer = spawnInstaller(executable, state);
    std::exception_ptr failure;
    try {
        const QString ready = co_await readInstallerLine(installer.output.get(), installer.pid, launch.lineTimeout, launch.pollInterval, token);
        if (ready != QLatin1String("ready"))
            throw MacUpdateError(QStringLiteral("安装助手未就绪。"));
        writeInstall(installer.input);
        const QString committed =
            co_await readInstallerLine(installer.output.get(), installer.pid, launch.lineTimeout, launch.pollInterval, token);
        if (committed != QLatin1String("committed"))
            throw MacUpdateError(QStringLiteral("安装提交未确认。"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Stdin is closed before the installer is ended, so it never sees input after a failed
        // hand-over.
        installer.input.reset();
        co_await endInstaller(installer.pid, launch.terminateGrace, launch.pollInterval);
        std::rethrow_exception(failure);
    }
    // The installer keeps running after a confirmed commit; only then is the app's own termination
    // requested, if one is set.
    if (launch.terminate)
        launch.terminate();
}

} // namespace pylora::update
