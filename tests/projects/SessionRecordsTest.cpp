/*
 * Tests how session records and lists decode from JSON, and how session mutations map to method
 * names and parameters. `checkFields` takes a fully filled object and a decoder, checks the full
 * object decodes, then for each listed field decodes three copies: one with the field removed, one
 * with it null, and one with a value of another type. Whether each copy must throw depends on
 * whether the field is required. The other tests cover decoded values and the rule that one bad
 * entry fails a whole list. They also cover the parameters each mutation sends, how mutations
 * compare and hash, and the format of fresh idempotency keys.
 */
#include "projects/SessionMethods.h"
#include "projects/SessionRecords.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

using namespace pylora;
using namespace pylora::projects;

namespace {

// Every field `ManagedSession` reads is filled. This lets the baseline decode succeed, so each
// altered copy tests exactly one field.
const QJsonObject fullSession{{"id", "s1"},          {"projectId", "p1"}, {"title", "T"},
                              {"updatedAt", "2026-01-01T00:00:00Z"}, {"lastActivity", "刚刚"}, {"status", "idle"},
                              {"activeTurnId", "t1"}, {"pendingApprovalCount", 2}, {"origin", "app"},
                              {"isPinned", true}};
const QJsonObject fullArchived{{"candidateId", "c1"}, {"projectId", "p1"}, {"title", "T"},
                               {"preview", "P"},      {"updatedAt", "2026-01-01T00:00:00Z"}, {"status", "archived"}};

enum class Field { required, optional };

// For every field: missing, null and of another type; a required field fails in all three, an
// optional one decodes as absent when missing or null and fails with another type.
template <typename Decode>
void checkFields(const QJsonObject &full, const QList<std::pair<QString, Field>> &fields, Decode decode)
{
    EXPECT_NO_THROW(decode(json::ObjectReader(full)));
    for (const auto &[key, kind] : fields) {
        SCOPED_TRACE(key.toStdString());
        QJsonObject missing = full;
        missing.remove(key);
        QJsonObject null = full;
        null.insert(key, QJsonValue::Null);
        QJsonObject wrong = full;
        // Strings are swapped for the number 7 and anything else for the string "7". So a boolean,
        // a count, an array or a nested object all get "7".
        wrong.insert(key, full.value(key).isString() ? QJsonValue(7) : QJsonValue(QStringLiteral("7")));
        if (kind == Field::required) {
            EXPECT_THROW(decode(json::ObjectReader(missing)), json::DecodingError);
            EXPECT_THROW(decode(json::ObjectReader(null)), json::DecodingError);
        } else {
            EXPECT_NO_THROW(decode(json::ObjectReader(missing)));
            EXPECT_NO_THROW(decode(json::ObjectReader(null)));
        }
        // A wrong type must fail for both kinds: an optional field only excuses absence or null,
        // never a mistyped value.
        EXPECT_THROW(decode(json::ObjectReader(wrong)), json::DecodingError);
    }
}

} // namespace

TEST(SessionRecords, EveryFieldMissingNullOrOfAnotherType)
{
    checkFields(fullSession,
                {{"id", Field::required}, {"projectId", Field::optional}, {"title", Field::optional},
                 {"updatedAt", Field::required}, {"lastActivity", Field::optional}, {"status", Field::required},
                 {"activeTurnId", Field::optional}, {"pendingApprovalCount", Field::required},
                 {"origin", Field::required}, {"isPinned", Field::required}},
                &ManagedSession::decode);
    checkFields(fullArchived,
                {{"candidateId", Field::required}, {"projectId", Field::required}, {"title", Field::optional},
                 {"preview", Field::optional}, {"updatedAt", Field::required}, {"status", Field::required}},
                &ArchivedSession::decode);
    // The list objects nest `fullSession` entries, so a passing baseline also shows that every
    // nested record decodes.
    checkFields(QJsonObject{{"sessions", QJsonArray{fullSession}}, {"nextCursor", "n"},
                            {"retainedSessions", QJsonArray{fullSession}}},
                {{"sessions", Field::required}, {"nextCursor", Field::optional}, {"retainedSessions", Field::optional}},
                &ManagedSessionList::decode);
    checkFields(QJsonObject{{"sessions", QJsonArray{fullArchived}}, {"nextCursor", "n"}},
                {{"sessions", Field::required}, {"nextCursor", Field::optional}}, &ArchivedSessionList::decode);
    checkFields(QJsonObject{{"session", fullSession}}, {{"session", Field::required}}, &ManagedSessionResult::decode);
    checkFields(QJsonObject{{"sessionId", "s1"}, {"status", "archived"}},
                {{"sessionId", Field::required}, {"status", Field::required}}, &SessionArchiveResult::decode);
}

