/*
 * Pins down the diagnostic redaction rules and the local log export with table-driven tests.
 * Redaction is reached through the redacted helper, which builds a DiagnosticRedactor from the
 * maskable home paths and any live secrets, and also through replaceEveryMatch and
 * redactGatewayExport directly. Export tests write files under a LogFolder's Logs folder and
 * compare exportLog's text with the fixed header, whose time and versions come from the Setup that
 * LogFolder fills in. The file-type and permission tests check which exception and errno an export
 * throws; the permission test runs file access under a non-root identity.
 */
#include "common/PosixError.h"
#include "common/PrivateFiles.h"
#include "management/LocalDiagnosticLogExporter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <random>

#include <sys/fsuid.h>
#include <sys/stat.h>

namespace pylora::management::test {

namespace {

// Exactly 64 hex digits, the length the rules mask on sight (63 and 65 are kept); some tests also
// pass it as a live secret.
const QString hexToken = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
// A second 64-digit value, given only as a live secret.
const QString relayCredential = QStringLiteral("fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210");

// One full redaction: home paths come from home by way of maskableHomePaths, and each entry of
// secrets is masked by value; with an empty list, only the pattern rules act.
QString redacted(const QString &home, const QString &text, const QStringList &secrets = {})
{
    return DiagnosticRedactor(maskableHomePaths(home), secrets).redact(text);
}

// Truncates or creates path; on a failed open, ASSERT_TRUE returns from this helper only, so the
// caller goes on.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Owns a fresh temporary support folder with its Logs subfolder; each test gets its own, removed
// when the object goes out of scope.
struct LogFolder {
    QTemporaryDir dir;
    QString logs() const { return dir.path() + QStringLiteral("/Logs"); }
    LogFolder() { QDir().mkpath(logs()); }

    // Fixes every header field, the export time included, so reports match the header constant
    // byte for byte; maximumBytes defaults to 524288 (512 KiB) and caps how many trailing bytes of
    // a log are kept.
    LocalDiagnosticLogExporter exporter(qint64 maximumBytes = 524288) const
    {
        LocalDiagnosticLogExporter::Setup setup;
        setup.maximumBytes = maximumBytes;
        setup.supportFolder = dir.path();
        setup.homePath = QStringLiteral("/home/lin");
        setup.appVersion = QStringLiteral("1.2.3");
        setup.appBuild = QStringLiteral("45");
        setup.exportedAt = QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7, 890), Qt::UTC);
        return LocalDiagnosticLogExporter(setup);
    }
};

// For its lifetime, file access on this thread as an unprivileged user when the test runs as
// root (setfsuid acts on the calling thread only and drops root's override); as the user otherwise.
class UnprivilegedFileAccess {
public:
    // setfsuid returns the previous identity whether or not the change took, so the second call
    // reports the first one's outcome: it returns reader only if the switch succeeded. Root
    // switches to uid 65534; any other user keeps its own uid.
    UnprivilegedFileAccess()
    {
        const uid_t reader = m_own == 0 ? 65534 : m_own;
        ::setfsuid(reader);
        m_active = ::setfsuid(reader) == int(reader);
    }
    // Restores the saved effective uid for file access, also when the enclosing scope is left
    // early by a skip.
    ~UnprivilegedFileAccess() { ::setfsuid(m_own); }
    UnprivilegedFileAccess(const UnprivilegedFileAccess &) = delete;
    UnprivilegedFileAccess &operator=(const UnprivilegedFileAccess &) = delete;
    bool active() const { return m_active; }

private:
    // Initialised before the constructor body runs, so it holds the caller's identity from before
    // any switch.
    uid_t m_own = ::geteuid();
    bool m_active = false;
};

// The report's first lines for LogFolder's Setup: the export time is printed in UTC to whole
// seconds, and its 890 milliseconds are dropped.
const QString header = QStringLiteral("Pylora diagnostics\nexportedAt: 2025-03-04T05:06:07Z\nappVersion: 1.2.3\nappBuild: 45");

} // namespace

