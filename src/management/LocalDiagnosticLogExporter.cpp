#include "LocalDiagnosticLogExporter.h"
#include "ManagementLogging.h"

#include "common/PosixError.h"
#include "common/PrivateFiles.h"
#include "common/UniqueFd.h"
#include "installer/PyloraPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <algorithm>
#include <bitset>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pylora::management {

namespace {

// Keys whose values are secrets, as JSON member names and as key=value pairs (any letter case;
// "-" or "_" between the words, or nothing).
const QString SecretKeys = QStringLiteral(
    "token|secret|authorization|password|passwd|credential|"
    "api[_-]?key|access[_-]?token|refresh[_-]?token|auth[_-]?token|id[_-]?token|session[_-]?token|"
    "client[_-]?secret|private[_-]?key|host[_-]?credential|relay[_-]?credential|admin[_-]?token");

// Header names whose whole value is a credential; a bearer value is left to the bearer rule,
// which keeps the word "Bearer".
const QString SecretHeaders = QStringLiteral("authorization|proxy-authorization|x-api-key|api-key|cookie|set-cookie");

// The forms a live secret is written in besides itself: percent-encoded, JSON-escaped, and
// Base64 (standard and URL-safe, padded or not) of its text.
QStringList secretForms(const QString &secret)
{
    QStringList forms{secret};
    forms.append(QString::fromLatin1(QUrl::toPercentEncoding(secret)));
    QString json = secret;
    json.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\"")).replace(QLatin1Char('/'), QLatin1String("\\/"));
    forms.append(json);
    const QByteArray utf8 = secret.toUtf8();
    for (auto options : {QByteArray::Base64Encoding, QByteArray::Base64UrlEncoding}) {
        forms.append(QString::fromLatin1(utf8.toBase64(options)));
        forms.append(QString::fromLatin1(utf8.toBase64(options | QByteArray::OmitTrailingEquals)));
    }
    forms.removeDuplicates();
    // Longer forms first, so that a form is never cut short by one of its prefixes.
    std::sort(forms.begin(), forms.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    return forms;
}

bool isHexText(const QString &text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return std::isxdigit(c.unicode() < 128 ? int(c.unicode()) : 'g'); });
}

// Each live secret's forms, with whether a form is matched in any letter case (hex digits).
QList<std::pair<QString, bool>> maskedForms(const QStringList &liveSecrets)
{
    QList<std::pair<QString, bool>> forms;
    for (const QString &secret : liveSecrets) {
        // A short value would mask ordinary words.
        if (secret.size() < 8)
            continue;
        for (const QString &form : secretForms(secret))
            forms.append({form, isHexText(form)});
    }
    return forms;
}

// The rules that depend on the user: the home paths and the live secrets. Empty when there are none.
QString literalPattern(const QStringList &homePaths, const QList<std::pair<QString, bool>> &forms)
{
    QStringList branches;
    if (!homePaths.isEmpty()) {
        QStringList escaped;
        for (const QString &path : homePaths)
            escaped.append(QRegularExpression::escape(path));
        branches.append(QStringLiteral("(?<home>(?:%1)(?:/[^\\s\"'<>]*)?)").arg(escaped.join(QLatin1Char('|'))));
    }
    QStringList secrets;
    for (const auto &[form, anyCase] : forms) {
        const QString escaped = QRegularExpression::escape(form);
        secrets.append(anyCase ? QStringLiteral("(?i:%1)").arg(escaped) : escaped);
    }
    if (!secrets.isEmpty())
        branches.append(QStringLiteral("(?<live>%1)").arg(secrets.join(QLatin1Char('|'))));
    return branches.join(QLatin1Char('|'));
}

