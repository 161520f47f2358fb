#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace pylora::management {

// Masks what a diagnostics text must not carry: the user's home path (as given and with links
// resolved), the live secrets by their values in every form they are written in, bearer and
// other credential headers, secret JSON members and key=value pairs, and 64-digit hex words.
// The rules that do not depend on the home path or the secrets are compiled once per process;
// one pass over the text, matching only where a cheap look at a character or two allows a match.
class DiagnosticRedactor {
public:
    DiagnosticRedactor(const QStringList &homePaths, const QStringList &liveSecrets);
    ~DiagnosticRedactor();
    DiagnosticRedactor(const DiagnosticRedactor &) = delete;
    DiagnosticRedactor &operator=(const DiagnosticRedactor &) = delete;

    // The masked text; "[REDACTED]" alone when the text cannot be searched to its end.
    QString redact(const QString &text) const;
    // The same, appended to `out`, which the caller may have reserved for the whole report.
    void redactInto(QString &out, QStringView text) const;

    // The same masking as one search of the whole pattern, tried at every offset: slow, kept as
    // the reference that the fast path must equal.
    QString redactBySearch(const QString &text) const;

    class Rules;

private:
    bool redactMatches(QString &out, QStringView text) const;

    QRegularExpression m_pattern; // for redactBySearch only; compiled on its first use
    std::unique_ptr<Rules> m_literals; // home paths and live secrets, when there are any
    std::array<bool, 128> m_mayStart{};     // ASCII characters a rule may start with
    std::array<bool, 128> m_literalStart{}; // those the home paths and the secrets start with
    bool m_literalStartBeyondAscii = false;
    QStringList m_homePaths;
    QList<std::pair<QString, bool>> m_secretForms; // the form, whether it is matched in any case
};

// The text with every match of `pattern` replaced by what `replace` appends for it. Nothing when
// the pattern is invalid or a search failed: a failed search is not the end of the matches.
std::optional<QString> replaceEveryMatch(const QRegularExpression &pattern, const QString &text,
                                         const std::function<void(QString &, const QRegularExpressionMatch &)> &replace);

// The secrets the running Gateway holds: the admin token and the relay credential of the
// support folder, read as private files; those that cannot be read are left out.
QStringList readLiveSecrets(const QString &supportFolder);

// The tail of one log file: at most `maximumBytes` from its end. Only a regular file owned by
// this user is read, never through a link and never blocking on a FIFO. Nothing when no file
// exists there. Throws PosixError or PrivateFiles::UnsafeFileError.
std::optional<QByteArray> readLogTail(const QString &path, qint64 maximumBytes);

// Builds the diagnostics text without the Gateway's help: a short header and the redacted tails
// of the Gateway's two diagnostics logs. Blocks on file reads: run it off the main thread.
class LocalDiagnosticLogExporter {
public:
    struct Setup {
        qint64 maximumBytes = 524288;
        std::optional<QString> logDirectoryOverride;
        QString supportFolder;   // the logs are in its "Logs" folder
        QString homePath;        // masked; links in it are resolved too
        QStringList liveSecrets; // masked by value
        QString appVersion = QStringLiteral("unknown");
        QString appBuild = QStringLiteral("unknown");
        QDateTime exportedAt = QDateTime::currentDateTimeUtc();
    };

    explicit LocalDiagnosticLogExporter(Setup setup);

    QString logDirectory() const;
    // The report text; throws the error of the first file that exists but cannot be read.
    QString exportLog() const;

    static QStringList logFileNames();

private:
    Setup m_setup;
};

// The home paths a text is masked for: the path as given and its link-resolved form, without a
// trailing slash. None for an empty path or the root, which would mask every path.
QStringList maskableHomePaths(const QString &homePath);

// The Gateway's own export as it is handed to the user: redacted like the local one and, past
// `cap` bytes, cut to its head and its tail (about half of `cap` each, at line ends where
// possible) around a line that says how many bytes were left out.
QString redactGatewayExport(const QString &text, const DiagnosticRedactor &redactor, qint64 cap);

// Decodes bytes as UTF-8, every invalid sequence (a tail cut inside a character included)
// becoming U+FFFD.
QString decodeUtf8Lossy(const QByteArray &bytes);

} // namespace pylora::management