// The masking rules, one line each; the rows marked "fault" leaked or over-masked before.
TEST(DiagnosticRedaction, HomePathsAndSecretsAreMaskedAndTheRestKept)
{
    struct Case {
        const char *name;
        QString home;
        QString input;
        QString expected;
    };
    // A path under home is masked through to the next blank or quote, while home followed by more
    // letters masks only the home part; an empty or root home masks nothing. Bearer comes out
    // capitalised, Basic loses its scheme too, and key=value matches only whole keys, so tokens,
    // mytoken and csrfToken are kept.
    const QList<Case> cases{
        {"path under home", "/home/lin", "open /home/lin/Library/x.log failed", "open [HOME_PATH] failed"},
        {"path stops at a quote", "/home/lin", "\"/home/lin/a b\"", "\"[HOME_PATH] b\""},
        {"word that merely begins with home", "/home/lin", "/home/linda/x", "[HOME_PATH]da/x"},
        {"home with a trailing slash", "/home/lin/", "/home/lin/x", "[HOME_PATH]"},
        {"fault: empty home masks nothing", "", "see /var/log/x and y", "see /var/log/x and y"},
        {"fault: root home masks nothing", "/", "see /var/log/x and y", "see /var/log/x and y"},
        {"bearer header", "", "Authorization: Bearer abc.DEF-123", "Authorization: Bearer [REDACTED]"},
        {"bearer in lower case", "", "sent bearer xyz==", "sent Bearer [REDACTED]"},
        {"basic header", "", "Authorization: Basic dXNlcjpwYXNz", "Authorization: [REDACTED]"},
        {"api key header", "", "x-api-key: k-123\nnext", "x-api-key: [REDACTED]\nnext"},
        {"json token", "", "{\"token\": \"abc\", \"n\": 1}", "{\"token\": \"[REDACTED]\", \"n\": 1}"},
        {"json authorization any case", "", "{\"Authorization\":\"x\"}", "{\"Authorization\":\"[REDACTED]\"}"},
        {"fault: escaped quote in a secret", "", "{\"secret\":\"ab\\\"cd tail\",\"k\":2}", "{\"secret\":\"[REDACTED]\",\"k\":2}"},
        {"json password", "", "{\"password\":\"hunter2\"}", "{\"password\":\"[REDACTED]\"}"},
        {"number value kept", "", "{\"token\": 5}", "{\"token\": 5}"},
        {"name that only ends in token", "", "{\"csrfToken\":\"x\"}", "{\"csrfToken\":\"x\"}"},
        {"key=value", "", "url?password=hunter2&x=1", "url?password=[REDACTED]&x=1"},
        {"key=value with underscore key", "", "api_key=abc123 rest", "api_key=[REDACTED] rest"},
        {"key=value quoted", "", "client_secret='a b' next", "client_secret=[REDACTED] next"},
        {"key=value double quoted with escape", "", "token=\"a\\\"b c\" z", "token=[REDACTED] z"},
        {"not a key", "", "tokens=3 mytoken=4", "tokens=3 mytoken=4"},
        {"hex 64", "", hexToken, "[REDACTED]"},
        {"hex 63 kept", "", hexToken.left(63), hexToken.left(63)},
        {"hex 65 kept", "", hexToken + "0", hexToken + "0"},
    };
    // Every row runs even after a failure; the name tells which row broke.
    for (const auto &c : cases)
        EXPECT_EQ(redacted(c.home, c.input), c.expected) << c.name;
}