// The rules that are the same for every user and every export.
QString fixedPattern()
{
    QStringList branches;
    // Every rule but the JSON member's stays on its line: a credential word at a line's end must
    // not take the next line's header name for its value and leave that header unmasked.
    branches.append(QStringLiteral("(?<header>(?i:(?<![A-Za-z0-9_-])(?:%1))[ \\t]*:[ \\t]*)(?!(?i:bearer)(?![^ \\t\\r\\n]))[^\\s][^\\r\\n]*+")
                        .arg(SecretHeaders));
    branches.append(QStringLiteral("(?i:bearer)[ \\t]++(?<bearer>[A-Za-z0-9._~+/=-]++)"));
    // A quoted value runs to the first quote that is not escaped, or to the line's end when it
    // is left open there (a string holds no raw line break). No group repeats per character:
    // PCRE2's JIT stack would run out on a long value and the search would fail.
    const QString quoted = QStringLiteral("\"[^\"\\\\\\r\\n]*+(?:\\\\.[^\"\\\\\\r\\n]*+)*+");
    branches.append(QStringLiteral("(?<member>\"(?i:%1)\"\\s*+:\\s*+\")%2(?<closing>\"?)").arg(SecretKeys, quoted.mid(1)));
    branches.append(QStringLiteral("(?<pair>(?<![A-Za-z0-9_-])(?i:%1)[ \\t]*+=[ \\t]*+)(?:%2\"?|'[^'\\r\\n]*+'?|[^\\s&;,\"'<>]++)")
                        .arg(SecretKeys, quoted));
    branches.append(QStringLiteral("(?<hex>\\b[a-fA-F0-9]{64}\\b)"));
    return branches.join(QLatin1Char('|'));
}

QString isoStamp(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODate);
}

} // namespace

