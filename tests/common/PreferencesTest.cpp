#include "common/Preferences.h"

#include "FifoWatchdog.h"
#include "LogCapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <optional>
#include <sys/stat.h>

using pylora::Preferences;
using pylora::test::LogCapture;

TEST(Preferences, ValuesKeepTheirTypesAcrossARoundTrip)
{
    const QString path = Preferences::defaultFilePath(QStringLiteral("works.vandrelle.pylora.macos"));
    EXPECT_TRUE(path.startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")));
    {
        Preferences prefs(path);
        EXPECT_FALSE(prefs.contains("darkMode"));
        EXPECT_TRUE(prefs.setValue("darkMode", true));
        EXPECT_TRUE(prefs.setValue("gateway.recoveryAttempts", 2));
        EXPECT_TRUE(prefs.setValue("pairingEndpoint", QStringLiteral("192.168.1.2")));
        EXPECT_TRUE(prefs.setValue("gone", 1));
        EXPECT_TRUE(prefs.remove("gone"));
    }
    Preferences reread(path);
    EXPECT_EQ(reread.boolValue("darkMode"), std::optional(true));
    EXPECT_FALSE(reread.integerValue("darkMode").has_value()); // a Bool stays a Bool
    EXPECT_EQ(reread.integerValue("gateway.recoveryAttempts"), std::optional<qint64>(2));
    EXPECT_EQ(reread.stringValue("pairingEndpoint"), std::optional(QStringLiteral("192.168.1.2")));
    EXPECT_FALSE(reread.contains("gone"));
    EXPECT_EQ(QFileInfo(path).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
}

TEST(Preferences, AnotherWritersChangesAreSeenAndChangesAreSignalled)
{
    const QString path = QDir::homePath() + "/prefs.json";
    Preferences a(path), b(path);
    int changes = 0;
    QObject::connect(&a, &Preferences::valueChanged, [&](const QString &key) { changes += key == "k"; });
    a.setValue("k", 1);
    a.setValue("k", 1); // unchanged: no signal
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(b.integerValue("k"), std::optional<qint64>(1));
    b.setValue("k", QStringLiteral("longer text"));
    EXPECT_EQ(a.stringValue("k"), std::optional(QStringLiteral("longer text")));
}

TEST(Preferences, ACorruptFileReadsAsEmpty)
{
    const QString path = QDir::homePath() + "/prefs.json";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{not json");
    file.close();
    Preferences prefs(path);
    EXPECT_FALSE(prefs.contains("k"));
    EXPECT_TRUE(prefs.setValue("k", false));
    EXPECT_EQ(Preferences(path).boolValue("k"), std::optional(false));
}

// A file that cannot be read is set aside, bytes and all, under a name that says so, before the
// preferences start afresh: the choices in it (the wanted Gateway above all) can be recovered.
TEST(Preferences, AnUnreadableFileIsSetAsideBeforeStartingAfresh)
{
    const struct {
        const char *name;
        QByteArray bytes;
        bool fifo;
    } cases[] = {
        {"cut short", R"({"gateway.desiredRunning": true, "darkMo)", false},
        {"empty", "", false},
        {"not an object", "[true]", false},
        {"a FIFO", {}, true},
    };
    for (const auto &c : cases) {
        const QDir folder(QDir::homePath() + QLatin1Char('/') + QLatin1String(c.name));
        QDir().mkpath(folder.path());
        const QString path = folder.filePath(QStringLiteral("prefs.json"));
        if (c.fifo) {
            ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.bytes);
        }

        const LogCapture log("pylora.preferences", LogCapture::Output::Quiet);
        std::optional<Preferences> prefs;
        EXPECT_FALSE(pylora::test::blockedOnFifo(path, [&] { prefs.emplace(path); })) << c.name << ": the start hung";
        EXPECT_FALSE(prefs->contains("gateway.desiredRunning")) << c.name;
        EXPECT_TRUE(prefs->setValue("darkMode", true)) << c.name;

        const QStringList aside = folder.entryList({QStringLiteral("prefs.json.*")}, QDir::AllEntries | QDir::System | QDir::Hidden);
        EXPECT_EQ(aside.size(), 1) << c.name << ": " << aside.join(u' ').toStdString();
        if (aside.size() != 1)
            continue;
        EXPECT_TRUE(QRegularExpression(QStringLiteral("\\Aprefs\\.json\\.unreadable-\\d{8}T\\d{6}Z\\z")).match(aside[0]).hasMatch())
            << aside[0].toStdString();
        const QString asidePath = folder.filePath(aside[0]);
        struct stat status {};
        ASSERT_EQ(::lstat(QFile::encodeName(asidePath).constData(), &status), 0);
        if (c.fifo) {
            EXPECT_TRUE(S_ISFIFO(status.st_mode));
        } else {
            QFile kept(asidePath);
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            EXPECT_EQ(kept.readAll(), c.bytes) << c.name;
        }
        EXPECT_TRUE(log.text().contains(asidePath)) << log.text().toStdString();
        // The fresh file is a file of its own beside the one set aside.
        EXPECT_TRUE(QFileInfo(path).isFile()) << c.name;
        EXPECT_EQ(Preferences(path).boolValue("darkMode"), std::optional(true)) << c.name;
    }
}

TEST(Preferences, ASecondUnreadableFileDoesNotReplaceTheFirstSetAside)
{
    const QString path = QDir::homePath() + QStringLiteral("/prefs.json");
    const QByteArray versions[] = {R"({"gateway.desiredRunning": tr)", R"({"gateway.desiredRunning": false, "pairingEnd)"};
    const LogCapture log("pylora.preferences", LogCapture::Output::Quiet);
    for (const QByteArray &bytes : versions) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        EXPECT_FALSE(Preferences(path).contains("gateway.desiredRunning"));
    }
    QStringList kept;
    const QDir folder(QDir::homePath());
    for (const QString &name : folder.entryList({QStringLiteral("prefs.json.unreadable-*")}, QDir::Files)) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        kept.append(QString::fromUtf8(file.readAll()));
    }
    QStringList written{QString::fromUtf8(versions[0]), QString::fromUtf8(versions[1])};
    kept.sort();
    written.sort();
    EXPECT_EQ(kept.join(u'\n').toStdString(), written.join(u'\n').toStdString());
}
