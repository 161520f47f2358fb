#include "common/ScreenTime.h"
#include "FixedTimeZone.h"

#include <gtest/gtest.h>

#include <QTimeZone>

using namespace pylora;

// A user in China whose system speaks another language: the screens are Chinese, so their
// dates and times are too, in the user's own time zone.
TEST(ScreenTime, ChineseFormsInTheLocalZoneWhateverTheSystemLocale)
{
    const test::FixedTimeZone shanghai("CST-8");
    const QLocale before;
    const auto utc = [](int y, int mo, int d, int h, int mi, int s) { return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc()); };
    const struct {
        QLocale system;
        QDateTime moment;
        const char *dateTime;
        const char *shortTime;
        const char *longTime;
    } cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedKingdom), utc(2026, 3, 4, 1, 5, 7), "2026/3/4 09:05", "09:05", "09:05:07"},
        {QLocale(QLocale::German, QLocale::Germany), utc(2026, 3, 4, 1, 5, 7), "2026/3/4 09:05", "09:05", "09:05:07"},
        {QLocale(QLocale::English, QLocale::UnitedStates), utc(2026, 12, 31, 20, 30, 0), "2027/1/1 04:30", "04:30", "04:30:00"}, // the local day
        {QLocale(QLocale::Chinese, QLocale::China), utc(2026, 1, 2, 15, 0, 59), "2026/1/2 23:00", "23:00", "23:00:59"},
    };
    for (const auto &c : cases) {
        QLocale::setDefault(c.system);
        EXPECT_EQ(screenDateTime(c.moment), QString::fromUtf8(c.dateTime)) << c.system.name().toStdString();
        EXPECT_EQ(screenTimeOfDay(c.moment), QString::fromUtf8(c.shortTime)) << c.system.name().toStdString();
        EXPECT_EQ(screenTimeOfDay(c.moment, QLocale::LongFormat), QString::fromUtf8(c.longTime)) << c.system.name().toStdString();
    }
    QLocale::setDefault(before);
}