namespace {

// A secret value long enough to run PCRE2's JIT out of stack when its pattern repeats a group
// per character: the values stay masked and so does everything after them.
struct LongSecretCase {
    const char *name;
    QString input;
    QString expected;
};

// Each case puts a 24,000-character value into one JSON or quoted key=value form and then the same
// rest, whose bearer token, home path and cookie must still come out masked; escaped is made
// entirely of backslash-quote escapes between x characters.
QList<LongSecretCase> longSecretCases()
{
    const QString value(24000, QLatin1Char('a'));
    const QString escaped = QStringLiteral("x\\\"").repeated(12000); // x\" : 24,000 characters, 36,000 code units
    const QString rest = QStringLiteral("\nAuthorization: Bearer ") + hexToken + QStringLiteral("\nopen /home/lin/.ssh/id_ed25519\nCookie: sid=abc123def\n");
    const QString restMasked = QStringLiteral("\nAuthorization: Bearer [REDACTED]\nopen [HOME_PATH]\nCookie: [REDACTED]\n");
    return {
        {"json member", "{\"body\":{\"token\":\"" + value + "\"}}" + rest, "{\"body\":{\"token\":\"[REDACTED]\"}}" + restMasked},
        {"json member of escapes", "{\"secret\":\"" + escaped + "\"}" + rest, "{\"secret\":\"[REDACTED]\"}" + restMasked},
        {"quoted key=value", "password=\"" + value + "\" next" + rest, "password=[REDACTED] next" + restMasked},
        {"quoted key=value of escapes", "api_key=\"" + escaped + "\"" + rest, "api_key=[REDACTED]" + restMasked},
    };
}

} // namespace

// The exporter test below reuses these cases, so the redactor alone and the full export must give
// the same masked text.
TEST(DiagnosticRedaction, LongSecretValuesNeverStopTheMasking)
{
    for (const auto &c : longSecretCases())
        EXPECT_EQ(redacted(QStringLiteral("/home/lin"), c.input), c.expected) << c.name;
}

// Each rule stays on its line: a credential word at a line's end does not take the next line's
// header name as its value (which would leave that header's value in the clear).
TEST(DiagnosticRedaction, RulesStayWithinTheirLine)
{
    struct Case {
        const char *name;
        QString input;
        QString expected;
    };
    // A blank run after a credential word stops at a line break, so Bearer, key= or key = with
    // nothing after them on their line leave the next line alone. An unclosed quote masks only to
    // the end of its line. A JSON member may still have a break between its colon and its value.
    const QList<Case> cases{
        {"bearer at the end of a line", "Authorization: Bearer\nSet-Cookie: sid=abc123def", "Authorization: Bearer\nSet-Cookie: [REDACTED]"},
        {"bearer and blanks at the end of a line", "sent bearer \t\r\nSet-Cookie: sid=abc123def", "sent bearer \t\r\nSet-Cookie: [REDACTED]"},
        {"key= at the end of a line", "token=\nSet-Cookie: sid=abc123def", "token=\nSet-Cookie: [REDACTED]"},
        {"key = and blanks at the end of a line", "password = \r\nCookie: sid=abc123def", "password = \r\nCookie: [REDACTED]"},
        {"quoted value left open", "token=\"abc\n{\"secret\":\"s3\"}", "token=[REDACTED]\n{\"secret\":\"[REDACTED]\"}"},
        {"json value left open", "{\"token\":\"abc\n{\"secret\":\"s3\"}", "{\"token\":\"[REDACTED]\n{\"secret\":\"[REDACTED]\"}"},
        {"bearer with blanks", "Authorization: Bearer \t abc", "Authorization: Bearer [REDACTED]"},
        {"key = value with blanks", "token = abc", "token = [REDACTED]"},
        {"json member across lines", "{\"token\" :\n  \"abc\"}", "{\"token\" :\n  \"[REDACTED]\"}"},
    };
    // No home and no secrets: only the pattern rules act.
    for (const auto &c : cases)
        EXPECT_EQ(redacted(QString(), c.input), c.expected) << c.name;
}

