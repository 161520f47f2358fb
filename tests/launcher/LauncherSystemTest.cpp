// The launcher reads and writes, without Qt, what the app reads and writes with Qt: Qt's own
// JSON reader and path cleaning are the reference here.
#include "launcher/LauncherSystem.h"

#include "installer/UpdateProcess.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace pylora::launcher;

// Each document is read both by Qt and by the launcher's parser. The two must agree on whether it
// is accepted, and where k holds a string, on its decoded text.
TEST(LauncherSystem, JsonDocumentsAreAcceptedAndReadAsTheAppReadsThem)
{
    // The cases cover escapes, including a surrogate pair, and raw multibyte UTF-8. They also
    // cover a duplicate key and the edges of number grammar: leading zero, bare dot, missing
    // digits, and a plus sign. The rest are bad escapes, a raw control byte, bytes that are not
    // valid UTF-8, unterminated or malformed objects, non-object roots, trailing text, and empty
    // input.
    const QByteArray documents[] = {
        R"({"k":"plain"})",
        R"({"k":"esc \" \\ \/ \b \f \n \r \t \u00e9 \u4e2d \ud83d\ude00"})",
        "{\"k\":\"\xe4\xb8\xad\xe6\x96\x87\"}",
        R"( { "a" : { "b" : [ true , false , null , -0 , 1.5e3 ] } , "k" : "last" } )",
        R"({"k":"first","k":"second"})",
        R"({"k":1,})",
        R"({"k":01})",
        R"({"k":1.})",
        R"({"k":.5})",
        R"({"k":+1})",
        R"({"k":-.5})",
        R"({"k":1e})",
        R"({"k":-})",
        R"({"k":1E+2})",
        R"({"k":"\x"})",
        R"({"k":"\u12"})",
        "{\"k\":\"\x01\"}",
        "{\"k\":\"\xff\"}",
        "{\"k\":\"\xc0\xaf\"}",
        R"({"k":"open)",
        R"({"k" 1})",
        R"({k:1})",
        R"([1 2])",
        R"([1,2])",
        R"({} x)",
        R"(5)",
        R"("text")",
        R"(nul)",
        "",
    };
    for (const QByteArray &document : documents) {
        QJsonParseError error{};
        const QJsonDocument reference = QJsonDocument::fromJson(document, &error);
        const auto parsed = sys::parseJson(document.toStdString());
        ASSERT_EQ(parsed.has_value(), error.error == QJsonParseError::NoError) << document.toStdString();
        // Text is compared only where Qt produced an object containing k. For a duplicate key,
        // this checks that both readers pick the same one.
        if (parsed && reference.isObject() && reference.object().contains(QStringLiteral("k"))) {
            const sys::JsonValue *k = parsed->member("k");
            ASSERT_NE(k, nullptr) << document.toStdString();
            // Numbers, arrays and other non-string values of k are checked only for presence.
            if (k->type == sys::JsonValue::Type::String) {
                EXPECT_EQ(QString::fromStdString(k->string), reference.object().value(QStringLiteral("k")).toString())
                    << document.toStdString();
            }
        }
    }
}

TEST(LauncherSystem, NumbersAreIntegersOnlyWhenWhole)
{
    // integer() yields a value only for a whole number that fits in int64_t. For example, 5.0 and
    // 5e2 count as whole, while 1e20 exceeds the int64_t maximum of about 9.22e18.
    // 9007199254740993 is 2^53+1, which no double holds exactly, so the expected value shows it is
    // not read through a double.
    const struct {
        const char *document;
        std::optional<int64_t> integer;
    } cases[] = {
        {R"({"k":5})", 5},
        {R"({"k":-7})", -7},
        {R"({"k":5.0})", 5},
        {R"({"k":5e2})", 500},
        {R"({"k":5.5})", std::nullopt},
        {R"({"k":1e20})", std::nullopt},
        {R"({"k":9007199254740993})", int64_t(9007199254740993)},
        {R"({"k":"5"})", std::nullopt},
    };
    for (const auto &c : cases) {
        const auto parsed = sys::parseJson(c.document);
        ASSERT_TRUE(parsed) << c.document;
        EXPECT_EQ(parsed->member("k")->integer(), c.integer) << c.document;
    }
}