QStringList maskableHomePaths(const QString &homePath)
{
    QStringList paths;
    const auto add = [&paths](QString path) {
        while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
            path.chop(1);
        if (path.isEmpty() || path == QLatin1String("/") || paths.contains(path))
            return;
        paths.append(path);
    };
    add(homePath);
    if (!homePath.isEmpty()) {
        const QString resolved = QFileInfo(homePath).canonicalFilePath();
        if (!resolved.isEmpty())
            add(resolved);
    }
    // The longer path first: a path that continues the other is masked whole.
    std::sort(paths.begin(), paths.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    return paths;
}

// One compiled set of rules, anchored: it matches only at the offset it is given, its
// lookbehinds still seeing the text before that offset. Tried rule by rule at one offset, an
// alternation gives what a search of it from that offset would give there, so matching the
// offsets where a match may start, one after the other, equals one search of the whole text.
class DiagnosticRedactor::Rules {
public:
    enum Group { home, live, header, bearer, member, closing, pair, hex, groupCount };

    explicit Rules(const QString &pattern)
    {
        int error = 0;
        PCRE2_SIZE errorOffset = 0;
        m_code = pcre2_compile_16(reinterpret_cast<PCRE2_SPTR16>(pattern.utf16()), PCRE2_SIZE(pattern.size()), PCRE2_UTF | PCRE2_ANCHORED,
                                  &error, &errorOffset, nullptr);
        if (!m_code) {
            qCWarning(lcManagement) << "diagnostics redaction pattern refused at" << errorOffset << "error" << error;
            return;
        }
        // Without the JIT the rules still match, only slower.
        pcre2_jit_compile_16(m_code, PCRE2_JIT_COMPLETE);
        const char16_t *names[] = {u"home", u"live", u"header", u"bearer", u"member", u"closing", u"pair", u"hex"};
        for (int group = 0; group < groupCount; ++group) {
            const int number = pcre2_substring_number_from_name_16(m_code, reinterpret_cast<PCRE2_SPTR16>(names[group]));
            m_groups[size_t(group)] = number > 0 ? number : -1;
        }
    }
    ~Rules() { pcre2_code_free_16(m_code); }
    Rules(const Rules &) = delete;
    Rules &operator=(const Rules &) = delete;

    const pcre2_code_16 *code() const { return m_code; }
    // The group's number, or -1 when these rules lack it.
    int number(Group group) const { return m_groups[size_t(group)]; }

private:
    pcre2_code_16 *m_code = nullptr;
    std::array<int, groupCount> m_groups{};
};

namespace {

const DiagnosticRedactor::Rules &fixedRules()
{
    static const DiagnosticRedactor::Rules rules(fixedPattern());
    return rules;
}

// Match data for each set of rules and a JIT stack as large as Qt's, for one text.
class MatchScratch {
public:
    explicit MatchScratch(const pcre2_code_16 *first, const pcre2_code_16 *second)
        : m_stack(pcre2_jit_stack_create_16(32 * 1024, 512 * 1024, nullptr)), m_context(pcre2_match_context_create_16(nullptr)),
          m_first(first ? pcre2_match_data_create_from_pattern_16(first, nullptr) : nullptr),
          m_second(second ? pcre2_match_data_create_from_pattern_16(second, nullptr) : nullptr)
    {
        if (m_stack && m_context)
            pcre2_jit_stack_assign_16(m_context, nullptr, m_stack);
    }
    ~MatchScratch()
    {
        pcre2_match_data_free_16(m_second);
        pcre2_match_data_free_16(m_first);
        pcre2_match_context_free_16(m_context);
        pcre2_jit_stack_free_16(m_stack);
    }
    MatchScratch(const MatchScratch &) = delete;
    MatchScratch &operator=(const MatchScratch &) = delete;

    bool ready(bool needsSecond) const { return m_stack && m_context && m_first && (!needsSecond || m_second); }
    pcre2_match_context_16 *context() const { return m_context; }
    pcre2_match_data_16 *first() const { return m_first; }
    pcre2_match_data_16 *second() const { return m_second; }

private:
    pcre2_jit_stack_16 *m_stack;
    pcre2_match_context_16 *m_context;
    pcre2_match_data_16 *m_first;
    pcre2_match_data_16 *m_second;
};

bool isValidUtf16(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (QChar::isHighSurrogate(unit)) {
            if (i + 1 == text.size() || !QChar::isLowSurrogate(text[i + 1].unicode()))
                return false;
            ++i;
        } else if (QChar::isLowSurrogate(unit)) {
            return false;
        }
    }
    return true;
}

// The lower-case ASCII letter a character matches in any case: itself lowered, and the two
// characters beyond ASCII that match an ASCII letter (U+017F with "s", U+212A with "k").
char16_t foldedLetter(char16_t unit)
{
    if (unit < 128)
        return (unit >= 'A' && unit <= 'Z') ? char16_t(unit + 32) : unit;
    if (unit == 0x017F)
        return u's';
    if (unit == 0x212A)
        return u'k';
    return 0;
}

bool isAsciiAlnum(char16_t unit)
{
    return (unit >= '0' && unit <= '9') || (unit >= 'a' && unit <= 'z') || (unit >= 'A' && unit <= 'Z');
}

bool isHexDigit(char16_t unit)
{
    return (unit >= '0' && unit <= '9') || (unit >= 'a' && unit <= 'f') || (unit >= 'A' && unit <= 'F');
}

// Whether the text at `at` begins with `form`, in any ASCII letter case when `anyCase` (for
// hex forms, whose letters match nothing beyond ASCII).
bool startsWithForm(QStringView text, qsizetype at, QStringView form, bool anyCase)
{
    if (text.size() - at < form.size())
        return false;
    const char16_t *here = text.utf16() + at;
    const char16_t *wanted = form.utf16();
    if (!anyCase)
        return std::equal(wanted, wanted + form.size(), here);
    const auto lower = [](char16_t unit) { return (unit >= 'A' && unit <= 'Z') ? char16_t(unit + 32) : unit; };
    return std::equal(wanted, wanted + form.size(), here, [&](char16_t a, char16_t b) { return lower(a) == lower(b); });
}

// The first two characters, in lower case, of every secret key and credential header name.
const std::bitset<128 * 128> &namePrefixes()
{
    static const std::bitset<128 * 128> prefixes = [] {
        std::bitset<128 * 128> result;
        // Every name starts with two plain ASCII characters ("api[_-]?key" with "ap", "x-api-key" with "x-").
        for (const QString &name : (SecretKeys + QLatin1Char('|') + SecretHeaders).split(QLatin1Char('|')))
            result.set(size_t(foldedLetter(name.at(0).unicode())) * 128 + foldedLetter(name.at(1).unicode()));
        return result;
    }();
    return prefixes;
}

// Whether a secret key or header name starts with this lower-case letter.
bool beginsAName(char16_t letter)
{
    for (size_t second = 0; second < 128; ++second)
        if (letter < 128 && namePrefixes().test(size_t(letter) * 128 + second))
            return true;
    return false;
}

// Whether a secret key or header name may start at `at`, in any letter case.
bool startsLikeAName(QStringView text, qsizetype at)
{
    if (text.size() - at < 2)
        return false;
    const char16_t first = foldedLetter(text[at].unicode());
    const char16_t second = foldedLetter(text[at + 1].unicode());
    return first != 0 && second != 0 && namePrefixes().test(size_t(first) * 128 + second);
}

// Whether one of the fixed rules may match at `at`, from a few characters there and the one
// before (which their lookbehinds and word boundaries test). A wider test only costs time; a
// narrower one would leave a secret in the clear.
bool fixedRuleMayStart(QStringView text, qsizetype at)
{
    const char16_t unit = text[at].unicode();
    if (unit == u'"') // a JSON member: a quote, then a key
        return startsLikeAName(text, at + 1);
    const char16_t before = at > 0 ? text[at - 1].unicode() : u' ';
    // A header or a key=value pair: a name after no name character.
    if (!(isAsciiAlnum(before) || before == u'_' || before == u'-') && startsLikeAName(text, at))
        return true;
    // "bearer" anywhere, in any case; none of its letters matches anything beyond ASCII.
    if (startsWithForm(text, at, u"bearer", true))
        return true;
    // A 64-digit hex word, at a word boundary.
    return isHexDigit(unit) && !(isAsciiAlnum(before) || before == u'_') && text.size() - at >= 64
        && std::all_of(text.begin() + at, text.begin() + at + 64, [](QChar c) { return isHexDigit(c.unicode()); });
}

} // namespace