// A search that fails (out of JIT stack, over the match limit) is not the end of the matches:
// the text is given up, never returned half-replaced.
TEST(DiagnosticRedaction, FailedSearchIsNotTheEnd)
{
    // The group repeats once per character: 24,000 of them run PCRE2's JIT stack out.
    const QRegularExpression perCharacter(QStringLiteral("\"t\":\"(?:[^\"\\\\]|\\\\.)*\"|secret"));
    // secret stands before and after the long member, so a search that stops partway would leave
    // the second one visibly unstarred.
    const QString text = QStringLiteral("secret {\"t\":\"") + QString(24000, QLatin1Char('a')) + QStringLiteral("\"} secret");
    // Appends one star per match and drops the matched text.
    const auto mask = [](QString &out, const QRegularExpressionMatch &) { out.append(QLatin1String("*")); };
    // The expected result is nullopt, not partly starred text.
    EXPECT_EQ(replaceEveryMatch(perCharacter, text, mask), std::nullopt);
    // Short input: secret becomes one star and the quoted member "t":"b" another, with the braces
    // kept.
    EXPECT_EQ(replaceEveryMatch(perCharacter, QStringLiteral("a secret {\"t\":\"b\"} c"), mask), QStringLiteral("a * {*} c"));
    // An unbalanced parenthesis makes the pattern invalid, and that too yields nullopt rather than
    // the text unchanged.
    EXPECT_EQ(replaceEveryMatch(QRegularExpression(QStringLiteral("(")), text, mask), std::nullopt) << "an invalid pattern";
}

// The live admin token and relay credential are masked by value in every form they take.
TEST(DiagnosticRedaction, LiveSecretsAreRedactedInEveryEncoding)
{
    // Holds /, + and =, the characters that percent-encoding, JSON escaping and base64url rewrite.
    const QString opaque = QStringLiteral("s3cr3t/Value+with=");
    const QStringList secrets{hexToken, relayCredential, opaque};
    const QString b64 = QString::fromLatin1(opaque.toUtf8().toBase64());
    // Unpadded base64url, the form every output is also checked against.
    const QString b64url = QString::fromLatin1(opaque.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    struct Case {
        const char *name;
        QString input;
    };
    const QList<Case> cases{
        {"hex inside a word", "tok_" + hexToken + "_x"},
        {"hex in upper case", hexToken.toUpper()},
        {"relay credential after digits", "0x" + relayCredential},
        {"opaque as is", "k:" + opaque},
        {"opaque percent-encoded", QString::fromLatin1(QUrl::toPercentEncoding(opaque))},
        {"opaque JSON-escaped", "s3cr3t\\/Value+with="},
        {"opaque base64", b64},
        {"opaque base64url", b64url},
    };
    // Each output must show a mask and none of the forms: no s3cr3t, no hex value in any case, no
    // relay credential and no base64url text.
    for (const auto &c : cases) {
        const QString out = redacted(QString(), c.input, secrets);
        EXPECT_TRUE(out.contains(QStringLiteral("[REDACTED]"))) << c.name << ": " << out.toStdString();
        EXPECT_FALSE(out.contains(QStringLiteral("s3cr3t")) || out.contains(hexToken, Qt::CaseInsensitive)
                     || out.contains(relayCredential) || out.contains(b64url))
            << c.name << ": " << out.toStdString();
    }
}

// The redaction tries its rules only where a cheap look at a character or two allows a match;
// it must give exactly what one search of the whole pattern gives, also at the edges of that
// look: letters beyond ASCII that match ASCII ones in any case, word boundaries, surrogate
// pairs, text that is not UTF-16, and fragments run together in seeded random order.
TEST(DiagnosticRedaction, FastPathEqualsOneSearchOfThePattern)
{
    const QString opaque = QStringLiteral("s3cr3t/Value+with=");
    // Both live secrets are given here, so their by-value matching is compared as well.
    const DiagnosticRedactor redactor(maskableHomePaths(QStringLiteral("/home/lin")), {hexToken, opaque});
    const QString longS = QString(QChar(0x017F));   // matches "s" in any case
    const QString kelvin = QString(QChar(0x212A));  // matches "k" in any case
    // One emoji, a surrogate pair, to test cuts around two-code-unit characters.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    // Each fragment sits at the edge of a rule: letters just before or after a keyword, case
    // variants, near-miss keywords, 64 hex digits next to word or non-ASCII characters, encoded
    // secrets, home paths with and without a following slash, and single characters that can begin
    // a rule.
    const QStringList fragments{
        longS + "et-cookie: sid=1", "x-api-" + kelvin + "ey: v", longS + "ecret=abc", "{\"" + longS + "ecret\":\"v\"}",
        "api_" + kelvin + "ey=1", "xtoken=1", "-token=1", "_password=1", "9secret=2", "token=", "token =\t'a b'", "token=\"a\\\"b",
        "Authorization: Bearer abc", "Authorization: Bearerx abc", "Proxy-Authorization:basic x", "xbearer abc", "BEARER\tabc",
        "bearer\n", "{\"token\" :\n \"abc\"}", "{\"Secret\":\"a\\\"b\"", "{\"token\":5}", "\"id-token\": \"x\"", "client-secret=z;",
        hexToken, hexToken.toUpper(), "_" + hexToken, QString::fromUtf8("é") + hexToken, hexToken + QString::fromUtf8("é"), hexToken + "0",
        opaque, "s3cr3t%2FValue%2Bwith%3D", QString::fromLatin1(opaque.toUtf8().toBase64()), "/home/lin", "/home/lin/a b", "//home/lin/x",
        "/home/linda", emoji, emoji + "token=abc", "token=" + emoji, emoji + hexToken, QString::fromUtf8("完成 "), " ", "\r\n", "\n", "\"",
        "=", ":", "a", "b", "s", "k", "-", "_",
    };
    // Compares as std::string so that a mismatch prints readable text.
    const auto same = [&](const QString &text) { return redactor.redact(text).toStdString() == redactor.redactBySearch(text).toStdString(); };
    for (const QString &fragment : fragments)
        EXPECT_EQ(redactor.redact(fragment).toStdString(), redactor.redactBySearch(fragment).toStdString()) << fragment.toStdString();
    // Empty input stays empty.
    EXPECT_EQ(redactor.redact(QString()), QString());
    // A high surrogate with no low half: text that is not valid UTF-16 must give the same result
    // both ways.
    EXPECT_TRUE(same(QStringLiteral("token=a ") + QChar(0xD800) + QStringLiteral(" b"))) << "a lone surrogate";

    // A fixed seed draws the same 300 texts on every run, so a failure reproduces.
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        QString text;
        for (int piece = 0; piece < 12; ++piece)
            text += fragments.at(qsizetype(random() % fragments.size()));
        // ASSERT stops at the first mismatch and prints the text that caused it.
        ASSERT_EQ(redactor.redact(text).toStdString(), redactor.redactBySearch(text).toStdString()) << text.toStdString();
    }
}

