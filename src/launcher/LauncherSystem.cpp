/*
 * Gives the launcher its system helpers using only the C and C++ libraries: a JSON reader that
 * accepts what the app's reader accepts, a JSON string writer, path cleaning and resolution,
 * owner-only folders and files, and process facts read from /proc. The parser walks one text with
 * a single cursor and keeps only its first error, so a failed document reports the reason and the
 * offset where reading stopped. readPrivateFile and writePrivateFile check owner and mode through
 * the descriptor they use; writePrivateFile publishes by writing a temporary file, syncing it and
 * renaming it over the target. inspect and groupIsRunning both read each process's stat line
 * through readStat and parseStat, from an open /proc/<pid> handle.
 */
#include "LauncherSystem.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pylora::launcher::sys {

namespace {

// Closes a descriptor when it goes.
struct Descriptor {
    // -1 means no descriptor; the destructor and the bool test both rely on it, so a failed open
    // (which returns -1) needs no special case.
    int fd = -1;
    explicit Descriptor(int value) : fd(value) {}
    // Copying is deleted so that exactly one object closes a descriptor; writePrivateFile's
    // Cleanup holds it by reference and sets fd to -1 after closing, so the destructor does not
    // close it a second time.
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    explicit operator bool() const { return fd >= 0; }
};

// Reads to the end, refusing more than `cap` bytes (false then). Throws Failure on a read error.
bool readAll(int fd, size_t cap, std::string &out)
{
    // The cap is checked before each append, so out never exceeds it; on refusal out keeps only
    // the earlier chunks. Example: cap 4096 and a 5000-byte stat line arriving in one read gives
    // false with out empty.
    out.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried rather than reported.
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throw Failure(errno);
        if (count == 0)
            return true;
        if (out.size() + size_t(count) > cap)
            return false;
        out.append(buffer, size_t(count));
    }
}

// ---- UTF-8 ----

// Decodes one code point at `i`, advancing it; -1 for an invalid sequence (one byte consumed).
long decodeUtf8(const std::string &text, size_t &i)
{
    const auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
    // Precondition: i < text.size(), since the lead byte is read unchecked; parseString checks
    // atEnd first and jsonString loops while i is in range.
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    int length = 0;
    long minimum = 0;
    long code = 0;
    // The lead byte fixes the length and the smallest code point that length may encode; a stray
    // continuation byte or a byte from 0xF8 up falls to the invalid branch.
    if ((lead & 0xE0) == 0xC0) {
        length = 2, minimum = 0x80, code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, minimum = 0x800, code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, minimum = 0x10000, code = lead & 0x07;
    } else {
        ++i;
        return -1;
    }
    // A sequence cut short by the end of the text is invalid; only the lead byte is consumed.
    if (i + size_t(length) > text.size()) {
        ++i;
        return -1;
    }
    for (int k = 1; k < length; ++k) {
        if ((byte(i + size_t(k)) & 0xC0) != 0x80) {
            ++i;
            return -1;
        }
        code = (code << 6) | (byte(i + size_t(k)) & 0x3F);
    }
    // Overlong forms, values above the Unicode range and surrogates are refused. Example: C3 A9
    // gives (0x03 << 6) | 0x29 = 0xE9, accepted; C0 80 gives 0, below 0x80, so -1. Each failure
    // consumes one byte, so jsonString can resume at the next.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        ++i;
        return -1;
    }
    i += size_t(length);
    return code;
}

