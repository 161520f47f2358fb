#pragma once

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

// A stamp as the pages show it: the screens' short date and time in local time, or the text
// itself when it is no internet date-time.
QString formatGatewayStamp(const QString &text);

// Order of the session list: newer first, unparsable stamps after every parsed one.
inline bool newerFirst(const std::optional<StampInstant> &a, const std::optional<StampInstant> &b)
{
    if (a && b)
        return *a > *b;
    return a.has_value() && !b.has_value();
}

} // namespace pylora::projects