// The home is given as a link; both the link's own path and its target's canonical path must be
// masked.
TEST(DiagnosticRedaction, LinkedHomeIsMaskedInBothForms)
{
    QTemporaryDir dir;
    const QString real = dir.path() + QStringLiteral("/real-home");
    const QString link = dir.path() + QStringLiteral("/link-home");
    ASSERT_TRUE(QDir().mkpath(real));
    ASSERT_TRUE(QFile::link(real, link));
    // canonicalFilePath resolves every link on the way, including any in the temporary folder's
    // own path, so it can differ from real.
    const QString resolved = QFileInfo(real).canonicalFilePath();
    EXPECT_EQ(redacted(link, link + "/a.log and " + resolved + "/b.log"), QStringLiteral("[HOME_PATH] and [HOME_PATH]"));
}

// Sections run oldest first, so the .1 rotation comes before the current log; each section opens
// with a blank line and a --- name --- line.
TEST(LocalDiagnosticLogExporter, TheReportIsTheHeaderThenEachLogOldestFirstMasked)
{
    LogFolder folder;
    // With no log files, the report is the header plus one line break.
    EXPECT_EQ(folder.exporter().exportLog(), header + QLatin1Char('\n')) << "no logs: the header alone";

    writeBytes(folder.logs() + "/gateway.diagnostics.log", "GET /home/lin/x Authorization: Bearer abc\n\n\n");
    writeBytes(folder.logs() + "/gateway.diagnostics.log.1", "older line\n");
    // The current log's three trailing line breaks come out as one.
    EXPECT_EQ(folder.exporter().exportLog(), header
                                                 + QStringLiteral("\n\n--- gateway.diagnostics.log.1 ---\nolder line\n\n\n"
                                                                  "--- gateway.diagnostics.log ---\nGET [HOME_PATH] Authorization: Bearer [REDACTED]\n"));
    // A cap of 0 keeps no bytes of either log, leaving only their heading lines.
    EXPECT_EQ(folder.exporter(0).exportLog(),
              header + QStringLiteral("\n\n--- gateway.diagnostics.log.1 ---\n\n\n--- gateway.diagnostics.log ---\n"));
}