// Expects a code point from 0 to 0x10FFFF; the thresholds pick 1 to 4 bytes. Example: 0x1F600
// becomes F0 9F 98 80.
void appendUtf8(std::string &out, long code)
{
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

// ---- JSON ----

// Reads what the app's reader (Qt's) reads: RFC 8259, plus what Qt lets through (control
// characters inside strings, any escaped ASCII character as itself, "1.").

class JsonParser {
public:
    // Holds a reference to the text, which must outlive the parser; the cursor and error are never
    // reset, so each parser reads one document.
    explicit JsonParser(const std::string &text) : m_text(text) {}

    // Only an object or array at the top is accepted; on failure the message gets the reason and
    // the cursor offset, and the result is empty.
    std::optional<JsonValue> document(std::string *error)
    {
        JsonValue value;
        skipSpace();
        // A lone scalar is refused, as the app's reader refuses it.
        const bool container = m_at < m_text.size() && (m_text[m_at] == '{' || m_text[m_at] == '[');
        if (!container)
            fail("illegal value");
        else if (parseValue(value, 0))
            skipSpace();
        // Anything but whitespace after the container fails, so "{}x" is refused with the offset
        // of the x.
        if (!m_error && m_at != m_text.size())
            fail("garbage at the end of the document");
        if (m_error) {
            if (error)
                *error = std::string(m_error) + " at offset " + std::to_string(m_at);
            return std::nullopt;
        }
        return value;
    }

private:
    // The top container has depth 0, so a value nested more than 1024 levels below it fails; this
    // bounds the recursion of parseValue.
    static constexpr int NestingLimit = 1024;

    // Keeps the first reason only, since outer callers fail again as the error unwinds; returning
    // false lets callers write "return fail(...)".
    bool fail(const char *reason)
    {
        if (!m_error)
            m_error = reason;
        return false;
    }
    bool atEnd() const { return m_at >= m_text.size(); }
    // Precondition: not atEnd; every caller checks first.
    char peek() const { return m_text[m_at]; }
    void skipSpace()
    {
        while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++m_at;
    }
    bool literal(const char *word)
    {
        const size_t length = std::strlen(word);
        // compare clips at the text's end, so a truncated "tru" fails here; "truex" passes here
        // and then fails at the caller's separator check.
        if (m_text.compare(m_at, length, word) != 0)
            return fail("illegal value");
        m_at += length;
        return true;
    }

    bool parseValue(JsonValue &value, int depth)
    {
        if (depth > NestingLimit)
            return fail("too deeply nested document");
        skipSpace();
        if (atEnd())
            return fail("unterminated document");
        switch (peek()) {
        case '{':
            return parseObject(value, depth);
        case '[':
            return parseArray(value, depth);
        case '"':
            // The type is set before the content is parsed; on failure the whole document is
            // dropped anyway.
            value.type = JsonValue::Type::String;
            return parseString(value.string);
        case 't':
            value.type = JsonValue::Type::Boolean;
            value.boolean = true;
            return literal("true");
        case 'f':
            value.type = JsonValue::Type::Boolean;
            return literal("false");
        case 'n':
            value.type = JsonValue::Type::Null;
            return literal("null");
        default:
            // Anything else, digits or not, goes to parseNumber, which reports "illegal number"
            // for text that is not one.
            return parseNumber(value);
        }
    }

    bool parseObject(JsonValue &value, int depth)
    {
        value.type = JsonValue::Type::Object;
        ++m_at;
        skipSpace();
        if (!atEnd() && peek() == '}') {
            ++m_at;
            return true;
        }
        for (;;) {
            skipSpace();
            std::string key;
            if (atEnd() || peek() != '"')
                return fail("missing name");
            if (!parseString(key))
                return false;
            skipSpace();
            if (atEnd() || peek() != ':')
                return fail("missing name separator");
            ++m_at;
            JsonValue member;
            if (!parseValue(member, depth + 1))
                return false;
            // A repeated name replaces the earlier value, so the last one wins.
            value.object[key] = std::move(member);
            skipSpace();
            if (atEnd())
                return fail("unterminated object");
            if (peek() == '}') {
                ++m_at;
                return true;
            }
            if (peek() != ',')
                return fail("missing value separator");
            ++m_at;
        }
    }

    bool parseArray(JsonValue &value, int depth)
    {
        value.type = JsonValue::Type::Array;
        ++m_at;
        skipSpace();
        // An empty array ends here; "[1,]" fails instead, because parseValue finds no value before
        // the bracket.
        if (!atEnd() && peek() == ']') {
            ++m_at;
            return true;
        }
        for (;;) {
            JsonValue element;
            if (!parseValue(element, depth + 1))
                return false;
            value.array.push_back(std::move(element));
            skipSpace();
            if (atEnd())
                return fail("unterminated array");
            if (peek() == ']') {
                ++m_at;
                return true;
            }
            if (peek() != ',')
                return fail("missing value separator");
            ++m_at;
        }
    }

    // Each character is consumed as it is read, so after a bad digit the error offset points just
    // past it.
    bool hex4(long &code)
    {
        if (m_at + 4 > m_text.size())
            return fail("illegal escape sequence");
        code = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = m_text[m_at++];
            code <<= 4;
            if (c >= '0' && c <= '9')
                code |= c - '0';
            else if (c >= 'a' && c <= 'f')
                code |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                code |= c - 'A' + 10;
            else
                return fail("illegal escape sequence");
        }
        return true;
    }

    bool parseString(std::string &out)
    {
        // Appends to out without clearing it; both callers pass an empty string.
        ++m_at; // the opening quote
        for (;;) {
            if (atEnd())
                return fail("unterminated string");
            const unsigned char c = static_cast<unsigned char>(peek());
            if (c == '"') {
                ++m_at;
                return true;
            }
            // Raw bytes are only checked to be valid UTF-8 and copied unchanged; raw control
            // characters pass, as the app's reader lets them.
            if (c != '\\') {
                const size_t start = m_at;
                if (decodeUtf8(m_text, m_at) < 0)
                    return fail("invalid UTF8 string");
                out.append(m_text, start, m_at - start);
                continue;
            }
            ++m_at;
            if (atEnd())
                return fail("illegal escape sequence");
            const char escape = m_text[m_at++];
            switch (escape) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                long code = 0;
                if (!hex4(code))
                    return false;
                if (code >= 0xD800 && code <= 0xDBFF && m_text.compare(m_at, 2, "\\u") == 0) {
                    const size_t back = m_at;
                    m_at += 2;
                    long low = 0;
                    if (!hex4(low))
                        return false;
                    // If the second escape is not a low surrogate the cursor goes back to it, so
                    // it is read again as its own escape and the high half becomes U+FFFD.
                    if (low >= 0xDC00 && low <= 0xDFFF)
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    else
                        m_at = back;
                }
                if (code >= 0xD800 && code <= 0xDFFF)
                    code = 0xFFFD; // a lone surrogate
                appendUtf8(out, code);
                break;
            }
            default:
                // The app's reader takes any other escaped character as itself.
                if (static_cast<unsigned char>(escape) >= 0x80)
                    return fail("illegal escape sequence");
                // Only ASCII is taken as itself; a byte from 0x80 up after a backslash fails.
                out += escape;
            }
        }
    }

    // The extent of a number is scanned as the app's reader scans it (digits after the point
    // may be missing); the text must then convert whole.
    bool parseNumber(JsonValue &value)
    {
        // The extent scan accepts things strict JSON does not, such as "1." or "-"; the
        // conversions below then decide.
        const size_t start = m_at;
        const auto digits = [&] {
            while (!atEnd() && peek() >= '0' && peek() <= '9')
                ++m_at;
        };
        if (!atEnd() && peek() == '-')
            ++m_at;
        if (!atEnd() && peek() == '0')
            ++m_at;
        else
            digits();
        bool integral = true;
        if (!atEnd() && peek() == '.') {
            ++m_at;
            const size_t fraction = m_at;
            digits();
            // A point with no digits after it keeps the number integral: "1." is integral here,
            // but strtoll stops at the point, so it falls through to strtod and becomes 1.0, not
            // exact.
            integral = m_at == fraction;
        }
        if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
            ++m_at;
            integral = false;
            if (!atEnd() && (peek() == '+' || peek() == '-'))
                ++m_at;
            digits();
        }
        const std::string literal = m_text.substr(start, m_at - start);
        value.type = JsonValue::Type::Number;
        if (integral) {
            errno = 0;
            char *end = nullptr;
            const long long exact = std::strtoll(literal.c_str(), &end, 10);
            // A whole integer within long long is stored exactly; "99999999999999999999" overflows
            // (errno set) and falls to the double path, where it is kept as an inexact number.
            if (errno == 0 && !literal.empty() && *end == '\0') {
                value.exact = true;
                value.exactValue = exact;
                value.number = double(exact);
                return true;
            }
        }
        char *end = nullptr;
        value.number = std::strtod(literal.c_str(), &end);
        // "-", "1e" and text that is not a number leave characters unconverted, and "1e999"
        // converts to infinity; all four fail.
        if (literal.empty() || *end != '\0' || !std::isfinite(value.number))
            return fail("illegal number");
        return true;
    }

    // First failure reason, or null while parsing still succeeds.
    const std::string &m_text;
    size_t m_at = 0;
    const char *m_error = nullptr;
};

