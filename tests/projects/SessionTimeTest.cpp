#include "projects/GatewaySessionModel.h"
#include "projects/SessionTime.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace pylora::projects;

TEST(SessionTime, ReadsInternetDateTimesOnly)
{
    struct Case {
        const char *text;
        std::optional<StampInstant> instant;
    };
    const qint64 base = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), QTimeZone::utc()).toSecsSinceEpoch();
    const QList<Case> cases{
        {"2026-01-02T03:04:05Z", StampInstant{base, 0}},
        {"2026-01-02t03:04:05z", StampInstant{base, 0}},
        {"2026-01-02T03:04:05.5Z", StampInstant{base, 500000000}},
        {"2026-01-02T03:04:05.123456789123Z", StampInstant{base, 123456789}},
        {"2026-01-02T11:04:05+08:00", StampInstant{base, 0}},
        {"2026-01-01T22:34:05.250-04:30", StampInstant{base, 250000000}},
        {"1969-12-31T23:59:59Z", StampInstant{-1, 0}},
        {"2026-01-02 03:04:05Z", std::nullopt},
        {"2026-01-02T03:04Z", std::nullopt},
        {"2026-01-02T03:04:05", std::nullopt},
        {"2026-02-30T03:04:05Z", std::nullopt},
        {"2026-01-02T24:00:00Z", std::nullopt},
        {"2026-01-02T03:04:05.Z", std::nullopt},
        {"2026-01-02T03:04:05+0800", std::nullopt},
        {"昨天", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseGatewayStamp(QString::fromUtf8(c.text)), c.instant);
    }
}

TEST(SessionTime, FormatsParsedStampsAndKeepsOtherText)
{
    const QLocale locale(QLocale::Chinese, QLocale::China);
    const QDateTime local = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), QTimeZone::utc()).toLocalTime();
    const QString expected = locale.toString(local.date(), QLocale::ShortFormat) + u' '
        + locale.toString(local.time(), QLocale::ShortFormat);
    EXPECT_EQ(formatGatewayStamp("2026-01-02T03:04:05Z", locale), expected);
    EXPECT_EQ(formatGatewayStamp("2026-01-02T03:04:05.000Z", locale), expected);
    EXPECT_EQ(formatGatewayStamp("不是时间", locale), "不是时间");
    EXPECT_EQ(formatGatewayStamp("2026-01-02", locale), "2026-01-02");
}

// Mixed forms of one Gateway: "...00Z" is later than "...59.5Z", and an offset is a moment,
// not text; text order gets both wrong.
TEST(SessionOrder, ByInstantPinnedFirstUnreadableLastTiesStable)
{
    const auto session = [](QString id, QString stamp, bool pinned = false, std::optional<QString> project = "p") {
        ManagedSession s;
        s.id = std::move(id);
        s.updatedAt = std::move(stamp);
        s.isPinned = pinned;
        s.projectId = std::move(project);
        s.status = "idle";
        s.origin = "app";
        return SessionEntry::from(s);
    };
    const QList<SessionEntry> sessions{
        session("half", "2026-01-02T03:04:59.5Z"),
        session("whole", "2026-01-02T03:05:00Z"),
        session("garbage", "yesterday"),
        session("east", "2026-01-02T09:00:00+08:00"), // 01:00Z: older than the three above
        session("frac", "2026-01-02T03:05:00.5Z"),
        session("tieA", "2026-01-01T00:00:00Z"),
        session("pinnedOld", "2020-01-01T00:00:00Z", true),
        session("tieB", "2026-01-01T00:00:00.000Z"),
        session("garbage2", "later"),
        session("other", "2030-01-01T00:00:00Z", false, "q"),
        session("none", "2031-01-01T00:00:00Z", false, std::nullopt),
    };
    QStringList ids;
    for (const auto &s : orderVisibleSessions(sessions, "p"))
        ids << s.id;
    EXPECT_EQ(ids, (QStringList{"pinnedOld", "frac", "whole", "half", "east", "tieA", "tieB", "garbage", "garbage2"}));

    ids.clear();
    for (const auto &s : orderVisibleSessions(sessions, QString()))
        ids << s.id;
    EXPECT_EQ(ids.mid(0, 3), (QStringList{"pinnedOld", "none", "other"}));
    EXPECT_EQ(ids.size(), sessions.size());
}