TEST(LocalDiagnosticLogExporter, ATailCutInsideACharacterMarksTheCutAndKeepsTheRest)
{
    LogFolder folder;
    // "é" is two bytes: an odd tail starts inside one.
    writeBytes(folder.logs() + "/gateway.diagnostics.log", QStringLiteral("ééééé").toUtf8());
    // Cap 5 on 10 bytes: the kept bytes start at the second byte of the third é, which decodes to
    // U+FFFD, followed by the last two é.
    const QString text = folder.exporter(5).exportLog();
    EXPECT_TRUE(text.endsWith(QStringLiteral("--- gateway.diagnostics.log ---\n\uFFFDéé\n"))) << text.toStdString();

    // 600 KiB of ASCII plus END exceeds the default 512 KiB cap, so only the tail is kept; with
    // one byte per character, the string length equals the byte count.
    QByteArray big(600 * 1024, 'a');
    big.append("END");
    writeBytes(folder.logs() + "/gateway.diagnostics.log", big);
    // Everything after the log's heading: the kept tail plus the added line break.
    const QString tail = folder.exporter().exportLog().section(QStringLiteral("--- gateway.diagnostics.log ---\n"), 1);
    EXPECT_EQ(tail.size(), 524288 + 1) << "the last 512 KiB and the final line break";
}

TEST(LocalDiagnosticLogExporter, LongSecretValuesStayMasked)
{
    // A fresh folder per case, since each case writes the same log name.
    for (const auto &c : longSecretCases()) {
        LogFolder folder;
        writeBytes(folder.logs() + "/gateway.diagnostics.log", c.input.toUtf8());
        EXPECT_EQ(folder.exporter().exportLog(), header + QStringLiteral("\n\n--- gateway.diagnostics.log ---\n") + c.expected) << c.name;
    }
}

// A FIFO or a link in a log's place is refused at once (the FIFO never blocks the open).
TEST(LocalDiagnosticLogExporter, RefusesWhatIsNotARegularFileOfTheUser)
{
    {
        LogFolder folder;
        // Owner-only mode, so the refusal can only come from the file's type.
        ASSERT_EQ(::mkfifo(QFile::encodeName(folder.logs() + "/gateway.diagnostics.log").constData(), 0600), 0);
        // Reaching the line after exportLog means the FIFO was accepted; the catch checks that the
        // refusal names the file type.
        try {
            folder.exporter().exportLog();
            ADD_FAILURE() << "a FIFO was read";
        } catch (const PrivateFiles::UnsafeFileError &error) {
            EXPECT_EQ(error.reason(), PrivateFiles::UnsafeFileError::Reason::NotRegular);
        }
    }
    {
        LogFolder folder;
        // The target lies outside Logs and holds text that must never reach a report.
        writeBytes(folder.dir.path() + "/elsewhere.log", "secret elsewhere");
        // Only the .1 rotation exists, and it is a link; the refusal to follow it surfaces as a
        // PosixError with ELOOP.
        ASSERT_TRUE(QFile::link(folder.dir.path() + "/elsewhere.log", folder.logs() + "/gateway.diagnostics.log.1"));
        try {
            folder.exporter().exportLog();
            ADD_FAILURE() << "a link was followed";
        } catch (const PosixError &error) {
            EXPECT_EQ(error.code(), ELOOP);
        }
    }
}

