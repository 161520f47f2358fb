#include "common/ScreenTime.h"
#include "FixedTimeZone.h"
#include "UserLocaleTimes.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>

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

// The read times of sessions, projects and Codex are written in the user's own locale.
TEST(UserTime, AbbreviatedDateAndShortenedTimeInTheLocalesOwnOrder)
{
    const test::FixedTimeZone shanghai("CST-8");
    for (const auto &c : test::userLocaleTimes) {
        EXPECT_EQ(userDateTime(test::userLocaleMoment(), QLocale(c.locale)).toStdString(), c.dateTime) << c.locale;
        EXPECT_EQ(userTimeOfDay(test::userLocaleMoment(), QLocale(c.locale)).toStdString(), c.time) << c.locale;
    }
}

// Every locale Qt knows (the system's locale is one of them): a pattern letter Qt's formatter
// cannot write would reach the screen as it stands ("B13:04"), and so would a weekday, a full
// month name or the seconds the patterns are cut from. What ASCII letters remain after taking
// out the locale's own words (abbreviated month, AM and PM, quoted text) are such letters.
TEST(UserTime, EveryLocaleWritesItsDateAndTimeWithoutARawPatternLetter)
{
    const QDate date(2026, 11, 17); // a Tuesday
    const QTime time(13, 4, 59);
    static const QRegularExpression quoted(QStringLiteral("'((?:[^']|'')*)'"));
    static const QRegularExpression asciiLetter(QStringLiteral("[A-Za-z]"));
    const auto locales = QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory);
    ASSERT_GT(locales.size(), 500);
    for (QLocale locale : locales) {
        locale.setNumberOptions(QLocale::OmitGroupSeparator);
        const QString datePattern = abbreviatedDatePattern(locale), timePattern = shortenedTimePattern(locale);
        SCOPED_TRACE((locale.name() + u' ' + datePattern + u' ' + timePattern).toStdString());
        QString dateText = locale.toString(date, datePattern), timeText = locale.toString(time, timePattern);

        EXPECT_TRUE(dateText.contains(locale.toString(2026)));
        EXPECT_TRUE(dateText.contains(locale.toString(17)));
        const QString shortMonth = locale.monthName(11, QLocale::ShortFormat), longMonth = locale.monthName(11);
        EXPECT_TRUE(dateText.contains(shortMonth) || dateText.contains(locale.toString(11)));
        if (longMonth != shortMonth) {
            EXPECT_FALSE(dateText.contains(longMonth));
        }
        if (!locale.dayName(2).isEmpty()) {
            EXPECT_FALSE(dateText.contains(locale.dayName(2)));
        }
        EXPECT_TRUE(timeText.contains(locale.toString(4)));
        EXPECT_FALSE(timeText.contains(locale.toString(59)));

        QStringList words{shortMonth};
        for (const QString &word : {locale.amText(), locale.pmText()})
            words << word << word.toUpper() << word.toLower();
        for (const QString &pattern : {locale.dateFormat(QLocale::LongFormat), locale.timeFormat(QLocale::ShortFormat)}) {
            for (const auto &match : quoted.globalMatch(pattern))
                words << match.captured(1).replace(QStringLiteral("''"), QStringLiteral("'"));
        }
        // Longest first, so that no shorter word takes letters out of a longer one.
        std::sort(words.begin(), words.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
        for (const QString &word : std::as_const(words)) {
            if (!word.isEmpty()) {
                dateText.remove(word);
                timeText.remove(word);
            }
        }
        EXPECT_FALSE(dateText.contains(asciiLetter)) << dateText.toStdString();
        EXPECT_FALSE(timeText.contains(asciiLetter)) << timeText.toStdString();
    }
}
