/*
 * Tests the records that carry a maintenance update between client and gateway: the request, the
 * transaction held for it, the status answer and the failure body. Each record must survive a JSON
 * round trip and refuse broken input, and the tests also check how an answer is judged and how a
 * hold is claimed. Helpers build one prepare request, a transaction copied from it that expires 60
 * s after a fixed clock, and a status answer wrapping that transaction. Each case then changes one
 * field of a fresh copy.
 */
#include "gateway_client/UpdateMaintenance.h"

#include "installer/MacUpdateError.h"

#include <gtest/gtest.h>

#include <functional>

using namespace pylora;
using namespace pylora::gateway;

namespace {

// Fixed clock, so expiry checks give the same result on every run; heldFor puts expiresAt at
// 1'700'000'060'000, which is 60'000 ms after this.
const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);

UpdateMaintenanceRequest prepareRequest()
{
    // Fields are positional: action, operation, host, instance, source build 120, target build
    // 140, a 64-character lower-case digest, desiredRunning true, and no lease.
    return UpdateMaintenanceRequest{UpdateMaintenanceRequest::Action::Prepare,
                                    QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"),
                                    QStringLiteral("host-1"),
                                    QStringLiteral("instance-1"),
                                    QStringLiteral("120"),
                                    QStringLiteral("140"),
                                    QString(64, QLatin1Char('a')),
                                    true,
                                    std::nullopt};
}

// Copies every identifying field from the request, so an unchanged answer matches it; the lease
// and phase are the only values the request does not supply.
UpdateMaintenanceTransaction heldFor(const UpdateMaintenanceRequest &request)
{
    return UpdateMaintenanceTransaction{request.operationId, request.hostId,        request.instanceId,
                                        request.sourceBuild, request.targetBuild,   request.packageSHA256,
                                        request.desiredRunning, QStringLiteral("lease-7"),
                                        now.toMSecsSinceEpoch() + 60'000, UpdateMaintenanceTransaction::Phase::Prepared};
}

UpdateMaintenanceStatus answerFor(const UpdateMaintenanceRequest &request)
{
    // 4242 is the process id, which the status checks below do not compare.
    return UpdateMaintenanceStatus{4242, request.instanceId, request.hostId, UpdateMaintenanceStatus::Phase::Prepared,
                                   heldFor(request)};
}

template <typename Record>
Record roundTrip(const Record &record)
{
    // Serializes to text and decodes again, so one equality covers both toJson and the record's
    // static decode.
    return json::decodeRecord(json::serialize(record.toJson()), Record::decode);
}

// Returns the message of a thrown MacUpdateError, or empty when the action finishes; every such
// error must also need attention, and other exception types propagate.
QString errorOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const installer::MacUpdateError &error) {
        EXPECT_TRUE(error.needsAttention());
        return error.message();
    }
    return {};
}

} // namespace

TEST(UpdateMaintenanceRecordsTest, RecordsRoundTripLeaveOutAbsentKeysAndFailOnABrokenRequiredOne)
{
    UpdateMaintenanceRequest request = prepareRequest();
    // An absent optional lease leaves its key out rather than writing null.
    EXPECT_FALSE(request.toJson().contains(QStringLiteral("lease")));
    EXPECT_EQ(request.toJson().value(QStringLiteral("action")).toString(), QStringLiteral("prepare"));
    EXPECT_EQ(roundTrip(request), request);
    // A commit carrying a lease must write and read that lease back unchanged.
    request.action = UpdateMaintenanceRequest::Action::Commit;
    request.lease = QStringLiteral("lease-7");
    EXPECT_EQ(request.toJson().value(QStringLiteral("lease")).toString(), QStringLiteral("lease-7"));
    EXPECT_EQ(roundTrip(request), request);

    UpdateMaintenanceStatus status = answerFor(prepareRequest());
    EXPECT_EQ(roundTrip(status), status);
    // Without a transaction the status omits the key entirely, and that form must round trip as
    // well.
    status.transaction.reset();
    EXPECT_FALSE(status.toJson().contains(QStringLiteral("transaction")));
    EXPECT_EQ(roundTrip(status), status);

    // Unknown keys are ignored; an unknown phase, or a missing required key, fails as a whole.
    QJsonObject held = heldFor(prepareRequest()).toJson();
    held.insert(QStringLiteral("extra"), 1);
    EXPECT_NO_THROW(UpdateMaintenanceTransaction::decode(json::ObjectReader(held)));
    // Each entry breaks one required key: an unknown phase, a missing lease, a fractional expiry
    // and a boolean sent as a string. Undefined marks a key to remove instead of replace.
    for (const auto &[key, value] : std::initializer_list<std::pair<const char *, QJsonValue>>{
             {"phase", QStringLiteral("idle")}, {"lease", QJsonValue::Undefined}, {"expiresAt", 1.5},
             {"desiredRunning", QStringLiteral("true")}}) {
        QJsonObject broken = held;
        if (value.isUndefined())
            broken.remove(QLatin1String(key));
        else
            broken.insert(QLatin1String(key), value);
        // The key names the failing entry in the test output.
        EXPECT_THROW(UpdateMaintenanceTransaction::decode(json::ObjectReader(broken)), json::DecodingError) << key;
    }
}