// ---- paths ----

std::string absoluteClean(const std::string &path)
{
    // A relative path is joined to the working directory; if that cannot be found, "/" is used
    // instead.
    if (!path.empty() && path.front() == '/')
        return cleanPath(path);
    char *here = ::getcwd(nullptr, 0);
    const std::string base = here ? here : "/";
    std::free(here);
    return cleanPath(base + '/' + path);
}

bool exists(const std::string &path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

std::string fileName(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path with links resolved in the part that exists; the missing rest kept as written.
std::string resolved(const std::string &path)
{
    // Trailing components that do not exist yet are peeled off and kept as written. Example:
    // "/home/u/.local/share" with share missing resolves "/home/u/.local" and then appends
    // "share".
    std::string existing = cleanPath(path);
    std::vector<std::string> missing;
    while (!existing.empty() && existing != "/" && !exists(existing)) {
        missing.insert(missing.begin(), fileName(existing));
        existing = parentPath(existing);
    }
    // If the existing part cannot be canonicalised, it is kept cleaned but with links unresolved.
    std::string base = canonicalPath(existing).value_or(existing);
    for (const std::string &part : missing)
        base = cleanPath(base + '/' + part);
    return base;
}

// An unset variable and an empty one both give an empty string.
std::string environment(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

// Sixteen random bytes formatted as an uppercase UUID, used to name temporary files; if getrandom
// fails the unfilled bytes stay zero.
std::string upperCaseUuid()
{
    unsigned char bytes[16] = {};
    size_t filled = 0;
    while (filled < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // the exclusive create still refuses a name in use
        filled += size_t(n);
    }
    // Sets the version-4 and variant bits of a random UUID.
    bytes[6] = (bytes[6] & 0x0F) | 0x40;
    bytes[8] = (bytes[8] & 0x3F) | 0x80;
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

// ---- processes ----

constexpr size_t StatLineLimit = 4096;
// readlinkat stops at this size without a terminator; inspect only uses the return count.
constexpr size_t ExecutablePathLimit = 4096;

std::string readStat(int processFd)
{
    // Any failure, a line over 4096 bytes included, gives an empty string, which parseStat rejects
    // because it has no ')'.
    const Descriptor fd(::openat(processFd, "stat", O_RDONLY | O_CLOEXEC));
    std::string line;
    try {
        if (!fd || !readAll(fd.fd, StatLineLimit, line))
            return {};
    } catch (const Failure &) {
        return {};
    }
    return line;
}

// The whole token must convert, with no range error; an empty token is refused.
std::optional<int64_t> parseSigned(const std::string &token)
{
    if (token.empty())
        return std::nullopt;
    errno = 0;
    char *end = nullptr;
    const long long value = std::strtoll(token.c_str(), &end, 10);
    if (errno != 0 || *end != '\0')
        return std::nullopt;
    return value;
}

// Parent and group are kept as int32_t, so wider values make the stat line unusable.
bool inInt32(int64_t value) { return value >= INT32_MIN && value <= INT32_MAX; }

// Only positive values up to INT32_MAX count, so /proc entries such as "self" are skipped.
std::optional<int32_t> numericName(const char *name)
{
    const auto value = parseSigned(name);
    return value && *value > 0 && *value <= INT32_MAX ? std::optional(int32_t(*value)) : std::nullopt;
}

} // namespace

// Keeps the code and its text so the message survives later changes of errno.
Failure::Failure(int code) : m_code(code), m_text(errorText(code)) {}

std::string errorText(int code)
{
    char buffer[256] = {};
    // GNU strerror_r may return a static text instead of filling the buffer.
    const char *text = ::strerror_r(code, buffer, sizeof buffer);
    // Uses the returned pointer, which may point at static text; the buffer is the fallback.
    return text ? text : buffer;
}

// Returns null for a non-object or a missing name; the pointer stays valid only while this value
// is unchanged.
const JsonValue *JsonValue::member(const std::string &key) const
{
    if (type != Type::Object)
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &it->second;
}

std::optional<int64_t> JsonValue::integer() const
{
    if (type != Type::Number)
        return std::nullopt;
    // An exact integer is returned as parsed, so 9007199254740993 is not rounded through a double;
    // otherwise the double must be whole and within int64_t, -2^63 included.
    if (exact)
        return exactValue;
    // 2^63 is exactly representable; anything at or above it does not fit.
    if (std::trunc(number) != number || number < -9223372036854775808.0 || number >= 9223372036854775808.0)
        return std::nullopt;
    return int64_t(number);
}

std::optional<JsonValue> parseJson(const std::string &text, std::string *error)
{
    // Each call uses a fresh parser; error may be null when the caller does not want the reason.
    return JsonParser(text).document(error);
}

std::string jsonString(const std::string &text)
{
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const long code = decodeUtf8(text, i);
        switch (code) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (code < 0) {
                appendUtf8(out, 0xFFFD);
            } else if (code < 0x20) {
                out += "\\u00";
                out += hex[code >> 4];
                out += hex[code & 0xF];
            } else {
                appendUtf8(out, code);
            }
        }
    }
    out += '"';
    return out;
}

// Drops empty and "." parts and lets ".." cancel the part before it. Example: "/usr//./lib/" gives
// "/usr/lib", "a/../../b" gives "../b", and "/.." gives "/.." since ".." is kept above the top.
std::string cleanPath(const std::string &path)
{
    if (path.empty())
        return path;
    const bool absolute = path.front() == '/';
    std::vector<std::string> parts;
    size_t start = 0;
    // Runs while start is at most the size, so the last part after the final slash is read; start
    // then becomes size + 1.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part.empty() || part == ".") {
            // nothing
        } else if (part == "..") {
            // Above the top, ".." stays, as the app's path cleaning keeps it.
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else
                parts.push_back(part);
        } else {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out += '/';
        out += parts[i];
    }
    // A relative path that cancels out entirely, such as "a/..", becomes ".".
    return out.empty() ? "." : out;
}

