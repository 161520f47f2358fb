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

QString buildPattern(const QStringList &homePaths, const QStringList &liveSecrets)
{
    QStringList branches;
    if (!homePaths.isEmpty()) {
        QStringList escaped;
        for (const QString &path : homePaths)
            escaped.append(QRegularExpression::escape(path));
        branches.append(QStringLiteral("(?<home>(?:%1)(?:/[^\\s\"'<>]*)?)").arg(escaped.join(QLatin1Char('|'))));
    }
    QStringList secrets;
    for (const QString &secret : liveSecrets) {
        // A short value would mask ordinary words.
        if (secret.size() < 8)
            continue;
        for (const QString &form : secretForms(secret)) {
            const QString escaped = QRegularExpression::escape(form);
            secrets.append(isHexText(form) ? QStringLiteral("(?i:%1)").arg(escaped) : escaped);
        }
    }
    if (!secrets.isEmpty())
        branches.append(QStringLiteral("(?<live>%1)").arg(secrets.join(QLatin1Char('|'))));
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

DiagnosticRedactor::DiagnosticRedactor(const QStringList &homePaths, const QStringList &liveSecrets)
    : m_pattern(buildPattern(homePaths, liveSecrets))
{
    m_pattern.optimize();
    // Group numbers once: looking a group up by name for every match costs more than the match.
    const QStringList names = m_pattern.namedCaptureGroups();
    for (const char *name : {"home", "header", "bearer", "member", "closing", "pair"})
        m_groups.append(int(names.indexOf(QLatin1String(name))));
}

QString DiagnosticRedactor::redact(const QString &text) const
{
    const auto replace = [this](QString &out, const QRegularExpressionMatch &match) {
        const auto group = [&](Group which) {
            const int index = m_groups[int(which)];
            return index >= 0 && match.capturedStart(index) >= 0 ? index : -1;
        };
        if (group(Group::home) >= 0) {
            out.append(QLatin1String("[HOME_PATH]"));
        } else if (const int header = group(Group::header); header >= 0) {
            out.append(match.capturedView(header));
            out.append(QLatin1String("[REDACTED]"));
        } else if (group(Group::bearer) >= 0) {
            out.append(QLatin1String("Bearer [REDACTED]"));
        } else if (const int member = group(Group::member); member >= 0) {
            out.append(match.capturedView(member));
            out.append(QLatin1String("[REDACTED]"));
            out.append(match.capturedView(m_groups[int(Group::closing)]));
        } else if (const int pair = group(Group::pair); pair >= 0) {
            out.append(match.capturedView(pair));
            out.append(QLatin1String("[REDACTED]"));
        } else {
            out.append(QLatin1String("[REDACTED]"));
        }
    };
    if (auto redacted = replaceEveryMatch(m_pattern, text, replace))
        return *std::move(redacted);
    // What a failed search passed over may hold a secret: the whole text is withheld rather
    // than handed over half masked.
    qCWarning(lcManagement) << "diagnostics redaction failed; a text of" << text.size() << "characters is masked whole";
    return QStringLiteral("[REDACTED]");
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
    QStringList elements{
        QStringLiteral("Pylora diagnostics"),
        QStringLiteral("exportedAt: ") + isoStamp(m_setup.exportedAt),
        QStringLiteral("appVersion: ") + m_setup.appVersion,
        QStringLiteral("appBuild: ") + m_setup.appBuild,
    };
    const QString folder = logDirectory();
    for (const QString &name : logFileNames()) {
        const auto tail = readLogTail(folder + QLatin1Char('/') + name, std::max<qint64>(m_setup.maximumBytes, 0));
        if (!tail)
            continue;
        elements.append(QStringLiteral("\n--- ") + name + QStringLiteral(" ---\n") + redactor.redact(decodeUtf8Lossy(*tail)));
    }
    return elements.join(QLatin1Char('\n')).trimmed() + QLatin1Char('\n');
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
