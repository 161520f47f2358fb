/*
 * Tests that decoding a schedule record rejects a nextCheck or a download's nextAttempt that lies
 * outside any representable time, and that an extreme but real time still decodes exactly. Both
 * places are checked with the same values. The accepted times convert through
 * MacUpdateSchedule::referenceSeconds.
 */
#include "update/MacUpdateSchedule.h"

#include <QJsonObject>

#include <gtest/gtest.h>

using namespace pylora;
using namespace pylora::update;

namespace {

// A complete, well-formed release, so that in the download record only the date can make decoding
// fail.
QJsonObject release()
{
    return QJsonObject{{QStringLiteral("version"), QStringLiteral("1.5.0")},
                       {QStringLiteral("build"), QStringLiteral("150")},
                       {QStringLiteral("minimumSystemVersion"), QStringLiteral("6.1")},
                       {QStringLiteral("url"), QStringLiteral("https://updates.example.test/Pylora-1.5.0.tar")},
                       {QStringLiteral("size"), 1000},
                       {QStringLiteral("signature"), QStringLiteral("c2ln")},
                       {QStringLiteral("notes"), QString()}};
}

// Wraps the object in a json::ObjectReader and decodes it, so a bad record surfaces as the
// DecodingError thrown by decode.
MacUpdateSchedule decoded(const QJsonObject &object) { return MacUpdateSchedule::decode(json::ObjectReader(object)); }

} // namespace

TEST(MacUpdateScheduleTest, DatesOutsideAnyRealTimeAreInvalidRecords)
{
    // 4e11 must be rejected while 2.5e11 below is accepted, so the upper bound lies between them;
    // the negative value checks the lower side.
    const double huge[] = {1e300, -1e300, 1e20, 4e11};
    for (double seconds : huge) {
        SCOPED_TRACE(seconds);
        EXPECT_THROW(decoded({{QStringLiteral("enabled"), true}, {QStringLiteral("nextCheck"), seconds}}), json::DecodingError);
        const QJsonObject download{{QStringLiteral("release"), release()},
                                   {QStringLiteral("attempts"), 1},
                                   {QStringLiteral("paused"), false},
                                   {QStringLiteral("nextAttempt"), seconds}};
        EXPECT_THROW(decoded({{QStringLiteral("enabled"), true}, {QStringLiteral("download"), download}}), json::DecodingError);
    }

    // A far but real date still reads, to the millisecond.
    const MacUpdateSchedule far = decoded({{QStringLiteral("enabled"), false}, {QStringLiteral("nextCheck"), -978307200.5}});
    // The schedule counts seconds from a point 978307200 s after the Unix epoch, so -978307200.5
    // lands 500 ms before the Unix epoch.
    EXPECT_EQ(far.nextCheck, QDateTime::fromMSecsSinceEpoch(-500, Qt::UTC));
    const MacUpdateSchedule late = decoded({{QStringLiteral("enabled"), false}, {QStringLiteral("nextCheck"), 2.5e11}});
    ASSERT_TRUE(late.nextCheck);
    EXPECT_EQ(MacUpdateSchedule::referenceSeconds(*late.nextCheck), 2.5e11);
}