// Root reads any file whatever its mode: the export runs without that override.
TEST(LocalDiagnosticLogExporter, AnUnreadableLogFailsTheExport)
{
    // Needs a mode-0 log beside a readable one; when run as root, file access switches to another
    // uid for the export.
    LogFolder folder;
    // The folders stay searchable for that identity: only the log itself is closed to it.
    ::chmod(QFile::encodeName(folder.dir.path()).constData(), 0711);
    ::chmod(QFile::encodeName(folder.logs()).constData(), 0711);
    // The .1 log is world-readable, so only the current log can fail.
    writeBytes(folder.logs() + "/gateway.diagnostics.log.1", "readable");
    ::chmod(QFile::encodeName(folder.logs() + "/gateway.diagnostics.log.1").constData(), 0644);
    // Set to mode 0 after writing, so only root's override could read it.
    writeBytes(folder.logs() + "/gateway.diagnostics.log", "x");
    ::chmod(QFile::encodeName(folder.logs() + "/gateway.diagnostics.log").constData(), 0);

    // Stays empty unless exportLog throws a PosixError.
    std::optional<int> code;
    QString exported;
    bool readsTheOtherLog = false;
    {
        // The scope ends the switch before the assertions below run.
        const UnprivilegedFileAccess unprivileged;
        // If the switch failed, the export would read the log as root and prove nothing.
        if (!unprivileged.active())
            GTEST_SKIP() << "root's file access cannot be dropped here (no CAP_SETUID), so no log is unreadable";
        try {
            exported = folder.exporter().exportLog();
        } catch (const PosixError &error) {
            code = error.code();
        }
        // Checked under the same identity: opening the readable log shows the folders let that
        // identity through.
        readsTheOtherLog = QFile(folder.logs() + "/gateway.diagnostics.log.1").open(QIODevice::ReadOnly);
    }
    ASSERT_TRUE(readsTheOtherLog) << "the folders are closed to the reader, not just the log";
    // If no error came, exported is printed to show what was read.
    EXPECT_EQ(code, EACCES) << "an unreadable log fails the export, got: " << exported.toStdString();
}

// Past its cap the Gateway's export keeps its head and its tail, cut at line ends where it can
// and never inside a character, and says how many bytes it left out.
TEST(LocalDiagnosticLogExporter, GatewayExportKeepsHeadAndTailPastItsCap)
{
    // Caps count UTF-8 bytes of the raw text, before masking.
    const DiagnosticRedactor redactor(maskableHomePaths(QStringLiteral("/home/lin")), {hexToken});
    // The marker line placed between head and tail, carrying the count of bytes left out.
    const auto omitted = [](int bytes) { return QStringLiteral("--- 已省略中间 %1 字节（导出只保留开头和结尾） ---\n").arg(bytes); };
    struct Case {
        const char *name;
        QString text;
        qint64 cap;
        QString expected;
    };
    // Lines case: 56 raw bytes with cap 40; the head line (18 bytes) and the tail line (16) fit in
    // 34, and the two middle lines of 11 bytes each make the 22 omitted. Long line: 30 three-byte
    // characters are 90 bytes; three on each side make 18 of the 20 allowed, 72 are omitted, and
    // the head gets a line break before the marker.
    const Case cases[] = {
        {"within the cap: whole, redacted", QStringLiteral("start /home/lin/a token=") + hexToken + QStringLiteral("\n"), 200,
         QStringLiteral("start [HOME_PATH] token=[REDACTED]\n")},
        {"lines: cut at line ends",
         QStringLiteral("first /home/lin/a\nmiddle one\nmiddle two\ntail Bearer abc\n"), 40,
         QStringLiteral("first [HOME_PATH]\n") + omitted(22) + QStringLiteral("tail Bearer [REDACTED]\n")},
        {"one long line: cut between characters", QString(30, QChar(0x6C49)), 20,
         QString(3, QChar(0x6C49)) + QStringLiteral("\n") + omitted(72) + QString(3, QChar(0x6C49))},
    };
    for (const Case &c : cases)
        EXPECT_EQ(redactGatewayExport(c.text, redactor, c.cap), c.expected) << c.name;
}

} // namespace pylora::management::test
