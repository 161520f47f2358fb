#pragma once

#include <QString>

#include <optional>

// PyloraGatewayLauncher: run by the login service, it prepares the Gateway's process (own
// group, umask, environment, logs, process record) and then replaces itself with the bundle's
// Gateway, so the Gateway keeps the launcher's pid, start time and group. With the single
// argument "--prevent-idle-sleep" it instead holds logind's idle-sleep inhibitor for as long as
// its parent keeps standard input open.
namespace pylora::launcher {

// Where everything lies, derived from the launcher's own path
// ("<bundle>/Contents/Library/LaunchServices/PyloraGatewayLauncher").
struct LauncherPaths {
    QString contents;
    QString gateway;
    QString runtime;
    QString script;
    QString buildIdentifier;

    static LauncherPaths fromExecutable(const QString &executablePath);
    QString bundle() const;
};

// The launcher's own executable with links resolved, or nothing.
std::optional<QString> launcherExecutablePath();

// Points standard output and error at "Logs/gateway.stdout.log" and "Logs/gateway.stderr.log"
// in the support folder, rotating a file above 2 MiB to ".1" first. Never throws: a failure is
// reported and leaves the remaining descriptors as they were.
void configureLogs(const QString &supportFolder);
// Appends descriptor `fd` to `logFile` (created 0600). Throws PosixError.
void redirectOutput(int fd, const QString &logFile);

// Writes "gateway-process.json" for the running process, which is about to become the Gateway
// run by `executable`. Refuses (PosixError EBUSY) while any process of the group recorded by an
// earlier launch lives, unless that group number now plainly belongs to another group; EINVAL
// for a record without a usable group; the read errors of an existing record unchanged; ESRCH
// when this process cannot be described.
void writeProcessRecord(const QString &supportFolder, const QString &executable);

// The build identifier in `path` (64 hexadecimal characters after trimming), or nothing.
std::optional<QString> readBuildIdentifier(const QString &path);

// The Gateway's PATH: the runtime's folder, the system folders, then the inherited value whole.
QString searchPath(const QString &runtimeFolder, const std::optional<QString> &inherited);

// The program: returns the exit status when it does not exec.
int runGatewayLauncher(int argc, char **argv);

} // namespace pylora::launcher
