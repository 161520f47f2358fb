#pragma once

#include "common/system/Failure.h"

#include <optional>
#include <string>

// PyloraGatewayLauncher: run by the login service, it prepares the Gateway's process (own
// group, umask, environment, logs, process record) and then replaces itself with the bundle's
// Gateway, so the Gateway keeps the launcher's pid, start time and group. With the single
// argument "--prevent-idle-sleep" it instead holds logind's idle-sleep inhibitor for as long as
// its parent keeps standard input open: it becomes PyloraIdleSleep, which lies beside it.
//
// The program links neither Qt nor libsystemd: it stands between the login service and every
// Gateway start, and each library the dynamic linker loads before main delays that start.
// Paths are bytes, as the system gives them.
namespace pylora::launcher {

namespace sys = pylora::system;

// The program that holds the idle-sleep inhibitor, in the launcher's own folder.
inline constexpr auto IdleSleepProgram = "PyloraIdleSleep";

// Where everything lies, derived from the launcher's own path
// ("<bundle>/Contents/Library/LaunchServices/PyloraGatewayLauncher").
struct LauncherPaths {
    std::string contents;
    std::string gateway;
    std::string runtime;
    std::string script;
    std::string buildIdentifier;

    static LauncherPaths fromExecutable(const std::string &executablePath);
};

// The launcher's own executable with links resolved, or nothing.
std::optional<std::string> launcherExecutablePath();

// Points standard output and error at "Logs/gateway.stdout.log" and "Logs/gateway.stderr.log"
// in the support folder, rotating a file above 2 MiB to ".1" first. Never throws: a failure is
// reported and leaves the remaining descriptors as they were.
void configureLogs(const std::string &supportFolder);
// Appends descriptor `fd` to `logFile` (created 0600); something other than a regular file
// there, a link included, is refused, never waited on or followed. Throws sys::Failure.
void redirectOutput(int fd, const std::string &logFile);

// Writes "gateway-process.json" for the running process, which is about to become the Gateway
// run by `executable`, with the mark of its environment (sys::MarkVariable). Refuses (EBUSY)
// while the group recorded by an earlier launch is still that launch's: its leader lives under
// the recorded start time, or a live member carries the recorded mark; EINVAL for a record
// without a usable group; the read errors of an existing record unchanged; ESRCH when
// this process cannot be described. Throws sys::Failure.
void writeProcessRecord(const std::string &supportFolder, const std::string &executable);

// The build identifier in `path` (64 hexadecimal characters after trimming), or nothing.
std::optional<std::string> readBuildIdentifier(const std::string &path);

// The Gateway's PATH: the runtime's folder, the system folders, then the inherited value whole.
std::string searchPath(const std::string &runtimeFolder, const std::optional<std::string> &inherited);

// The program: returns the exit status when it does not exec.
int runGatewayLauncher(int argc, char **argv);

} // namespace pylora::launcher
