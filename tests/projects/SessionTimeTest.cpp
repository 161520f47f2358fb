/*
 * Exercises the session-time helpers that back the sessions list. `parseGatewayStamp` turns a
 * Gateway timestamp into a `StampInstant` of whole seconds plus nanoseconds, or `std::nullopt`
 * when the text is not a full date-time with an offset. `formatGatewayStamp` shows a parsed stamp
 * as a local date and time in a given locale and passes any other text through unchanged.
 * `orderVisibleSessions` filters entries to a project scope and sorts them by the parsed instant
 * rather than by the text, so all three are checked against the same rules for what counts as
 * readable.
 */
#include "projects/GatewaySessionModel.h"
#include "projects/SessionTime.h"

#include "FixedTimeZone.h"
#include "UserLocaleTimes.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace pylora::projects;

// Accepted forms need a 'T' or 't' separator, seconds, and a 'Z' or a colon offset. A fraction
// keeps at most nanoseconds, so the twelve-digit fraction gives 123456789. Impossible dates or
// hours are rejected, as are a dot with no digits, an offset without a colon, and text that is not
// a date at all.
TEST(SessionTime, ReadsInternetDateTimesOnly)
{
    struct Case {
        const char *text;
        // `std::nullopt` marks an input the parser must reject.
        std::optional<StampInstant> instant;
    };
    // The expected instant comes from Qt rather than a literal, so every accepted row compares
    // against the same moment. The offsets lead back to it: 11:04:05+08:00 minus eight hours is
    // 03:04:05Z, and 22:34:05-04:30 plus four and a half hours crosses midnight to 03:04:05Z on
    // the 2nd.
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
        // Tags any failure with the input text, so the failing row can be found.
        SCOPED_TRACE(c.text);
        // Comparing the optionals checks both whether a value is present and, when it is, the
        // seconds and nanoseconds. The 1969 row therefore has to come back as -1 seconds with zero
        // nanoseconds.
        EXPECT_EQ(parseGatewayStamp(QString::fromUtf8(c.text)), c.instant);
    }
}

// Local time of a user in China (UTC+8), so that the expected texts can be named. The date is
// written as the user's locale writes it, whatever language the app's own texts are in.
TEST(SessionTime, FormatsParsedStampsInTheUsersLocaleAndKeepsOtherText)
{
    // POSIX zone rules write offsets west-positive, so "-8" here means eight hours east of UTC.
    const pylora::test::FixedTimeZone shanghai("CST-8");
    for (const auto &c : pylora::test::userLocaleTimes)
        EXPECT_EQ(formatGatewayStamp(pylora::test::userLocaleStamp, QLocale(c.locale)).toStdString(), c.dateTime) << c.locale;

    // Worked offsets: 20:30Z plus eight hours is 04:30 on the 3rd. 20:30-05:00 is 01:30Z on the
    // 3rd, which becomes 09:30 local. 2026-12-31T20:30Z rolls over into 2027 locally. A half
    // second is dropped because only minutes are shown. A bare date and free text come back
    // unchanged.
    const QLocale chinese(QLocale::Chinese, QLocale::China), american(QLocale::English, QLocale::UnitedStates),
        german(QLocale::German, QLocale::Germany);
    const struct {
        QLocale locale;
        const char *text;
        const char *shown;
    } cases[] = {
        {chinese, "2026-01-02T03:04:05Z", "2026年1月2日 11:04"},
        {chinese, "2026-01-02T20:30:00Z", "2026年1月3日 04:30"}, // the local day, not UTC's
        {chinese, "2026-01-02T20:30:00-05:00", "2026年1月3日 09:30"},
        {american, "2026-12-31T20:30:00Z", "Jan 1, 2027 4:30 AM"},
        {german, "2026-01-02T03:04:05.5Z", "2. Jan. 2026 11:04"},
        {german, "不是时间", "不是时间"},
        {american, "2026-01-02", "2026-01-02"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(formatGatewayStamp(QString::fromUtf8(c.text), c.locale), QString::fromUtf8(c.shown))
            << c.locale.name().toStdString() << " " << c.text;
}

// Mixed forms of one Gateway: "...00Z" is later than "...59.5Z", and an offset is a moment,
// not text; text order gets both wrong.
TEST(SessionOrder, ByInstantPinnedFirstUnreadableLastTiesStable)
{
    // Builds a visible entry through `SessionEntry::from`. Status and origin are fixed, so only
    // the stamp, the pin and the project differ between rows. The project defaults to "p", the
    // scope the first ordering uses.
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
    // Expected order in scope "p". The pinned entry comes first despite its 2020 stamp. Then come
    // newest instants first: 03:05:00.5, then 03:05:00, then 03:04:59.5, then 01:00Z. "tieA" and
    // "tieB" are the same instant, since ".000" adds nothing, so they keep their input order.
    // Unreadable stamps go last, also in input order. "other" and "none" are outside scope "p".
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
    // An empty scope shows every entry, including those of another project and those with no
    // project. After the pinned one, the 2031 and 2030 stamps lead.
    for (const auto &s : orderVisibleSessions(sessions, QString()))
        ids << s.id;
    EXPECT_EQ(ids.mid(0, 3), (QStringList{"pinnedOld", "none", "other"}));
    EXPECT_EQ(ids.size(), sessions.size());
}