DiagnosticRedactor::DiagnosticRedactor(const QStringList &homePaths, const QStringList &liveSecrets)
    : m_homePaths(homePaths), m_secretForms(maskedForms(liveSecrets))
{
    const QString literals = literalPattern(m_homePaths, m_secretForms);
    m_pattern.setPattern(literals.isEmpty() ? fixedPattern() : literals + QLatin1Char('|') + fixedPattern());
    // The ASCII characters a fixed rule may start with: a quote, the first letters of the names
    // in either case, "b" of "bearer" and the hex digits; the literals add their own below.
    for (char16_t unit = 0; unit < 128; ++unit) {
        const char16_t letter = foldedLetter(unit);
        m_mayStart[unit] = unit == u'"' || letter == u'b' || isHexDigit(unit) || beginsAName(letter);
    }
    if (literals.isEmpty())
        return;
    m_literals = std::make_unique<Rules>(literals);
    const auto markStart = [this](char16_t unit) {
        if (unit < 128)
            m_literalStart[unit] = m_mayStart[unit] = true;
        else
            m_literalStartBeyondAscii = true;
    };
    for (const QString &path : std::as_const(m_homePaths))
        markStart(path.front().unicode());
    for (const auto &[form, anyCase] : std::as_const(m_secretForms)) {
        markStart(form.front().unicode());
        if (anyCase) {
            markStart(form.front().toLower().unicode());
            markStart(form.front().toUpper().unicode());
        }
    }
}

DiagnosticRedactor::~DiagnosticRedactor() = default;

QString DiagnosticRedactor::redact(const QString &text) const
{
    QString out;
    redactInto(out, text);
    return out;
}

void DiagnosticRedactor::redactInto(QString &out, QStringView text) const
{
    const qsizetype start = out.size();
    out.reserve(start + text.size());
    if (redactMatches(out, text))
        return;
    // What a failed search passed over may hold a secret: the whole text is withheld rather
    // than handed over half masked.
    qCWarning(lcManagement) << "diagnostics redaction failed; a text of" << text.size() << "characters is masked whole";
    out.truncate(start);
    out.append(QLatin1String("[REDACTED]"));
}

