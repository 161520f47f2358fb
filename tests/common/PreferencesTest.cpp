#include "common/Preferences.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

using pylora::Preferences;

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
