// The update model picking up a pending download and an unfinished update at start.
#include "update/MacUpdateModel.h"

#include "common/Json.h"
#include "common/Preferences.h"

#include "LogCapture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <memory>

using namespace pylora;
using namespace pylora::update;
using Phase = MacUpdateModel::Phase;

namespace {

// Each test builds a fresh fixture whose support folder and preferences file live under the home
// directory.
struct RestoreFixture {
    QString folder = QDir::homePath() + QStringLiteral("/support");
    Preferences preferences{QDir::homePath() + QStringLiteral("/preferences.json")};

    // The folder must exist for writeFile to open files in it.
    RestoreFixture() { QDir().mkpath(folder); }

    MacUpdateModel::Setup setup()
    {
        MacUpdateModel::Setup setup;
        setup.directory = folder;
        // Build 100 is the current build; RestoresAPendingDownloadFromTheSchedule expects
        // validateRelease to receive exactly this value.
        setup.currentBuild = QStringLiteral("100");
        setup.canManage = [] { return true; };
        setup.preferences = &preferences;
        return setup;
    }

    std::unique_ptr<MacUpdateModel> restored(MacUpdateModel::Setup setup)
    {
        auto model = std::make_unique<MacUpdateModel>(std::move(setup));
        // Every test inspects the model only after restore, which picks up the stored schedule and
        // any app-update.json.
        model->restore();
        return model;
    }
    std::unique_ptr<MacUpdateModel> restored() { return restored(setup()); }

    void writeFile(const QString &name, const QByteArray &bytes) const
    {
        QFile file(folder + QLatin1Char('/') + name);
        // ASSERT_TRUE only returns from this helper; the calling test carries on after a failed
        // open.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    MacUpdateSchedule storedSchedule() const
    {
        // Reads back what restore left in preferences; the dereference requires the schedule key
        // to be set, which RestoresAPendingDownloadFromTheSchedule does before restoring.
        return MacUpdateSchedule::decode(json::ObjectReader(*preferences.value(QLatin1String(MacUpdateSchedule::PreferenceKey))));
    }
};

// Builds a stored schedule with a pending download of release 1.5.0 build 120; the fixed nextCheck
// lets a test confirm it survives when the download is dropped.
QJsonObject scheduleWith(bool enabled, qint64 attempts, bool paused)
{
    installer::MacUpdateRelease release;
    release.version = QStringLiteral("1.5.0");
    release.build = QStringLiteral("120");
    release.minimumSystemVersion = QStringLiteral("5.10");
    release.url = QUrl(QStringLiteral("https://updates.example/Pylora-1.5.0-120-x86_64.tar"));
    release.size = 1000;
    release.signature = QStringLiteral("c2ln");
    MacUpdateSchedule schedule;
    schedule.enabled = enabled;
    schedule.nextCheck = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    schedule.download = MacUpdateSchedule::Download{release, attempts, std::nullopt, paused};
    return schedule.toJson();
}

} // namespace

// An app-update.json of {} has none of the record's fields; restore puts the model in
// recoveryRequired with a non-empty message.
TEST(MacUpdateRestore, AnUnreadableUpdateTransactionAsksForRecovery)
{
    RestoreFixture fixture;
    fixture.writeFile(QStringLiteral("app-update.json"), "{}");
    auto model = fixture.restored();
    EXPECT_TRUE(model->needsRecovery());
    EXPECT_EQ(model->phase(), Phase::recoveryRequired);
    EXPECT_FALSE(model->message().isEmpty());
}

TEST(MacUpdateRestore, RestoresAPendingDownloadFromTheSchedule)
{
    // Read by row: enabled, unpaused downloads with 0 to 2 attempts wait to retry; 3 attempts, or
    // a paused or disabled schedule, leave the release available; 4 or -1 attempts, or a rejected
    // release, drop the download. For example {true, 3, false, true} restores Phase::available
    // with the manual-download message.
    const struct {
        bool enabled;
        qint64 attempts;
        bool paused;
        bool validRelease;
        std::optional<Phase> phase; // nothing: the pending download is dropped
    } cases[] = {
        {true, 0, false, true, Phase::waitingToRetry},
        {true, 2, false, true, Phase::waitingToRetry},
        {true, 3, false, true, Phase::available},
        {true, 1, true, true, Phase::available},
        {false, 1, false, true, Phase::available},
        {true, 4, false, true, std::nullopt},
        {true, -1, false, true, std::nullopt},
        {true, 1, false, false, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.enabled << c.attempts << c.paused << c.validRelease);
        RestoreFixture fixture;
        fixture.preferences.setValue(QLatin1String(MacUpdateSchedule::PreferenceKey), scheduleWith(c.enabled, c.attempts, c.paused));
        auto setup = fixture.setup();
        // Checks that the build passed in is the current build, and rejects the release by
        // throwing when the row says so.
        setup.validateRelease = [&](const installer::MacUpdateRelease &, const QString &build) {
            EXPECT_EQ(build, QStringLiteral("100"));
            if (!c.validRelease)
                throw Error(QStringLiteral("无效"));
        };
        const auto model = fixture.restored(std::move(setup));
        // Read after restore to see whether restore removed the download from the persisted
        // schedule and not only from the model.
        const auto stored = fixture.storedSchedule();
        if (c.phase) {
            EXPECT_EQ(model->phase(), *c.phase);
            EXPECT_EQ(model->releaseVersion(), QStringLiteral("1.5.0"));
            EXPECT_EQ(model->message(), *c.phase == Phase::waitingToRetry ? QStringLiteral("下载将按计划自动重试，也可以立即手动更新。")
                                                                         : QStringLiteral("发现 Pylora 1.5.0，可以手动下载更新。"));
            EXPECT_TRUE(stored.download.has_value());
        } else {
            EXPECT_EQ(model->phase(), Phase::idle);
            EXPECT_FALSE(model->releaseVersion().has_value());
            EXPECT_FALSE(stored.download.has_value());
            // Dropping the download leaves the schedule's nextCheck unchanged.
            EXPECT_EQ(stored.nextCheck, QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC));
        }
        // The enabled flag is kept whether or not the download survives.
        EXPECT_EQ(model->schedule().enabled, c.enabled);
    }
}

