#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// What the launcher needs of the system, without Qt: every Gateway start runs through here, and
// each library the dynamic linker loads before main adds to that start. The rules are those of
// the app's shared code (common/PrivateFiles, installer/UpdateProcess, installer/PyloraPaths,
// platform/AppBundle), which the app and the installer use: a change to one belongs in both.
namespace pylora::launcher::sys {

// A failure with the text the launcher reports: a system call's error number and its wording,
// or a rule's own text.
class Failure : public std::exception {
public:
    explicit Failure(int code);
    Failure(int code, std::string text) : m_code(code), m_text(std::move(text)) {}
    int code() const noexcept { return m_code; }
    const char *what() const noexcept override { return m_text.c_str(); }

private:
    int m_code;
    std::string m_text;
};

// The system's wording of an error number.
std::string errorText(int code);

// ---- JSON, read as the app reads it --------------------------------------------------------------

struct JsonValue {
    enum class Type { Null, Boolean, Number, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    double number = 0;
    bool exact = false;     // an integer literal that fits in 64 bits, kept whole
    int64_t exactValue = 0;
    std::string string; // UTF-8
    std::vector<JsonValue> array;
    std::map<std::string, JsonValue> object; // a repeated key keeps its last value

    const JsonValue *member(const std::string &key) const;
    // The number when it is integral and fits in 64 bits.
    std::optional<int64_t> integer() const;
};

// Parses a whole document; nothing with the reason (and where) when it is not JSON.
std::optional<JsonValue> parseJson(const std::string &text, std::string *error = nullptr);
// A JSON string literal for UTF-8 text; invalid sequences become U+FFFD.
std::string jsonString(const std::string &text);

// ---- paths ------------------------------------------------------------------------------------

// "." and ".." and repeated separators resolved in the text alone, as QDir::cleanPath does.
std::string cleanPath(const std::string &path);
// The path without its last component ("/" for a top-level entry).
std::string parentPath(const std::string &path);
// Links resolved; nothing when the path does not exist.
std::optional<std::string> canonicalPath(const std::string &path);
// The edition's support folder: $XDG_DATA_HOME (when absolute), else $HOME/.local/share, with
// links resolved in the part that exists, plus "Pylora" or "Pylora Acceptance".
std::string supportFolder(bool acceptance);
// Whether the bundle's Contents/Info.json names the acceptance bundle; a missing, unreadable,
// oversized or malformed file is the release edition.
bool isAcceptanceBundle(const std::string &contentsFolder);

// ---- private files ----------------------------------------------------------------------------

// Creates the folder and its missing parents, each new one 0700; the result must be a real
// folder of the effective user. One open to group or others is narrowed to 0700 (`narrow`) or
// refused. Throws Failure.
void createPrivateFolder(const std::string &path, bool narrow, const std::string &unsafeText);
// Reads a regular file of the effective user with no group or other bit, never through a link,
// of at most `cap` bytes. Throws Failure with the open's or read's error, or `unsafeText`.
std::string readPrivateFile(const std::string &path, size_t cap, const std::string &unsafeText);
// Replaces `path` durably: `temporaryPrefix` + an upper-case UUID beside it, created 0600,
// written, fsynced, renamed over `path`, then the folder fsynced. The temporary file never
// outlives the call. Throws Failure: EACCES when the temporary file or the folder cannot be
// opened, EIO for a short write, a failed sync or a failed rename.
void writePrivateFile(const std::string &path, const std::string &bytes, const std::string &temporaryPrefix);

// ---- processes --------------------------------------------------------------------------------

// The fields after the last ')' of a /proc/<pid>/stat line.
struct ProcessStat {
    int32_t parent = 0;
    int32_t group = 0;
    uint64_t startTicks = 0;
    char state = 0;
    int64_t threads = 0;
    bool ended() const { return (state == 'Z' || state == 'X') && threads <= 1; }
};
std::optional<ProcessStat> parseStat(const std::string &line);

// A process named by identifier and boot-relative start time.
struct ProcessIdentity {
    int32_t pid = 0;
    int32_t parent = 0;
    int32_t group = 0;
    uint64_t started = 0;
    uint64_t microseconds = 0;
};
// Nothing when the process is gone or cannot be described (its executable link included).
std::optional<ProcessIdentity> inspect(pid_t pid);
// Whether group `group` has a member that has not ended (zombies nobody reaps do not count);
// members hidden from /proc while signal 0 reaches the group count as running.
bool groupIsRunning(int32_t group);

} // namespace pylora::launcher::sys