TEST(UpdateMaintenanceRecordsTest, FailureBodyDecodes)
{
    const auto failure = json::decodeRecord(
        R"({"error":{"code":"UPDATE_BUSY","blockers":["native_api","sessions"],"message":"busy"}})",
        UpdateMaintenanceFailure::decode);
    // The UPDATE_BUSY code makes the failure busy, and these blockers make it blocked by the
    // native API.
    EXPECT_TRUE(failure.isBusy());
    EXPECT_TRUE(failure.isBlockedByNativeAPI());
    EXPECT_EQ(failure.error.blockers, (QStringList{"native_api", "sessions"}));
    EXPECT_EQ(roundTrip(failure), failure);
    // Blockers are required even when the code alone says busy.
    EXPECT_THROW(json::decodeRecord(R"({"error":{"code":"UPDATE_BUSY"}})", UpdateMaintenanceFailure::decode),
                 json::DecodingError);
    // Every blocker must be a string; a number fails the whole body.
    EXPECT_THROW(json::decodeRecord(R"({"error":{"code":"X","blockers":[1]}})", UpdateMaintenanceFailure::decode),
                 json::DecodingError);
}

TEST(UpdateMaintenanceRecordsTest, APrepareAnswerHoldsOnlyWhenItMatchesTheRequestAndHasNotExpired)
{
    const UpdateMaintenanceRequest request = prepareRequest();
    using Status = UpdateMaintenanceStatus;
    using Held = UpdateMaintenanceTransaction;
    struct Case {
        const char *name;
        std::function<void(Status &)> change;
        bool valid;
    };
    // The answer phase and the transaction phase must both be Prepared. Host, instance, operation,
    // target build, desiredRunning and digest must equal the request's, and the digest comparison
    // is case-sensitive. Expiry must be strictly later than now: now + 1 ms holds, exactly now
    // does not. The lease and the process id are not checked.
    const Case cases[] = {
        {"matching answer", [](Status &) {}, true},
        {"lease one millisecond ahead", [](Status &s) { s.transaction->expiresAt = now.toMSecsSinceEpoch() + 1; }, true},
        {"another lease and process are not compared",
         [](Status &s) { s.transaction->lease = QStringLiteral("other"); s.processId = 1; }, true},
        {"answer phase stopping", [](Status &s) { s.phase = Status::Phase::Stopping; }, false},
        {"another instance", [](Status &s) { s.instanceId = QStringLiteral("instance-2"); }, false},
        {"another host", [](Status &s) { s.hostId = QStringLiteral("host-2"); }, false},
        {"no transaction", [](Status &s) { s.transaction.reset(); }, false},
        {"transaction stopping", [](Status &s) { s.transaction->phase = Held::Phase::Stopping; }, false},
        {"transaction of another operation", [](Status &s) { s.transaction->operationId = QStringLiteral("x"); }, false},
        {"transaction of another target", [](Status &s) { s.transaction->targetBuild = QStringLiteral("141"); }, false},
        {"transaction differs in desiredRunning", [](Status &s) { s.transaction->desiredRunning = false; }, false},
        {"digest in upper case", [](Status &s) { s.transaction->packageSHA256 = QString(64, QLatin1Char('A')); }, false},
        {"expires exactly now", [](Status &s) { s.transaction->expiresAt = now.toMSecsSinceEpoch(); }, false},
    };
    for (const Case &c : cases) {
        Status answer = answerFor(request);
        c.change(answer);
        // Yields the held transaction only when the answer is accepted.
        const auto held = answer.checkMaintenanceStatus(request, now);
        EXPECT_EQ(held.has_value(), c.valid) << c.name;
        if (held) {
            // The accepted hold is the answer's own transaction, unchanged.
            EXPECT_EQ(*held, *answer.transaction) << c.name;
        }
    }
}

TEST(UpdateMaintenanceRecordsTest, ClaimingCancelsOnlyAHoldOfThisHostAndOperation)
{
    using Phase = UpdateMaintenanceTransaction::Phase;
    // Compared verbatim with the thrown error text.
    const QString hostMessage = QStringLiteral("维护事务的 Host 不匹配，已暂停恢复。");
    const QString operationMessage = QStringLiteral("维护事务不匹配，已暂停恢复。");
    const QString operation = prepareRequest().operationId;
    struct Case {
        const char *name;
        Phase phase;
        QString operationID;
        std::optional<QString> hostID;
        std::optional<bool> result; // nothing: fails with `message`
        QString message;
        Phase after;
    };
    // Only Stopping or Prepared holds of this host and operation become Cancelled and yield true.
    // Cancelled and Expired yield false and keep their phase, Expired even for another operation.
    // A missing or different host throws, even when the hold is already cancelled, and another
    // operation throws as well; throwing leaves the phase as it was.
    const Case cases[] = {
        {"stopping hold of this operation", Phase::Stopping, operation, QStringLiteral("host-1"), true, {}, Phase::Cancelled},
        {"prepared hold of this operation", Phase::Prepared, operation, QStringLiteral("host-1"), true, {}, Phase::Cancelled},
        {"already cancelled", Phase::Cancelled, operation, QStringLiteral("host-1"), false, {}, Phase::Cancelled},
        {"expired, even of another operation", Phase::Expired, QStringLiteral("other"), QStringLiteral("host-1"), false, {}, Phase::Expired},
        {"no host, even when cancelled", Phase::Cancelled, operation, std::nullopt, std::nullopt, hostMessage, Phase::Cancelled},
        {"another host", Phase::Stopping, operation, QStringLiteral("host-2"), std::nullopt, hostMessage, Phase::Stopping},
        {"another operation", Phase::Stopping, QStringLiteral("other"), QStringLiteral("host-1"), std::nullopt, operationMessage, Phase::Stopping},
    };
    for (const Case &c : cases) {
        UpdateMaintenanceTransaction held = heldFor(prepareRequest());
        held.phase = c.phase;
        std::optional<bool> result;
        // result stays empty when the claim throws, so an empty expected result goes with a
        // non-empty message.
        const QString message = errorOf([&] { result = held.claimMaintenanceTransaction(c.operationID, c.hostID); });
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(message, c.message) << c.name;
        EXPECT_EQ(held.phase, c.after) << c.name;
    }
}
