#pragma once

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTime>
#include <QTimeZone>

namespace pylora::test {

// One moment as the read times of sessions, projects and Codex show it in the user's own locale,
// seen from UTC+8 (FixedTimeZone "CST-8"): 13:04:59 on 2 January 2026 there. The seconds must
// not show, the year is written whole, the month abbreviated where the locale has a name for it.
struct UserLocaleTime {
    const char *locale;
    const char *dateTime; // abbreviated date, shortened time
    const char *time;     // shortened time alone
};

inline constexpr UserLocaleTime userLocaleTimes[] = {
    {"zh_CN", "2026年1月2日 13:04", "13:04"},
    {"zh_TW", "2026年1月2日 下午1:04", "下午1:04"}, // Qt's pattern has a day period "B" it cannot write
    {"en_US", "Jan 2, 2026 1:04 PM", "1:04 PM"},
    {"de_DE", "2. Jan. 2026 13:04", "13:04"},
    {"ja_JP", "2026年1月2日 13:04", "13:04"},
    {"C", "2 Jan 2026 13:04", "13:04"}, // no LANG: Qt's own short time carries seconds
};

inline const char *const userLocaleStamp = "2026-01-02T05:04:59.250Z";

inline QDateTime userLocaleMoment()
{
    return QDateTime(QDate(2026, 1, 2), QTime(5, 4, 59, 250), QTimeZone::utc());
}

} // namespace pylora::test