// Expects a cleaned path: "/a" gives "/", "a" gives ".", and a trailing slash would not be
// removed.
std::string parentPath(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::optional<std::string> canonicalPath(const std::string &path)
{
    char *real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return std::nullopt;
    std::string result = real;
    std::free(real);
    return result;
}

// Example: with XDG_DATA_HOME unset and HOME empty, "/" + "/.local/share" is cleaned by resolved
// to "/.local/share", and "/Pylora" is appended.
std::string supportFolder(bool acceptance)
{
    const std::string configured = environment("XDG_DATA_HOME");
    std::string dataHome;
    // The XDG rules ignore a relative value.
    if (!configured.empty() && configured.front() == '/') {
        dataHome = resolved(configured);
    } else {
        const std::string home = environment("HOME");
        dataHome = resolved((home.empty() ? std::string("/") : cleanPath(home)) + "/.local/share");
    }
    return dataHome + (acceptance ? "/Pylora Acceptance" : "/Pylora");
}

bool isAcceptanceBundle(const std::string &contentsFolder)
{
    // Any failure (missing, too large, unreadable, bad JSON, wrong identifier) gives false, that
    // is the non-acceptance folder.
    constexpr size_t MaximumInfoSize = 256 * 1024;
    const std::string path = contentsFolder + "/Info.json";
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && size_t(status.st_size) > MaximumInfoSize)
        return false;
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return false;
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t count = ::read(fd.fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        // The read is capped too, since the file may grow after the stat or the stat may fail;
        // text cut at the cap fails to parse, giving false.
        text.append(buffer, std::min(size_t(count), MaximumInfoSize - text.size()));
        if (text.size() == MaximumInfoSize)
            break;
    }
    const auto info = parseJson(text);
    const JsonValue *identifier = info ? info->member("CFBundleIdentifier") : nullptr;
    return identifier && identifier->type == JsonValue::Type::String
        && identifier->string == "works.vandrelle.pylora.macos.acceptance";
}

