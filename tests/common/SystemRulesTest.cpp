// The Qt-free rules read and write what Qt reads and writes: Qt's own JSON reader and path
// cleaning are the reference here.
#include "common/system/Json.h"
#include "common/system/Paths.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace sys = pylora::system;

TEST(SystemRules, JsonDocumentsAreAcceptedAndReadAsTheAppReadsThem)
{
    const QByteArray documents[] = {
        R"({"k":"plain"})",
        "\xef\xbb\xbf{\"k\":\"after a byte order mark\"}",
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
        if (parsed && reference.isObject() && reference.object().contains(QStringLiteral("k"))) {
            const sys::JsonValue *k = parsed->member("k");
            ASSERT_NE(k, nullptr) << document.toStdString();
            if (k->type == sys::JsonValue::Type::String) {
                EXPECT_EQ(QString::fromStdString(k->string), reference.object().value(QStringLiteral("k")).toString())
                    << document.toStdString();
            }
        }
    }
}

TEST(SystemRules, NumbersAreIntegersOnlyWhenWhole)
{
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
        // A double holds integers exactly up to 2^53 only; the app reads the nearest one.
        {R"({"k":9007199254740993})", int64_t(9007199254740992)},
        {R"({"k":"5"})", std::nullopt},
    };
    for (const auto &c : cases) {
        const auto parsed = sys::parseJson(c.document);
        ASSERT_TRUE(parsed) << c.document;
        EXPECT_EQ(parsed->member("k")->integer(), c.integer) << c.document;
    }
}

TEST(SystemRules, StringsWrittenAreReadBackWhole)
{
    const std::string texts[] = {
        "/opt/Pylora.app/Contents/Resources/Gateway/bin/node",
        "quote \" backslash \\ slash / tab \t newline \n bell \x07 delete \x7f",
        "\xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80",
    };
    for (const std::string &text : texts) {
        const QByteArray document = QByteArray::fromStdString("{\"k\":" + sys::jsonString(text) + "}");
        QJsonParseError error{};
        const QJsonDocument read = QJsonDocument::fromJson(document, &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << document.toStdString();
        EXPECT_EQ(read.object().value(QStringLiteral("k")).toString(), QString::fromStdString(text));
    }
    // Bytes that are not UTF-8 are written as the app would decode them.
    const std::string invalid = "a\xff" "b";
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString("{\"k\":" + sys::jsonString(invalid) + "}"))
                  .object()
                  .value(QStringLiteral("k"))
                  .toString(),
              QString::fromUtf8(invalid.data(), qsizetype(invalid.size())));
}

TEST(SystemRules, PathsCleanAsTheAppCleansThem)
{
    for (const char *path : {"/a/b/c/../../..", "/a/b/c/../../../..", "/a//b/./c/", "/", "//", "/..", "a/../..", "a/./b/..",
                             "./a", "..", ".", "/a/b/../c/./d", "a//b"}) {
        EXPECT_EQ(QString::fromStdString(sys::cleanPath(path)), QDir::cleanPath(QString::fromUtf8(path))) << path;
    }
}
