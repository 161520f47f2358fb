#pragma once

#include "common/Cancellation.h"
#include "installer/MacUpdateTransaction.h"
#include "installer/UpdateSettings.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <sys/types.h>

namespace pylora::update {

// Bytes the user may still write on the volume that holds `path` (statvfs: f_bavail blocks of
// f_frsize). Throws PosixError.
qint64 availableSpace(const QString &path);

// Checks the staged update once more and puts a verified copy of the new app beside the
// installed one (the transaction's replacement). The copy is made under a temporary name and
// renamed into place, so a replacement that exists was copied whole; one that exists but no
// longer verifies is removed and copied again. Blocks; runs off the main thread.
// Throws MacUpdateError "暂存更新包已经变化，请重新下载。", "安装磁盘空间不足，服务保持运行。",
// "安装准备文件无效，服务保持运行。", and the errors of verification and copying.
struct ReplacementOperations {
    std::function<QString(const QString &, const installer::MacUpdateRelease &)> verifyPackage;
    std::function<QString(const QString &app, const QString &bundleID, const QString &build)> verifyApp;
    std::function<qint64(const QString &)> availableSpace = update::availableSpace;
    static ReplacementOperations configured();
};
void prepareUpdateReplacement(const installer::MacUpdateTransaction &transaction, const QString &state,
                              const ReplacementOperations &operations = ReplacementOperations::configured());

// The installer's line protocol, on the app's side.
struct InstallerLaunch {
    // The installer's executable inside the running bundle.
    static QString executable(const QString &bundlePath);
    std::chrono::milliseconds lineTimeout{10'000};
    std::chrono::milliseconds pollInterval{25};
    // How long the installer may take to end after SIGTERM before it is killed.
    std::chrono::milliseconds terminateGrace{3'000};
    // Asks the application to quit once the installer has committed.
    std::function<void()> terminate;
};

// Starts `executable` with the state folder as its one argument, in its own session, with a
// pipe on stdin and stdout, stderr on /dev/null and no other descriptor (never the instance
// lock); waits for "ready", sends "INSTALL", waits for "committed" and asks the app to quit.
// On any failure after the start the installer is terminated and reaped (bounded) first.
// Throws the start error, MacUpdateError "安装助手未就绪。", "安装提交未确认。",
// "安装助手没有确认状态。", CancelledError.
QCoro::Task<> launchUpdateInstaller(QString executable, QString state, InstallerLaunch launch, Cancellation token);

// One line (without its line feed) from the installer's non-blocking output, within the
// deadline on the boot clock: at most 127 bytes before the line feed, one byte per poll.
// Throws MacUpdateError "安装助手没有确认状态。" on end of file, a long line, a read error,
// the installer gone or the deadline, and CancelledError.
QCoro::Task<QString> readInstallerLine(int fd, pid_t process, std::chrono::milliseconds timeout, std::chrono::milliseconds poll,
                                       Cancellation token);

// Whether the child still runs (not reaped, not a zombie waiting). Never reaps it.
bool childIsRunning(pid_t process);

} // namespace pylora::update
