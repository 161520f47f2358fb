#pragma once

#include "installer/MacUpdateRelease.h"

#include <QDateTime>
#include <QJsonObject>

#include <optional>

namespace pylora::update {

// When the next update check is due and the pending automatic download, kept in the app's
// defaults under "appUpdate.schedule". Dates travel as seconds since 2001-01-01 UTC.
struct MacUpdateSchedule {
    static constexpr auto PreferenceKey = "appUpdate.schedule";

    struct Download {
        installer::MacUpdateRelease release;
        qint64 attempts = 0;
        std::optional<QDateTime> nextAttempt;
        bool paused = false;
        bool operator==(const Download &) const = default;
    };

    bool enabled = false;
    std::optional<QDateTime> nextCheck;
    std::optional<Download> download;

    bool operator==(const MacUpdateSchedule &) const = default;

    QJsonObject toJson() const;
    // Throws json::DecodingError.
    static MacUpdateSchedule decode(const json::ObjectReader &reader);

    static double referenceSeconds(const QDateTime &date);
    static QDateTime fromReferenceSeconds(double seconds);
};

} // namespace pylora::update