TEST(SessionRecords, OptionalFieldsMayBeAbsentAndABadEntryFailsTheWholeList)
{
    const auto full = ManagedSession::decode(json::ObjectReader(fullSession));
    // The aggregate order is id, projectId, title, updatedAt, lastActivity, status, activeTurnId,
    // pendingApprovalCount, origin, isPinned.
    EXPECT_EQ(full, (ManagedSession{"s1", "p1", "T", "2026-01-01T00:00:00Z", "刚刚", "idle", "t1", 2, "app", true}));

    QJsonObject bare = fullSession;
    for (const char *key : {"projectId", "title", "lastActivity", "activeTurnId"})
        bare.remove(key);
    // An extra key is added to show that unknown keys are ignored rather than rejected.
    bare.insert("unknown", 1);
    const auto session = ManagedSession::decode(json::ObjectReader(bare));
    EXPECT_FALSE(session.projectId || session.title || session.lastActivity || session.activeTurnId);

    // A fractional count is no integer; a list with one bad entry fails whole.
    QJsonObject fractional = fullSession;
    // 1.5 is a valid JSON number but not a whole one, so the integer count must reject it.
    fractional.insert("pendingApprovalCount", 1.5);
    EXPECT_THROW(ManagedSession::decode(json::ObjectReader(fractional)), json::DecodingError);
    QJsonObject badEntry = fullSession;
    badEntry.remove("isPinned");
    // The first entry is valid and only the second lacks `isPinned`, yet the decode must throw
    // rather than return a shorter list.
    EXPECT_THROW(ManagedSessionList::decode(json::ObjectReader(QJsonObject{{"sessions", QJsonArray{fullSession, badEntry}}})),
                 json::DecodingError);

    // An empty `sessions` array is still a valid list, and both optional members stay unset.
    const auto list = ManagedSessionList::decode(json::ObjectReader(QJsonObject{{"sessions", QJsonArray{}}}));
    EXPECT_FALSE(list.nextCursor);
    EXPECT_FALSE(list.retainedSessions);
}

TEST(SessionMutations, EachMutationSendsItsMethodAndParametersAndIsKeyedByAllItsFields)
{
    struct Case {
        SessionMutation mutation;
        QString method;
        QMap<QString, QString> params;
    };
    // The restore row shows that the second argument, the candidate id, is sent as `threadId`
    // beside the project id.
    const QList<Case> cases{
        {SessionMutation::create("p1"), "session.create", {{"projectId", "p1"}}},
        {SessionMutation::rename("s1", "新名字"), "session.rename", {{"sessionId", "s1"}, {"name", "新名字"}}},
        {SessionMutation::archive("s1"), "session.archive", {{"sessionId", "s1"}}},
        {SessionMutation::restore("p1", "c1"), "session.unarchive", {{"projectId", "p1"}, {"threadId", "c1"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.method.toStdString());
        EXPECT_EQ(c.mutation.method(), c.method);
        EXPECT_EQ(c.mutation.params(), c.params);
        // `mutationParams` must add only `idempotencyKey` to the mutation's own parameters, with
        // the given key as its value.
        auto sent = c.params;
        sent.insert("idempotencyKey", "K");
        EXPECT_EQ(sessionMethods::mutationParams(c.mutation, "K"), sent);
    }

    // Same case and strings: one key; any string or the case differing: another.
    QSet<SessionMutation> keys;
    // Two equal renames collapse to one set element, so equal mutations must compare equal and
    // hash alike.
    keys << SessionMutation::rename("s1", "a") << SessionMutation::rename("s1", "a");
    EXPECT_EQ(keys.size(), 1);
    keys << SessionMutation::rename("s1", "b") << SessionMutation::rename("s2", "a") << SessionMutation::archive("s1")
         << SessionMutation::create("s1") << SessionMutation::restore("p", "c") << SessionMutation::restore("c", "p");
    // 1 plus 6 distinct additions gives 7. `create("s1")` differs from `archive("s1")`, and
    // `restore("p","c")` differs from `restore("c","p")`, so both the kind and each field's
    // position count.
    EXPECT_EQ(keys.size(), 7);
    // Both pairs join to "abc", so a key that just concatenated the strings would wrongly make
    // them equal.
    EXPECT_NE(SessionMutation::restore("ab", "c"), SessionMutation::restore("a", "bc"));

    // A key must be uppercase hex in the 8-4-4-4-12 hyphenated form, and two calls in a row must
    // not return the same key.
    const QRegularExpression upperUuid("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
    const QString key = newIdempotencyKey();
    EXPECT_TRUE(upperUuid.match(key).hasMatch()) << key.toStdString();
    EXPECT_NE(newIdempotencyKey(), key);
}