bool DiagnosticRedactor::redactMatches(QString &out, QStringView text) const
{
    const Rules &fixed = fixedRules();
    if (!fixed.code() || (m_literals && !m_literals->code()) || !isValidUtf16(text))
        return false;
    const MatchScratch scratch(fixed.code(), m_literals ? m_literals->code() : nullptr);
    if (!scratch.ready(m_literals != nullptr))
        return false;
    const auto *subject = reinterpret_cast<PCRE2_SPTR16>(text.utf16());
    const auto length = PCRE2_SIZE(text.size());
    // 1 for a match, 0 for none, -1 for a failed search.
    const auto tryAt = [&](const Rules &rules, pcre2_match_data_16 *data, qsizetype at) {
        const int result = pcre2_match_16(rules.code(), subject, length, PCRE2_SIZE(at), PCRE2_NO_UTF_CHECK, data, scratch.context());
        return result > 0 ? 1 : result == PCRE2_ERROR_NOMATCH ? 0 : -1;
    };
    const auto literalMayStart = [&](qsizetype at) {
        const char16_t unit = text[at].unicode();
        if (unit < 128 ? !m_literalStart[unit] : !m_literalStartBeyondAscii)
            return false;
        return std::any_of(m_homePaths.begin(), m_homePaths.end(), [&](const QString &path) { return startsWithForm(text, at, path, false); })
            || std::any_of(m_secretForms.begin(), m_secretForms.end(),
                           [&](const auto &form) { return startsWithForm(text, at, form.first, form.second); });
    };

    // Written through a pointer into the reserved string rather than by appends: a dense log
    // has a match every few dozen characters.
    const qsizetype start = out.size();
    qsizetype written = start;
    out.resize(std::max(out.capacity(), start + text.size()));
    const auto put = [&](QStringView piece) {
        if (written + piece.size() > out.size())
            out.resize(std::max(out.size() * 2, written + piece.size()));
        std::copy(piece.begin(), piece.end(), out.begin() + written);
        written += piece.size();
    };
    qsizetype copied = 0;
    for (qsizetype at = 0; at < text.size();) {
        const char16_t unit = text[at].unicode();
        if (unit < 128 ? !m_mayStart[unit] : (at > 0 && QChar::isLowSurrogate(unit))) {
            // Nothing starts with this character, or it is inside a surrogate pair.
            ++at;
            continue;
        }
        const Rules *rules = nullptr;
        pcre2_match_data_16 *data = nullptr;
        if (m_literals && literalMayStart(at)) {
            const int found = tryAt(*m_literals, scratch.second(), at);
            if (found < 0)
                return false;
            if (found > 0) {
                rules = m_literals.get();
                data = scratch.second();
            }
        }
        if (!rules && fixedRuleMayStart(text, at)) {
            const int found = tryAt(fixed, scratch.first(), at);
            if (found < 0)
                return false;
            if (found > 0) {
                rules = &fixed;
                data = scratch.first();
            }
        }
        if (!rules) {
            ++at;
            continue;
        }
        const PCRE2_SIZE *offsets = pcre2_get_ovector_pointer_16(data);
        const auto captured = [&](Rules::Group group) -> std::optional<QStringView> {
            const int number = rules->number(group);
            if (number < 0 || offsets[2 * number] == PCRE2_UNSET)
                return std::nullopt;
            return text.sliced(qsizetype(offsets[2 * number]), qsizetype(offsets[2 * number + 1] - offsets[2 * number]));
        };
        put(text.sliced(copied, at - copied));
        if (captured(Rules::home)) {
            put(QStringView(u"[HOME_PATH]"));
        } else if (const auto header = captured(Rules::header)) {
            put(*header);
            put(QStringView(u"[REDACTED]"));
        } else if (captured(Rules::bearer)) {
            put(QStringView(u"Bearer [REDACTED]"));
        } else if (const auto member = captured(Rules::member)) {
            put(*member);
            put(QStringView(u"[REDACTED]"));
            put(captured(Rules::closing).value_or(QStringView()));
        } else if (const auto pair = captured(Rules::pair)) {
            put(*pair);
            put(QStringView(u"[REDACTED]"));
        } else {
            put(QStringView(u"[REDACTED]"));
        }
        const auto end = qsizetype(offsets[1]);
        copied = end;
        at = end > at ? end : at + 1; // no rule matches nothing; a step on all the same
    }
    put(text.sliced(copied));
    out.truncate(written);
    return true;
}