TEST(MacUpdateRestore, AnUndecodableScheduleIsTheDefault)
{
    RestoreFixture fixture;
    // nextCheck as the number 3.5 with no enabled key makes the schedule undecodable, so the model
    // falls back to a default MacUpdateSchedule and stays idle.
    fixture.preferences.setValue(QLatin1String(MacUpdateSchedule::PreferenceKey), QJsonObject{{QStringLiteral("nextCheck"), 3.5}});
    auto model = fixture.restored();
    EXPECT_EQ(model->schedule(), MacUpdateSchedule{});
    EXPECT_EQ(model->phase(), Phase::idle);
}

TEST(MacUpdateRestore, WhatItSetsAsideIsLoggedWithTheCause)
{
    // Each row takes a different path by which restore sets something aside, and the log must
    // contain that row's cause, e.g. the missing "enabled" key for the undecodable schedule.
    const struct {
        const char *name;
        std::optional<QJsonObject> schedule;
        QByteArray transaction; // empty: none
        const char *cause;
    } cases[] = {
        {"undecodable schedule", QJsonObject{{QStringLiteral("nextCheck"), 3.5}}, {}, "enabled"},
        {"attempts out of range", scheduleWith(true, 4, false), {}, "attempts out of range: 4"},
        {"rejected release", scheduleWith(true, 1, false), {}, "发布无效"},
        {"unreadable transaction", std::nullopt, "{}", "update transaction unreadable"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RestoreFixture fixture;
        if (c.schedule)
            fixture.preferences.setValue(QLatin1String(MacUpdateSchedule::PreferenceKey), *c.schedule);
        if (!c.transaction.isEmpty())
            fixture.writeFile(QStringLiteral("app-update.json"), c.transaction);
        auto setup = fixture.setup();
        // Always rejects, so any row whose release reaches validation is set aside with the cause
        // 发布无效.
        setup.validateRelease = [](const installer::MacUpdateRelease &, const QString &) { throw Error(QStringLiteral("发布无效")); };
        // Captures the pylora.update log category from here on, so everything restore logs ends up
        // in log.text().
        test::LogCapture log("pylora.update");
        // The model is dropped at once; only what restore logged is checked.
        fixture.restored(std::move(setup));
        EXPECT_TRUE(log.text().contains(QString::fromUtf8(c.cause))) << log.text().toStdString();
    }
}
