#include "GatewayLauncher.h"

#include "LogindInhibitor.h"
#include "common/system/Edition.h"
#include "common/system/Json.h"
#include "common/system/Paths.h"
#include "common/system/PrivateFiles.h"
#include "common/system/Processes.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace pylora::launcher {

using sys::Failure;
using sys::JsonValue;

namespace {

constexpr int LaunchFailed = 127;
constexpr off_t RotationThreshold = 2 * 1024 * 1024;
constexpr size_t BuildIdentifierReadLimit = 4096;
constexpr size_t MaximumRecordSize = 1024 * 1024;
// The launcher's wording of what the shared private-file rule refuses; the app words the
// same refusals in its own texts.
constexpr auto UnsafeRecordText = "the record's permissions or size are invalid.";
constexpr auto UnsafeFolderText = "the record folder's permissions are unsafe.";

// The platform's system log: the journal, and the standard error in force.
void systemLog(const std::string &message)
{
    ::syslog(LOG_ERR, "%s", message.c_str());
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
}

void writeStandardError(const std::string &message)
{
    const std::string line = message + '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

int knownErrno() { return errno != 0 ? errno : EIO; }

// The recorded group of an existing record, which must be an integral number above 1.
int32_t recordedGroup(const JsonValue &record)
{
    const JsonValue *group = record.member("group");
    if (!group || group->type != JsonValue::Type::Number)
        throw Failure(EINVAL);
    const double number = group->number;
    // Range first: converting a double outside int32 is undefined.
    if (!(number > 1 && number <= double(INT32_MAX)) || number != double(int32_t(number)))
        throw Failure(EINVAL);
    return int32_t(number);
}

// The record's process, read as strictly as the app reads it: all six members with their types,
// and the boot it names, if any.
std::optional<sys::ProcessIdentity> decodeRecord(const JsonValue &record)
{
    const auto integer = [&](const char *key, int64_t minimum, int64_t maximum) -> std::optional<int64_t> {
        const JsonValue *value = record.member(key);
        const auto number = value ? value->integer() : std::nullopt;
        return number && *number >= minimum && *number <= maximum ? number : std::nullopt;
    };
    const auto pid = integer("pid", INT32_MIN, INT32_MAX);
    const auto parent = integer("parent", INT32_MIN, INT32_MAX);
    const auto group = integer("group", INT32_MIN, INT32_MAX);
    const auto started = integer("started", 0, INT64_MAX);
    const auto microseconds = integer("microseconds", 0, INT64_MAX);
    const JsonValue *executable = record.member("executable");
    if (!pid || !parent || !group || !started || !microseconds || !executable || executable->type != JsonValue::Type::String)
        return std::nullopt;
    const auto text = [&](const char *key) {
        const JsonValue *value = record.member(key);
        return value && value->type == JsonValue::Type::String ? value->string : std::string();
    };
    return sys::ProcessIdentity{int32_t(*pid), int32_t(*parent), int32_t(*group), uint64_t(*started), uint64_t(*microseconds), {},
                                text("boot"), text("mark")};
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The length of the white space (as Unicode counts it) that starts at `at`, or 0.
size_t spaceAt(const std::string &text, size_t at)
{
    const auto byte = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    const unsigned char c = byte(at);
    if (c == ' ' || (c >= '\t' && c <= '\r'))
        return 1;
    if (c == 0xC2 && (byte(at + 1) == 0x85 || byte(at + 1) == 0xA0))
        return 2; // U+0085, U+00A0
    if (c == 0xE1 && byte(at + 1) == 0x9A && byte(at + 2) == 0x80)
        return 3; // U+1680
    if (c == 0xE2 && byte(at + 1) == 0x80) {
        const unsigned char last = byte(at + 2);
        if ((last >= 0x80 && last <= 0x8A) || last == 0xA8 || last == 0xA9 || last == 0xAF)
            return 3; // U+2000..U+200A, U+2028, U+2029, U+202F
    }
    if (c == 0xE2 && byte(at + 1) == 0x81 && byte(at + 2) == 0x9F)
        return 3; // U+205F
    if (c == 0xE3 && byte(at + 1) == 0x80 && byte(at + 2) == 0x80)
        return 3; // U+3000
    return 0;
}

// The length of the white space that ends at `end` (exclusive), or 0.
size_t spaceBefore(const std::string &text, size_t end)
{
    for (size_t length = 1; length <= 3 && length <= end; ++length) {
        if (spaceAt(text, end - length) == length)
            return length;
    }
    return 0;
}

} // namespace

LauncherPaths LauncherPaths::fromExecutable(const std::string &executablePath)
{
    LauncherPaths paths;
    paths.contents = sys::cleanPath(executablePath + "/../../..");
    paths.gateway = paths.contents + "/Resources/Gateway";
    paths.runtime = paths.gateway + "/bin/node";
    paths.script = paths.gateway + "/gateway.mjs";
    paths.buildIdentifier = paths.gateway + "/build-id";
    return paths;
}

std::optional<std::string> launcherExecutablePath() { return sys::canonicalPath("/proc/self/exe"); }

void redirectOutput(int fd, const std::string &logFile)
{
    // Never through a link, as every private file: a link there would have the Gateway append to
    // a file elsewhere, or create one where a dangling link points.
    const auto open = [&](struct stat *status) {
        try {
            return sys::PrivateFiles::openRegular(logFile, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0600, status);
        } catch (const sys::PrivateFiles::UnsafeFile &) {
        } catch (const Failure &failure) {
            if (failure.code() != ELOOP)
                throw;
        }
        throw Failure(EACCES, logFile + " is not a regular file.");
    };
    // The size is the opened file's, not whatever the name leads to.
    struct stat status {};
    UniqueFd opened = open(&status);
    if (status.st_size > RotationThreshold) {
        const std::string rotated = logFile + ".1";
        ::unlink(rotated.c_str());
        if (::rename(logFile.c_str(), rotated.c_str()) != 0)
            throw Failure(knownErrno());
        opened = open(nullptr);
    }
    if (::dup2(opened.get(), fd) < 0)
        throw Failure(knownErrno());
}

void configureLogs(const std::string &supportFolder)
{
    const std::string logs = supportFolder + "/Logs";
    try {
        // Missing parents too; each new folder gets what the umask leaves of 0777.
        for (size_t slash = logs.find('/', 1);; slash = logs.find('/', slash + 1)) {
            const std::string prefix = logs.substr(0, slash);
            if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)
                throw Failure(knownErrno());
            if (slash == std::string::npos)
                break;
        }
        struct stat status {};
        if (::stat(logs.c_str(), &status) != 0)
            throw Failure(knownErrno());
        if (!S_ISDIR(status.st_mode))
            throw Failure(ENOTDIR);
        if (::chmod(logs.c_str(), 0700) != 0)
            throw Failure(knownErrno());
        redirectOutput(STDOUT_FILENO, logs + "/gateway.stdout.log");
        redirectOutput(STDERR_FILENO, logs + "/gateway.stderr.log");
    } catch (const Failure &failure) {
        systemLog(std::string("Gateway log setup failed: ") + failure.what());
    }
}

void writeProcessRecord(const std::string &supportFolder, const std::string &executable)
{
    const std::string recordPath = supportFolder + "/gateway-process.json";
    struct stat existing {};
    if (::lstat(recordPath.c_str(), &existing) == 0) {
        std::string bytes;
        try {
            bytes = sys::PrivateFiles::readFile(recordPath, MaximumRecordSize);
        } catch (const sys::PrivateFiles::UnsafeFile &) {
            throw Failure(EACCES, UnsafeRecordText);
        }
        std::string parseError;
        const auto document = sys::parseJson(bytes, &parseError);
        if (!document)
            throw Failure(EINVAL, "gateway-process.json is not JSON: " + parseError);
        if (document->type != JsonValue::Type::Object)
            throw Failure(EINVAL);
        const int32_t group = recordedGroup(*document);
        // Children of an earlier Gateway that died live on in its group and hold it: a new
        // Gateway must not start beside them. They prove themselves by the record's mark; a
        // group under that number that nothing proves ours, or a record of an earlier boot,
        // holds nothing.
        if (group != ::getpgrp() && sys::recordedGroupIsRunning(group, decodeRecord(*document)))
            throw Failure(EBUSY);
    }

    const auto self = sys::inspect(::getpid());
    if (!self)
        throw Failure(ESRCH);
    // Compact, members in the order the app's JSON writer gives them.
    const std::string boot = self->boot.empty() ? std::string() : "\"boot\":" + sys::jsonString(self->boot) + ',';
    const char *inherited = std::getenv(sys::MarkVariable);
    const std::string mark = inherited && sys::isMark(inherited) ? ",\"mark\":" + sys::jsonString(inherited) : std::string();
    const std::string record = "{" + boot + "\"executable\":" + sys::jsonString(executable) + ",\"group\":" + std::to_string(::getpgrp())
        + mark + ",\"microseconds\":" + std::to_string(self->microseconds) + ",\"parent\":" + std::to_string(::getppid())
        + ",\"pid\":" + std::to_string(self->pid) + ",\"started\":" + std::to_string(self->started) + "}";
    try {
        sys::PrivateFiles::writeFile(recordPath, record, ".gateway-process-", EACCES);
    } catch (const sys::PrivateFiles::UnsafeFolder &) {
        throw Failure(EACCES, UnsafeFolderText);
    }
}

std::optional<std::string> readBuildIdentifier(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // The whole file counts: a valid start followed by more than the limit is not valid.
    char buffer[BuildIdentifierReadLimit + 1];
    size_t filled = 0;
    while (filled < sizeof buffer) {
        const ssize_t count = ::read(fd, buffer + filled, sizeof buffer - filled);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        filled += size_t(count);
    }
    ::close(fd);
    if (filled > BuildIdentifierReadLimit)
        return std::nullopt;
    const std::string bytes(buffer, filled);
    size_t begin = 0, end = bytes.size();
    while (begin < end && spaceAt(bytes, begin) > 0)
        begin += spaceAt(bytes, begin);
    while (end > begin && spaceBefore(bytes, end) > 0)
        end -= spaceBefore(bytes, end);
    const std::string text = bytes.substr(begin, end - begin);
    if (text.size() != 64)
        return std::nullopt;
    for (const char c : text) {
        if (!isHexDigit(c))
            return std::nullopt;
    }
    return text;
}

std::string searchPath(const std::string &runtimeFolder, const std::optional<std::string> &inherited)
{
    std::string joined;
    for (const std::string &entry : {runtimeFolder, std::string("/usr/bin"), std::string("/bin"), std::string("/usr/sbin"),
                                     std::string("/sbin"), inherited.value_or(std::string())}) {
        if (entry.empty())
            continue;
        if (!joined.empty())
            joined += ':';
        joined += entry;
    }
    return joined;
}

namespace {

int launch()
{
    const auto executable = launcherExecutablePath();
    if (!executable) {
        systemLog("Gateway launch failed: executable path is unavailable.");
        return LaunchFailed;
    }
    const LauncherPaths paths = LauncherPaths::fromExecutable(*executable);

    // The Gateway leads its own group, so the whole group can be found and stopped later. A
    // session leader (started by setsid) cannot change group but already leads one.
    if (::setpgid(0, 0) != 0 && ::getpgrp() != ::getpid())
        return LaunchFailed;

    const bool acceptance = sys::isAcceptanceBundle(paths.contents);
    const std::string supportFolder = sys::supportFolder(acceptance);
    ::setenv("PYLORA_HOME", supportFolder.c_str(), 1);

    if (acceptance) {
        const std::string codexHome = supportFolder + "/Codex";
        try {
            sys::PrivateFiles::createFolder(codexHome, true);
        } catch (const Failure &failure) {
            systemLog(std::string("Acceptance Codex directory failed: ") + failure.what());
            return LaunchFailed;
        }
        ::setenv("CODEX_HOME", codexHome.c_str(), 1);
    }

    ::setenv("PYLORA_MANAGED", "true", 1);
    // The registration that started us gave the mark; started otherwise (the systemd unit, by
    // hand), we make one, so that what the Gateway leaves behind can still be told ours.
    if (const char *mark = std::getenv(sys::MarkVariable); !mark || !sys::isMark(mark)) {
        if (const std::string made = sys::newMark(); !made.empty())
            ::setenv(sys::MarkVariable, made.c_str(), 1);
        else
            ::unsetenv(sys::MarkVariable);
    }
    ::umask(077);
    configureLogs(supportFolder);

    try {
        writeProcessRecord(supportFolder, paths.runtime);
    } catch (const std::exception &error) {
        writeStandardError(std::string("Gateway process record failed: ") + error.what());
        return LaunchFailed;
    }

    const auto buildIdentifier = readBuildIdentifier(paths.buildIdentifier);
    if (!buildIdentifier) {
        writeStandardError("Gateway launch failed: build-id is missing or invalid.");
        return LaunchFailed;
    }
    ::setenv("PYLORA_BUILD_ID", buildIdentifier->c_str(), 1);
    writeStandardError("Gateway launcher starting build=" + *buildIdentifier);

    const char *inherited = std::getenv("PATH");
    const std::string path = searchPath(sys::parentPath(paths.runtime), inherited ? std::optional<std::string>(inherited) : std::nullopt);
    ::setenv("PATH", path.c_str(), 1);

    char *const arguments[] = {const_cast<char *>(paths.runtime.c_str()), const_cast<char *>(paths.script.c_str()), nullptr};
    ::execv(paths.runtime.c_str(), arguments);
    const int execError = errno; // before building the message allocates
    systemLog("Gateway launch failed for " + paths.runtime + ": " + sys::errorText(execError));
    return LaunchFailed;
}

// Becomes the idle-sleep program, keeping this process and its standard streams, so that the
// parent talks to it as to the launcher. When it cannot be run, the mode fails as it does
// without a bus to reach logind on.
int holdIdleSleep()
{
    const auto executable = launcherExecutablePath();
    std::string program = IdleSleepProgram;
    int error = ENOENT;
    if (executable) {
        program = sys::parentPath(*executable) + '/' + IdleSleepProgram;
        char *const arguments[] = {program.data(), nullptr};
        ::execv(program.c_str(), arguments);
        error = errno;
    }
    std::printf("error:%d\n", int(InhibitFailure::BusUnavailable));
    std::fflush(stdout);
    std::fprintf(stderr, "Idle-sleep inhibitor unavailable: cannot run %s: %s\n", program.c_str(), sys::errorText(error).c_str());
    return 1;
}

} // namespace

int runGatewayLauncher(int argc, char **argv)
{
    ::openlog("PyloraGatewayLauncher", LOG_PID, LOG_USER);
    if (argc == 2 && std::strcmp(argv[1], "--prevent-idle-sleep") == 0)
        return holdIdleSleep();
    return launch();
}

} // namespace pylora::launcher