QString DiagnosticRedactor::redactBySearch(const QString &text) const
{
    const QStringList names = m_pattern.namedCaptureGroups();
    const auto group = [&](const QRegularExpressionMatch &match, const char *name) {
        const int index = int(names.indexOf(QLatin1String(name)));
        return index >= 0 && match.capturedStart(index) >= 0 ? index : -1;
    };
    const auto replace = [&](QString &out, const QRegularExpressionMatch &match) {
        if (group(match, "home") >= 0) {
            out.append(QLatin1String("[HOME_PATH]"));
        } else if (const int header = group(match, "header"); header >= 0) {
            out.append(match.capturedView(header));
            out.append(QLatin1String("[REDACTED]"));
        } else if (group(match, "bearer") >= 0) {
            out.append(QLatin1String("Bearer [REDACTED]"));
        } else if (const int member = group(match, "member"); member >= 0) {
            out.append(match.capturedView(member));
            out.append(QLatin1String("[REDACTED]"));
            out.append(match.capturedView(QStringLiteral("closing")));
        } else if (const int pair = group(match, "pair"); pair >= 0) {
            out.append(match.capturedView(pair));
            out.append(QLatin1String("[REDACTED]"));
        } else {
            out.append(QLatin1String("[REDACTED]"));
        }
    };
    return replaceEveryMatch(m_pattern, text, replace).value_or(QStringLiteral("[REDACTED]"));
}

std::optional<QString> replaceEveryMatch(const QRegularExpression &pattern, const QString &text,
                                         const std::function<void(QString &, const QRegularExpressionMatch &)> &replace)
{
    if (!pattern.isValid())
        return std::nullopt;
    QString out;
    out.reserve(text.size());
    qsizetype copied = 0;
    auto matches = pattern.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        out.append(QStringView(text).mid(copied, match.capturedStart() - copied));
        replace(out, match);
        copied = match.capturedEnd();
    }
    // The iterator ends alike when there is no further match and when the search for it failed
    // (PCRE2 out of JIT stack or over its match limit); only the failed search is invalid.
    if (!matches.isValid())
        return std::nullopt;
    out.append(QStringView(text).mid(copied));
    return out;
}

QStringList readLiveSecrets(const QString &supportFolder)
{
    QStringList secrets;
    for (const auto *name : {"local-admin-token", "relay-credential"}) {
        try {
            const QByteArray bytes = PrivateFiles::readFile(supportFolder + QLatin1Char('/') + QLatin1String(name), 64 * 1024,
                                                            PrivateFiles::Modes::Any);
            const QString value = QString::fromUtf8(bytes).trimmed();
            if (!value.isEmpty())
                secrets.append(value);
        } catch (const Error &) {
            // Not there or not ours: nothing of it can be in the logs through this app.
        }
    }
    return secrets;
}

std::optional<QByteArray> readLogTail(const QString &path, qint64 maximumBytes)
{
    // Non-blocking, so that a FIFO put in the log's place cannot hang the open; the checks run
    // on the opened descriptor, so the file cannot be swapped between check and read.
    UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        if (errno == ENOENT)
            return std::nullopt;
        throw PosixError(errno);
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        throw PosixError(errno);
    using Reason = PrivateFiles::UnsafeFileError::Reason;
    if (!S_ISREG(status.st_mode))
        throw PrivateFiles::UnsafeFileError(Reason::NotRegular);
    if (status.st_uid != ::geteuid())
        throw PrivateFiles::UnsafeFileError(Reason::NotOwned);

    const off_t size = ::lseek(fd.get(), 0, SEEK_END);
    if (size < 0)
        throw PosixError(errno);
    const off_t start = size > maximumBytes ? size - maximumBytes : 0;
    QByteArray bytes(qsizetype(std::min<qint64>(size - start, maximumBytes)), Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        const ssize_t count = ::pread(fd.get(), bytes.data() + filled, size_t(bytes.size() - filled), start + filled);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throw PosixError(errno);
        if (count == 0)
            break; // truncated meanwhile
        filled += count;
    }
    bytes.truncate(filled);
    return bytes;
}

QString decodeUtf8Lossy(const QByteArray &bytes)
{
    // fromUtf8 replaces each invalid sequence with U+FFFD and keeps the fast path for ASCII.
    return QString::fromUtf8(bytes);
}

LocalDiagnosticLogExporter::LocalDiagnosticLogExporter(Setup setup) : m_setup(std::move(setup)) {}

QStringList LocalDiagnosticLogExporter::logFileNames()
{
    return {QStringLiteral("gateway.diagnostics.log.1"), QStringLiteral("gateway.diagnostics.log")};
}