TEST(LauncherSystem, StringsWrittenAreReadBackWhole)
{
    const std::string texts[] = {
        "/opt/Pylora.app/Contents/Resources/Gateway/bin/node",
        "quote \" backslash \\ slash / tab \t newline \n bell \x07 delete \x7f",
        "\xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80",
    };
    for (const std::string &text : texts) {
        // jsonString yields a complete quoted literal; Qt must parse it back to the original text.
        // The inputs include quote, backslash, control bytes such as bell and delete, and a
        // four-byte UTF-8 sequence.
        const QByteArray document = QByteArray::fromStdString("{\"k\":" + sys::jsonString(text) + "}");
        QJsonParseError error{};
        const QJsonDocument read = QJsonDocument::fromJson(document, &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << document.toStdString();
        EXPECT_EQ(read.object().value(QStringLiteral("k")).toString(), QString::fromStdString(text));
    }
    // Bytes that are not UTF-8 are written as the app would decode them.
    const std::string invalid = "a\xff" "b";
    // For the invalid byte, the check is equivalence with QString::fromUtf8 on the raw bytes,
    // whatever replacement that produces.
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString("{\"k\":" + sys::jsonString(invalid) + "}"))
                  .object()
                  .value(QStringLiteral("k"))
                  .toString(),
              QString::fromUtf8(invalid.data(), qsizetype(invalid.size())));
}

TEST(LauncherSystem, PathsCleanAsTheAppCleansThem)
{
    // The inputs cover ".." climbing past the root or past the start of a relative path, doubled
    // and trailing slashes, lone "." and "..", and a bare "//".
    for (const char *path : {"/a/b/c/../../..", "/a/b/c/../../../..", "/a//b/./c/", "/", "//", "/..", "a/../..", "a/./b/..",
                             "./a", "..", ".", "/a/b/../c/./d", "a//b"}) {
        EXPECT_EQ(QString::fromStdString(sys::cleanPath(path)), QDir::cleanPath(QString::fromUtf8(path))) << path;
    }
}

// Processes are named as the app names them when it checks the record.
TEST(LauncherSystem, ProcessesAreDescribedAsTheAppDescribesThem)
{
    // Nineteen filler fields give the parenthesis-free line enough fields to reach the start time,
    // so it is judged only on its missing parentheses.
    const QByteArray tail = " 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19";
    // The lines vary one thing each: a name containing parentheses and spaces, tab separators, a
    // group beyond 32 bits, and negative start ticks. Others vary a two-letter state, a line
    // ending just before the start-time field, a name without parentheses, and a letter inside a
    // number.
    const QByteArray lines[] = {
        "42 (node) S 7 42 42 0 -1 4194560 1 0 0 0 0 0 0 0 20 0 3 0 123456 1000 10 18446744073709551615",
        "42 (a) (b) c) Z 7 -9 42 0 -1 4194560 1 0 0 0 0 0 0 0 20 0 1 0 99 1000 10",
        "42 (x)\tR\t7 42 42 0 -1 4194560 1 0 0 0 0 0 0 0 20 0 1 0 99",
        "42 (x) S 7 4294967296 42 0 -1 4194560 1 0 0 0 0 0 0 0 20 0 1 0 99",
        "42 (x) S 7 42 42 0 -1 4194560 1 0 0 0 0 0 0 0 20 0 1 0 -99",
        "42 (x) SS 7 42 42 0 -1 4194560 1 0 0 0 0 0 0 0 20 0 1 0 99",
        "42 (x) S 7 42 42 0 -1 4194560 1 0 0 0 0 0 0 0 20 0 1 0",
        "42 x S 7 42" + tail,
        "42 (x) S 7 4a2 42 0 -1 4194560 1 0 0 0 0 0 0 0 20 0 1 0 99",
    };
    for (const QByteArray &line : lines) {
        // UpdateProcess::parseStat is the app's reader. Acceptance must match it, and on accepted
        // lines all five fields must match.
        const auto reference = pylora::installer::UpdateProcess::parseStat(line);
        const auto parsed = sys::parseStat(line.toStdString());
        ASSERT_EQ(parsed.has_value(), reference.has_value()) << line.toStdString();
        if (parsed) {
            EXPECT_EQ(parsed->parent, reference->parent);
            EXPECT_EQ(parsed->group, reference->group);
            EXPECT_EQ(parsed->startTicks, reference->startTicks);
            EXPECT_EQ(parsed->state, reference->state);
            EXPECT_EQ(parsed->threads, reference->threads);
        }
    }

    // The same comparison is made against a live record: this test process's own pid and its
    // process group.
    const auto self = sys::inspect(::getpid());
    const auto reference = pylora::installer::UpdateProcess::inspect(::getpid());
    ASSERT_TRUE(self && reference);
    EXPECT_EQ(self->pid, reference->pid);
    EXPECT_EQ(self->parent, reference->parent);
    EXPECT_EQ(self->group, reference->group);
    EXPECT_EQ(self->started, reference->started);
    EXPECT_EQ(self->microseconds, reference->microseconds);
    EXPECT_EQ(sys::groupIsRunning(::getpgrp()), pylora::installer::UpdateProcess::groupIsRunning(::getpgrp()));
}
