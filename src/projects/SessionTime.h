#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <compare>
#include <optional>

namespace pylora::projects {

// One moment read from a Gateway time stamp, to the nanosecond, comparable across offsets.
struct StampInstant {
    qint64 seconds = 0; // since 1970-01-01T00:00:00Z
    qint32 nanoseconds = 0;

    auto operator<=>(const StampInstant &) const = default;
    bool operator==(const StampInstant &) const = default;
};

// Reads an internet date-time ("2026-12-14T09:30:00Z", "...:00.250+08:00"), with or without
// fractional seconds. Nothing for any other text.
std::optional<StampInstant> parseGatewayStamp(const QString &text);

// A stamp as the pages show it: the abbreviated date and the time of the user's locale in local
// time ("Jan 2, 2026 1:04 PM", userDateTime), or the text itself when it is no internet
// date-time. The app sets Chinese as the default locale for its own words; dates follow the
// system's.
QString formatGatewayStamp(const QString &text, const QLocale &locale = QLocale::system());

// Order of the session list: newer first, unparsable stamps after every parsed one.
inline bool newerFirst(const std::optional<StampInstant> &a, const std::optional<StampInstant> &b)
{
    if (a && b)
        return *a > *b;
    return a.has_value() && !b.has_value();
}

} // namespace pylora::projects