QString LocalDiagnosticLogExporter::logDirectory() const
{
    if (m_setup.logDirectoryOverride)
        return *m_setup.logDirectoryOverride;
    const QString support = m_setup.supportFolder.isEmpty() ? installer::PyloraPaths::state() : m_setup.supportFolder;
    return support + QStringLiteral("/Logs");
}

QString LocalDiagnosticLogExporter::exportLog() const
{
    const DiagnosticRedactor redactor(maskableHomePaths(m_setup.homePath), m_setup.liveSecrets);
    QList<std::pair<QString, QString>> logs; // name, text
    qsizetype size = 256;
    const QString folder = logDirectory();
    for (const QString &name : logFileNames()) {
        const auto tail = readLogTail(folder + QLatin1Char('/') + name, std::max<qint64>(m_setup.maximumBytes, 0));
        if (!tail)
            continue;
        logs.append({name, decodeUtf8Lossy(*tail)});
        size += logs.last().second.size() + name.size() + 16;
    }
    // One string for the whole report, reserved up front (a masked log is seldom longer than
    // the log): growing a string of megabytes costs a copy and fresh pages each time.
    QString report;
    report.reserve(size);
    report.append(QStringLiteral("Pylora diagnostics\nexportedAt: ") + isoStamp(m_setup.exportedAt));
    report.append(QStringLiteral("\nappVersion: ") + m_setup.appVersion + QStringLiteral("\nappBuild: ") + m_setup.appBuild);
    for (const auto &[name, text] : std::as_const(logs)) {
        report.append(QStringLiteral("\n\n--- ") + name + QStringLiteral(" ---\n"));
        redactor.redactInto(report, text);
    }
    // The report ends in exactly one line break, whatever the last log ends in.
    qsizetype end = report.size();
    while (end > 0 && report.at(end - 1).isSpace())
        --end;
    report.truncate(end);
    report.append(QLatin1Char('\n'));
    return report;
}

namespace {

bool isContinuationByte(char byte)
{
    return (uchar(byte) & 0xC0) == 0x80;
}

// Where the kept head ends: after the last line break within `budget` bytes when that keeps at
// least half of them (no line, and no secret in it, is cut in two); else at the last character
// boundary within the budget.
qsizetype headEnd(const QByteArray &bytes, qsizetype budget)
{
    if (budget <= 0)
        return 0;
    const qsizetype lineBreak = bytes.lastIndexOf('\n', budget - 1);
    if (lineBreak >= 0 && lineBreak + 1 >= budget / 2)
        return lineBreak + 1;
    qsizetype end = budget;
    while (end > 0 && isContinuationByte(bytes.at(end)))
        --end;
    return end;
}

// Where the kept tail starts: the same rule from the end.
qsizetype tailStart(const QByteArray &bytes, qsizetype budget)
{
    const qsizetype size = bytes.size();
    if (budget <= 0)
        return size;
    const qsizetype earliest = size - budget;
    const qsizetype lineBreak = bytes.indexOf('\n', earliest - 1);
    if (lineBreak >= 0 && lineBreak + 1 < size && lineBreak + 1 - earliest <= budget / 2)
        return lineBreak + 1;
    qsizetype start = earliest;
    while (start < size && isContinuationByte(bytes.at(start)))
        ++start;
    return start;
}

} // namespace

QString redactGatewayExport(const QString &text, const DiagnosticRedactor &redactor, qint64 cap)
{
    const QByteArray bytes = text.toUtf8();
    if (bytes.size() <= cap)
        return redactor.redact(text);
    // The head holds what the Gateway says of itself and its start-up, the tail the latest
    // events: both are kept, and the line between them says how much is missing.
    const qsizetype head = headEnd(bytes, qsizetype(cap / 2));
    const qsizetype tail = std::max(tailStart(bytes, qsizetype(cap - cap / 2)), head);
    QString out = redactor.redact(QString::fromUtf8(bytes.first(head)));
    if (!out.isEmpty() && !out.endsWith(QLatin1Char('\n')))
        out += QLatin1Char('\n');
    out += QStringLiteral("--- 已省略中间 %1 字节（导出只保留开头和结尾） ---\n").arg(tail - head);
    out += redactor.redact(QString::fromUtf8(bytes.sliced(tail)));
    return out;
}

} // namespace pylora::management