// Creates every missing ancestor with mode 0700 and leaves existing ones as they are, then
// requires the target to be a directory owned by this user that is not a link. Extra mode bits on
// it are removed only when narrow is set; otherwise they fail with unsafeText.
void createPrivateFolder(const std::string &path, bool narrow, const std::string &unsafeText)
{
    const std::string target = absoluteClean(path);
    // Starting the search at 1 skips the root's slash; the last pass takes the whole path, since
    // substr with npos runs to the end.
    for (size_t slash = target.find('/', 1);; slash = target.find('/', slash + 1)) {
        const std::string prefix = target.substr(0, slash);
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            throw Failure(errno);
        if (slash == std::string::npos)
            break;
    }
    struct stat status {};
    // lstat, so a link put in the folder's place fails rather than being followed.
    if (::lstat(target.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
        throw Failure(EACCES, unsafeText);
    if ((status.st_mode & 077) == 0)
        return;
    if (!narrow)
        throw Failure(EACCES, unsafeText);
    // Narrowed through a descriptor, checked again, so that the folder changed is the folder tested.
    const Descriptor fd(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // O_DIRECTORY and O_NOFOLLOW make the open fail on a link or non-directory; ownership is
    // checked again on the descriptor before fchmod.
    if (!fd || ::fstat(fd.fd, &status) != 0 || status.st_uid != ::geteuid() || ::fchmod(fd.fd, 0700) != 0)
        throw Failure(EACCES, unsafeText);
}

// Throws the open's errno (a link in the last place fails through O_NOFOLLOW), and EACCES with
// unsafeText for a file that is not regular, not owned by this user, open to group or others, or
// larger than cap.
std::string readPrivateFile(const std::string &path, size_t cap, const std::string &unsafeText)
{
    // Non-blocking, so that a FIFO put in the file's place cannot hang the open.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd)
        throw Failure(errno);
    struct stat status {};
    if (::fstat(fd.fd, &status) != 0)
        throw Failure(errno);
    if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & 077) != 0
        || size_t(status.st_size) > cap)
        throw Failure(EACCES, unsafeText);
    std::string bytes;
    // The file may have grown since the check; it may not grow past the cap.
    if (!readAll(fd.fd, cap, bytes))
        throw Failure(EACCES, unsafeText);
    return bytes;
}

// The temporary file lies beside the target, so the rename stays on one filesystem and replaces
// the target in one step; the original errno is not kept, failures are reported as EACCES or EIO.
void writePrivateFile(const std::string &path, const std::string &bytes, const std::string &temporaryPrefix)
{
    const std::string target = absoluteClean(path);
    const std::string folder = parentPath(target);
    const std::string temporary = folder + '/' + temporaryPrefix + upperCaseUuid();
    Descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd)
        throw Failure(EACCES);
    // Declared after fd, so it runs first: it closes, clears fd, and removes the temporary name,
    // which after a successful rename no longer exists.
    struct Cleanup {
        Descriptor &fd;
        const std::string &name;
        ~Cleanup()
        {
            ::close(fd.fd);
            fd.fd = -1;
            ::unlink(name.c_str()); // nothing left after a successful rename
        }
    } cleanup{fd, temporary};

    for (size_t written = 0; written < bytes.size();) {
        const ssize_t n = ::write(fd.fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw Failure(EIO);
        written += size_t(n);
    }
    // The rename only ever publishes a record that is on disk whole.
    if (::fsync(fd.fd) != 0 || ::rename(temporary.c_str(), target.c_str()) != 0)
        throw Failure(EIO);
    // Syncing the folder makes the rename itself durable, not only the file's contents.
    const Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory)
        throw Failure(EACCES);
    if (::fsync(directory.fd) != 0)
        throw Failure(EIO);
}

