#include "common/Json.h"
#include "gateway_client/JsonText.h"

#include <gtest/gtest.h>

using namespace pylora;
using namespace pylora::gateway;

TEST(JsonText, PrettyPrintingSortsKeysIndentsAndEscapesSlashes)
{
    EXPECT_EQ(prettyPrintedJSON(R"({"b": "a/b", "a": {"d": 1, "c": [true, null]}})"),
              "{\n  \"a\" : {\n    \"c\" : [\n      true,\n      null\n    ],\n    \"d\" : 1\n  },\n  \"b\" : \"a\\/b\"\n}");
    EXPECT_EQ(prettyPrintedJSON("[]"), "[\n\n]");
    EXPECT_EQ(prettyPrintedJSON(R"({"名": "值"})"), "{\n  \"名\" : \"值\"\n}");
    for (const QByteArray bad : {"true", "42", "\"x\"", "", "{", "[1] x"})
        EXPECT_THROW(prettyPrintedJSON(bad), json::DecodingError) << bad.constData();
}

TEST(JsonText, PreviewIsBoundedByCharactersAndLines)
{
    struct Case {
        const char *name;
        QString text;
        QString preview;
        bool truncated;
    };
    auto lines = [](int count, bool finalBreak) {
        QStringList parts;
        for (int i = 0; i < count; ++i)
            parts << QStringLiteral("line %1").arg(i);
        return parts.join('\n') + (finalBreak ? "\n" : "");
    };
    const QString long8001(8001, QLatin1Char('x'));
    const QString wide = QString(7999, QLatin1Char('x')) + QStringLiteral("e\u0301z"); // 8001 characters, 8002 code units
    // Characters of many code units: the preview reaches far past its first 32,000 code units.
    const QString marked = QStringLiteral("e\u0301\u0302\u0303\u0304").repeated(8001);
    // One character of 5,001 code units across that point, then enough to pass 8000 characters.
    const QString straddling = QStringLiteral("e\u0301\u0302\u0303").repeated(7000) + QLatin1Char('a') + QString(5000, QChar(0x0301))
                               + QString(1000, QLatin1Char('x'));
    const QList<Case> cases{
        {"short", "{}", "{}", false},
        {"8001 characters on one line", long8001, long8001.left(8000), true},
        {"a combining mark is part of its character", wide, wide.left(8001), true},
        {"121 lines", lines(121, false), lines(120, false), true},
        {"120 lines", lines(120, false), lines(120, false), false},
        {"120 lines each with a break", lines(120, true), lines(120, false), true},
        {"CR LF does not split", QString("a\r\n").repeated(200), QString("a\r\n").repeated(200), false},
        {"empty lines count", QString(130, QLatin1Char('\n')), QString(119, QLatin1Char('\n')), true},
        {"long characters", marked, marked.left(5 * 8000), true},
        {"long characters, all of them", marked.left(5 * 8000), marked.left(5 * 8000), false},
        {"a character across the first window", straddling, straddling.chopped(1), true},
        {"empty", "", "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto preview = jsonTextPreview(c.text);
        EXPECT_EQ(preview.text, c.preview);
        EXPECT_EQ(preview.truncated, c.truncated);
    }
}

TEST(JsonText, ValidatesConfigurationValues)
{
    const QString invalid = QStringLiteral("不是合法 JSON。对象键和字符串需使用双引号；也可输入 true、数字或 null。");
    struct Case {
        QString text;
        std::optional<QString> message;
    };
    const QList<Case> cases{
        {" \n\t ", QStringLiteral("请输入 JSON 值。")},
        {"true", {}},
        {"42", {}},
        {"null", {}},
        {"\"word\"", {}},
        {" [1, 2] \n", {}},
        {"word", invalid},
        {"{'a': 1}", invalid},
        {"{\"a\": 1,}", invalid},
        {"[1,\n]", invalid},
        {"[\"a,]\"]", {}},
        {R"({"a": "x\"",})", invalid},
        {"1 2", invalid},
        // Standard JSON only, stricter than Qt's own parser.
        {"-0.5e+3", {}},
        {R"(["\u00e9\n\/", {"b": [false, {}]}])", {}},
        {".5", invalid},
        {"1.", invalid},
        {"01", invalid},
        {R"("\x")", invalid},
        {"\"a\tb\"", invalid},
    };
    for (const auto &c : cases)
        EXPECT_EQ(validateJSONValueText(c.text), c.message) << c.text.toStdString();
}

TEST(JsonText, TrailingCommasOutsideStrings)
{
    EXPECT_TRUE(hasTrailingComma("[1,]"));
    EXPECT_TRUE(hasTrailingComma("{\"a\":1 ,\u3000\n}"));
    EXPECT_FALSE(hasTrailingComma("[\"a,]\"]"));
    EXPECT_FALSE(hasTrailingComma(R"(["\\", 1])"));
    EXPECT_TRUE(hasTrailingComma(R"(["\\",])"));
    EXPECT_FALSE(hasTrailingComma(",x]"));
    EXPECT_FALSE(hasTrailingComma(""));
}
