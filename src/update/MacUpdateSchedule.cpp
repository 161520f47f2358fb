/*
 * Converts the update schedule to and from its stored JSON form. Dates are written as
 * floating-point seconds relative to 2001-01-01 UTC. Decoding rejects any stored date beyond the
 * ten-thousand-year bound as corrupted rather than building an out-of-range QDateTime.
 */
#include "MacUpdateSchedule.h"

#include <cmath>

namespace pylora::update {

namespace {
// 2001-01-01T00:00:00Z in seconds since 1970.
constexpr qint64 ReferenceEpoch = 978307200;
// Ten thousand years either side: every real date, and milliseconds that stay far inside qint64.
constexpr double MaximumReferenceSeconds = 10000 * 365.25 * 86400;

// An absent key gives none. A magnitude past the bound throws Corrupted naming the key, and
// because the test is negated, NaN also fails it and throws.
std::optional<QDateTime> optionalDate(const json::ObjectReader &reader, const QString &key)
{
    const auto seconds = reader.optionalNumber(key);
    if (!seconds)
        return std::nullopt;
    if (!(std::fabs(*seconds) <= MaximumReferenceSeconds))
        throw json::DecodingError(json::DecodingError::Kind::Corrupted, key);
    return MacUpdateSchedule::fromReferenceSeconds(*seconds);
}
} // namespace

double MacUpdateSchedule::referenceSeconds(const QDateTime &date)
{
    // Keeps millisecond precision, e.g. 2001-01-01T00:00:01.500Z is 978307201500 ms, so
    // 978307201.5 − 978307200 = 1.5.
    return double(date.toMSecsSinceEpoch()) / 1000.0 - double(ReferenceEpoch);
}

QDateTime MacUpdateSchedule::fromReferenceSeconds(double seconds)
{
    // Rounds to the nearest millisecond and always yields UTC, e.g. −1.0 gives 978307199000 ms,
    // which is 2000-12-31T23:59:59Z.
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround((seconds + double(ReferenceEpoch)) * 1000.0)), Qt::UTC);
}

QJsonObject MacUpdateSchedule::toJson() const
{
    // "enabled" is always written, while absent dates are simply left out so that decode reads
    // them back as none.
    QJsonObject object{{QStringLiteral("enabled"), enabled}};
    if (nextCheck)
        object.insert(QStringLiteral("nextCheck"), referenceSeconds(*nextCheck));
    if (download) {
        QJsonObject pending{{QStringLiteral("release"), download->release.toJson()},
                            {QStringLiteral("attempts"), download->attempts},
                            {QStringLiteral("paused"), download->paused}};
        if (download->nextAttempt)
            pending.insert(QStringLiteral("nextAttempt"), referenceSeconds(*download->nextAttempt));
        object.insert(QStringLiteral("download"), pending);
    }
    return object;
}

MacUpdateSchedule MacUpdateSchedule::decode(const json::ObjectReader &reader)
{
    MacUpdateSchedule schedule;
    schedule.enabled = reader.boolean(QStringLiteral("enabled"));
    schedule.nextCheck = optionalDate(reader, QStringLiteral("nextCheck"));
    // Inside a stored download, every field is required except nextAttempt.
    schedule.download = reader.optionalRecord(QStringLiteral("download"), [](const json::ObjectReader &pending) {
        Download download;
        download.release = pending.record(QStringLiteral("release"), installer::MacUpdateRelease::fromJson);
        download.attempts = pending.integer(QStringLiteral("attempts"));
        download.nextAttempt = optionalDate(pending, QStringLiteral("nextAttempt"));
        download.paused = pending.boolean(QStringLiteral("paused"));
        return download;
    });
    return schedule;
}

} // namespace pylora::update
