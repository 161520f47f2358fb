// The sleep-prevention switch as read from its settings file.
#include "settings/HostPowerModel.h"

#include "LogCapture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace pylora;
using namespace pylora::settings;

namespace {

QString folder() { return QDir::homePath() + QStringLiteral("/support"); }

HostPowerModel model() { return HostPowerModel(HostPowerSettingsStore{folder()}, 8787, [] { return true; }); }

void write(const QByteArray &bytes)
{
    QDir().mkpath(folder());
    QFile file(HostPowerSettingsStore{folder()}.filePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

TEST(HostPowerModel, ReadsTheStoredSwitch)
{
    auto missing = model();
    missing.loadSettings();
    EXPECT_FALSE(missing.isEnabled());
    EXPECT_EQ(missing.errorMessage(), QString());

    write(R"({"version": 1, "enabled": true})");
    auto stored = model();
    stored.loadSettings();
    EXPECT_TRUE(stored.isEnabled());
    EXPECT_EQ(stored.errorMessage(), QString());
}

TEST(HostPowerModel, AnUnreadableFileIsShownOnceAndLoggedWithItsCause)
{
    const struct {
        QByteArray contents; // empty: a folder in the file's place
        const char *cause;
    } cases[] = {
        {"{\"version\": 1, \"enabled\": tru", "not JSON"},
        {"[1]", "not a JSON object"},
        {R"({"enabled": true})", "\"version\" is missing"},
        {R"({"version": 2, "enabled": true})", "unsupported version 2"},
        {R"({"version": 1, "enabled": "yes"})", "\"enabled\" is missing or not a boolean"},
        {{}, "文件不是普通文件。"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cause);
        QDir(folder()).removeRecursively();
        if (c.contents.isEmpty())
            QDir().mkpath(HostPowerSettingsStore{folder()}.filePath());
        else
            write(c.contents);
        test::LogCapture log("pylora.settings");
        auto power = model();
        power.loadSettings();
        EXPECT_FALSE(power.isEnabled());
        EXPECT_EQ(power.errorMessage(), QStringLiteral("无法读取保持唤醒设置，请重新保存开关。"));
        ASSERT_EQ(log.messages().size(), 1);
        EXPECT_TRUE(log.text().contains(QLatin1String("power-settings.json"))) << log.text().toStdString();
        EXPECT_TRUE(log.text().contains(QString::fromUtf8(c.cause))) << log.text().toStdString();
    }
}
