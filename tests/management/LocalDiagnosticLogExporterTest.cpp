#include "common/PosixError.h"
#include "common/PrivateFiles.h"
#include "management/LocalDiagnosticLogExporter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace pylora::management::test {

namespace {

const QString hexToken = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
const QString relayCredential = QStringLiteral("fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210");

QString redacted(const QString &home, const QString &text, const QStringList &secrets = {})
{
    return DiagnosticRedactor(maskableHomePaths(home), secrets).redact(text);
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

struct LogFolder {
    QTemporaryDir dir;
    QString logs() const { return dir.path() + QStringLiteral("/Logs"); }
    LogFolder() { QDir().mkpath(logs()); }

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

const QString header = QStringLiteral("Pylora diagnostics\nexportedAt: 2025-03-04T05:06:07Z\nappVersion: 1.2.3\nappBuild: 45");

} // namespace

// The masking rules, one line each; the rows marked "fault" leaked or over-masked before.
TEST(DiagnosticRedaction, Rules)
{
    struct Case {
        const char *name;
        QString home;
        QString input;
        QString expected;
    };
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
    for (const auto &c : cases)
        EXPECT_EQ(redacted(c.home, c.input), c.expected) << c.name;
}

// The live admin token and relay credential are masked by value in every form they take.
TEST(DiagnosticRedaction, LiveSecretsInEveryForm)
{
    const QString opaque = QStringLiteral("s3cr3t/Value+with=");
    const QStringList secrets{hexToken, relayCredential, opaque};
    const QString b64 = QString::fromLatin1(opaque.toUtf8().toBase64());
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
    for (const auto &c : cases) {
        const QString out = redacted(QString(), c.input, secrets);
        EXPECT_TRUE(out.contains(QStringLiteral("[REDACTED]"))) << c.name << ": " << out.toStdString();
        EXPECT_FALSE(out.contains(QStringLiteral("s3cr3t")) || out.contains(hexToken, Qt::CaseInsensitive)
                     || out.contains(relayCredential) || out.contains(b64url))
            << c.name << ": " << out.toStdString();
    }
}

TEST(DiagnosticRedaction, LinkedHomeIsMaskedInBothForms)
{
    QTemporaryDir dir;
    const QString real = dir.path() + QStringLiteral("/real-home");
    const QString link = dir.path() + QStringLiteral("/link-home");
    ASSERT_TRUE(QDir().mkpath(real));
    ASSERT_TRUE(QFile::link(real, link));
    const QString resolved = QFileInfo(real).canonicalFilePath();
    EXPECT_EQ(redacted(link, link + "/a.log and " + resolved + "/b.log"), QStringLiteral("[HOME_PATH] and [HOME_PATH]"));
}

TEST(LocalDiagnosticLogExporter, ReportLayout)
{
    LogFolder folder;
    EXPECT_EQ(folder.exporter().exportLog(), header + QLatin1Char('\n')) << "no logs: the header alone";

    writeBytes(folder.logs() + "/gateway.diagnostics.log", "GET /home/lin/x Authorization: Bearer abc\n\n\n");
    writeBytes(folder.logs() + "/gateway.diagnostics.log.1", "older line\n");
    EXPECT_EQ(folder.exporter().exportLog(), header
                                                 + QStringLiteral("\n\n--- gateway.diagnostics.log.1 ---\nolder line\n\n\n"
                                                                  "--- gateway.diagnostics.log ---\nGET [HOME_PATH] Authorization: Bearer [REDACTED]\n"));
    EXPECT_EQ(folder.exporter(0).exportLog(),
              header + QStringLiteral("\n\n--- gateway.diagnostics.log.1 ---\n\n\n--- gateway.diagnostics.log ---\n"));
}

TEST(LocalDiagnosticLogExporter, TailCutInsideACharacter)
{
    LogFolder folder;
    // "é" is two bytes: an odd tail starts inside one.
    writeBytes(folder.logs() + "/gateway.diagnostics.log", QStringLiteral("ééééé").toUtf8());
    const QString text = folder.exporter(5).exportLog();
    EXPECT_TRUE(text.endsWith(QStringLiteral("--- gateway.diagnostics.log ---\n\uFFFDéé\n"))) << text.toStdString();

    QByteArray big(600 * 1024, 'a');
    big.append("END");
    writeBytes(folder.logs() + "/gateway.diagnostics.log", big);
    const QString tail = folder.exporter().exportLog().section(QStringLiteral("--- gateway.diagnostics.log ---\n"), 1);
    EXPECT_EQ(tail.size(), 524288 + 1) << "the last 512 KiB and the final line break";
}

// A FIFO or a link in a log's place is refused at once (the FIFO never blocks the open).
TEST(LocalDiagnosticLogExporter, RefusesWhatIsNotARegularFileOfTheUser)
{
    {
        LogFolder folder;
        ASSERT_EQ(::mkfifo(QFile::encodeName(folder.logs() + "/gateway.diagnostics.log").constData(), 0600), 0);
        try {
            folder.exporter().exportLog();
            ADD_FAILURE() << "a FIFO was read";
        } catch (const PrivateFiles::UnsafeFileError &error) {
            EXPECT_EQ(error.reason(), PrivateFiles::UnsafeFileError::Reason::NotRegular);
        }
    }
    {
        LogFolder folder;
        writeBytes(folder.dir.path() + "/elsewhere.log", "secret elsewhere");
        ASSERT_TRUE(QFile::link(folder.dir.path() + "/elsewhere.log", folder.logs() + "/gateway.diagnostics.log.1"));
        try {
            folder.exporter().exportLog();
            ADD_FAILURE() << "a link was followed";
        } catch (const PosixError &error) {
            EXPECT_EQ(error.code(), ELOOP);
        }
    }
    {
        LogFolder folder;
        writeBytes(folder.logs() + "/gateway.diagnostics.log", "x");
        ::chmod(QFile::encodeName(folder.logs() + "/gateway.diagnostics.log").constData(), 0);
        if (::geteuid() != 0) {
            EXPECT_THROW(folder.exporter().exportLog(), PosixError) << "an unreadable log fails the export";
        }
    }
}

// Past its cap the Gateway's export keeps its head and its tail, cut at line ends where it can
// and never inside a character, and says how many bytes it left out.
TEST(LocalDiagnosticLogExporter, GatewayExportKeepsHeadAndTailPastItsCap)
{
    const DiagnosticRedactor redactor(maskableHomePaths(QStringLiteral("/home/lin")), {hexToken});
    const auto omitted = [](int bytes) { return QStringLiteral("--- 已省略中间 %1 字节（导出只保留开头和结尾） ---\n").arg(bytes); };
    struct Case {
        const char *name;
        QString text;
        qint64 cap;
        QString expected;
    };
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