// Splits the line after the last ')' on whitespace; the state must be one character and at least
// 20 fields must follow, or the line is rejected.
std::optional<ProcessStat> parseStat(const std::string &line)
{
    // The command name may itself hold ')' and spaces, so the fields start after the last ')'.
    const size_t close = line.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::vector<std::string> fields;
    std::string field;
    for (size_t i = close + 1; i <= line.size(); ++i) {
        const char c = i < line.size() ? line[i] : ' ';
        if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') {
            if (!field.empty())
                fields.push_back(std::move(field));
            field.clear();
        } else {
            field += c;
        }
    }
    // fields[0] is the state (field 3 of proc(5)); the thread count is field 20 and the start
    // time field 22.
    constexpr size_t ParentIndex = 1, GroupIndex = 2, ThreadsIndex = 17, StartIndex = 19;
    if (fields.size() <= StartIndex || fields[0].size() != 1)
        return std::nullopt;
    // Parent and group are fields 4 and 5 of the stat line.
    const auto parent = parseSigned(fields[ParentIndex]);
    const auto group = parseSigned(fields[GroupIndex]);
    const auto threads = parseSigned(fields[ThreadsIndex]);
    const std::string &startText = fields[StartIndex];
    errno = 0;
    char *end = nullptr;
    const unsigned long long start = std::strtoull(startText.c_str(), &end, 10);
    // strtoull would accept a leading '-' and wrap it, so that case is refused explicitly; the
    // token is never empty since fields are non-empty.
    const bool startValid = startText.front() != '-' && errno == 0 && *end == '\0';
    if (!parent || !group || !threads || !startValid || !inInt32(*parent) || !inInt32(*group))
        return std::nullopt;
    return ProcessStat{int32_t(*parent), int32_t(*group), start, fields[0][0], *threads};
}

