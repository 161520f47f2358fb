/*
 * Turns Gateway time stamps into instants and display text. parseGatewayStamp matches the whole
 * text against one pattern, checks the fields, then counts UTC seconds and nanoseconds.
 * formatGatewayStamp parses first and either formats the seconds with userDateTime or returns the
 * text unchanged.
 */
#include "SessionTime.h"

#include "common/ScreenTime.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

namespace pylora::projects {

namespace {

const QRegularExpression &stampPattern()
{
    // Anchored at both ends, so any surrounding text fails. Group 7 is the fraction, group 8 a Z,
    // and groups 9 to 11 the offset's sign, hours and minutes.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(?:([Zz])|([+-])(\d{2}):(\d{2}))$)"));
    return pattern;
}

} // namespace

std::optional<StampInstant> parseGatewayStamp(const QString &text)
{
    const auto match = stampPattern().match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const auto number = [&](int group) { return match.capturedView(group).toInt(); };
    const QDate date(number(1), number(2), number(3));
    const int hour = number(4), minute = number(5), second = number(6);
    if (!date.isValid() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    int offsetSeconds = 0;
    if (!match.capturedView(9).isEmpty()) {
        const int offsetHours = number(10), offsetMinutes = number(11);
        if (offsetHours > 23 || offsetMinutes > 59)
            return std::nullopt;
        offsetSeconds = (offsetHours * 3600 + offsetMinutes * 60) * (match.capturedView(9) == u'-' ? -1 : 1);
    }
    // Nanoseconds from the first nine digits; further digits cannot change the order we need.
    const QString fraction = match.captured(7).left(9).leftJustified(9, u'0');
    StampInstant instant;
    // Subtracting 2440588 days starts the count at the epoch. For example,
    // "2026-12-14T09:30:00+08:00" has an offset of 28800, so it becomes 01:30 UTC that day.
    instant.seconds = date.toJulianDay() * 86400 - qint64(2440588) * 86400 + hour * 3600 + minute * 60 + second
        - offsetSeconds;
    // A fraction of ".25" becomes "250000000", that is 250 ms.
    instant.nanoseconds = fraction.toInt();
    return instant;
}

QString formatGatewayStamp(const QString &text, const QLocale &locale)
{
    const auto instant = parseGatewayStamp(text);
    if (!instant)
        return text;
    return userDateTime(QDateTime::fromSecsSinceEpoch(instant->seconds, QTimeZone::utc()), locale);
}

} // namespace pylora::projects