// Nothing for pid 0 or below, a vanished process, an unreadable stat line, or an exe link that
// cannot be read.
std::optional<ProcessIdentity> inspect(pid_t pid)
{
    if (pid <= 0)
        return std::nullopt;
    // Both reads go through one handle on /proc/<pid>: should the process end and its
    // identifier be reused in between, the reads fail rather than mix two processes.
    const std::string folder = "/proc/" + std::to_string(pid);
    const Descriptor process(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!process)
        return std::nullopt;
    const auto stat = parseStat(readStat(process.fd));
    if (!stat)
        return std::nullopt;
    char executable[ExecutablePathLimit];
    if (::readlinkat(process.fd, "exe", executable, sizeof executable) <= 0)
        return std::nullopt;
    const long hertz = ::sysconf(_SC_CLK_TCK);
    const uint64_t hz = hertz > 0 ? uint64_t(hertz) : 100;
    // The start in clock ticks is split into seconds and microseconds. Example: 12345 ticks at 100
    // Hz give 123 s and 450000 µs; 100 Hz is used if sysconf fails.
    return ProcessIdentity{int32_t(pid), stat->parent, stat->group, stat->startTicks / hz,
                           (stat->startTicks % hz) * 1'000'000 / hz};
}

// Leans to "running": it returns false only when the system says no such group or every member
// found has ended.
bool groupIsRunning(int32_t group)
{
    // Signal 0 to the group answers for -1 (every process) or worse below 2: never "ended".
    if (group <= 1)
        return true;
    // ESRCH proves no member exists; EPERM, a group of another user, goes on to the scan.
    if (::kill(-group, 0) != 0 && errno == ESRCH)
        return false;
    // Signal 0 reaches zombies too, so the members themselves tell whether one still runs.
    DIR *directory = ::opendir("/proc");
    if (!directory)
        return true;
    bool seen = false;
    bool running = false;
    bool listed = true;
    // Stops at the first member that has not ended.
    while (!running) {
        errno = 0;
        const dirent *entry = ::readdir(directory);
        if (!entry) {
            // A readdir error marks the listing incomplete, which then counts as running.
            listed = errno == 0;
            break;
        }
        const auto pid = numericName(entry->d_name);
        if (!pid)
            continue;
        const std::string folder = "/proc/" + std::to_string(*pid);
        const Descriptor process(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const auto stat = process ? parseStat(readStat(process.fd)) : std::nullopt;
        if (!stat || stat->group != group)
            continue;
        seen = true;
        running = !stat->ended();
    }
    ::closedir(directory);
    if (running || !listed)
        return true;
    // Members were seen and none runs: only ended ones remain, so the group counts as ended.
    if (seen)
        return false;
    // No member seen: they ended meanwhile, or /proc hides them (another user's, under hidepid).
    return !(::kill(-group, 0) != 0 && errno == ESRCH);
}

} // namespace pylora::launcher::sys
