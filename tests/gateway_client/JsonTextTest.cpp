#include "common/Json.h"
#include "gateway_client/JsonText.h"

#include <QTextBoundaryFinder>

#include <gtest/gtest.h>

#include <random>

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

namespace {

// `count` characters of four and five code units, `units` code units in all.
QString marks(qsizetype count, qsizetype units)
{
    const qsizetype fives = units - 4 * count;
    return QStringLiteral("e\u0301\u0302\u0303\u0304").repeated(fives) + QStringLiteral("e\u0301\u0302\u0303").repeated(count - fives);
}

// The preview's rule applied to grapheme clusters found over the whole text.
JsonTextPreview wholeTextPreview(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype characters = 0;
    qsizetype lines = 1;
    qsizetype previous = 0;
    for (qsizetype boundary = finder.toNextBoundary(); boundary != -1; boundary = finder.toNextBoundary()) {
        if (characters == 8000)
            return {text.left(previous), true};
        ++characters;
        if (text.mid(previous, boundary - previous) == QLatin1String("\n")) {
            if (lines == 120)
                return {text.left(previous), true};
            ++lines;
        }
        previous = boundary;
    }
    return {text, false};
}

} // namespace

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
    // The 8000th character, of two surrogate pairs, straddles the first window the preview reads
    // (32,064 code units): a window's lone high surrogate looks like a character of its own.
    const QString skinTone = marks(7999, 32061) + QStringLiteral("\U0001F44D\U0001F3FD") + QStringLiteral("more");
    const QString zwj = marks(7999, 32060) + QStringLiteral("\U0001F469\u200D\U0001F4BB") + QStringLiteral("more");
    const QString flag = marks(7999, 32061) + QStringLiteral("\U0001F1E8\U0001F1F3") + QStringLiteral("more");
    const QList<Case> cases{
        {"short", "{}", "{}", false},
        {"a skin-tone modifier across the window's end", skinTone, skinTone.chopped(4), true},
        {"a ZWJ sequence across the window's end", zwj, zwj.chopped(4), true},
        {"a flag across the window's end", flag, flag.chopped(4), true},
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

// Seeded random texts from pieces of one to eleven code units (surrogate pairs, modifiers, ZWJ
// sequences, flags, Hangul, CR LF, line breaks, lone surrogates), half of them after a run of
// marks that brings the 8000th character to the first window's end: the preview ends where the
// whole text's characters say.
TEST(JsonText, PreviewCutsWhereTheWholeTextSegments)
{
    const QStringList pieces{
        "x", "\u00e9", "e\u0301", "e\u0301\u0302\u0303", "\U0001F600", "\U0001F44D\U0001F3FD",
        "\U0001F469\u200D\U0001F4BB", "\U0001F468\u200D\U0001F469\u200D\U0001F467", "\U0001F1E8\U0001F1F3", "\U0001F1E8",
        "\u1100\u1161\u11A8", "\uD55C", "\r\n", "\u200D", "\U0001F3FD", QString(QChar(0xD800)), QString(QChar(0xDC00)),
    };
    std::mt19937 random(20250304);
    const auto between = [&random](int low, int high) { return std::uniform_int_distribution(low, high)(random); };
    for (int round = 0; round < 120; ++round) {
        const bool nearWindow = round % 2 == 0;
        const int markCount = between(7996, 7999);
        QString text = nearWindow ? marks(markCount, between(32052, 32063)) : QString();
        const int count = nearWindow ? between(4, 30) : between(7900, 8100);
        const int breakEvery = round % 3 == 0 ? 50 : 1000;
        for (int i = 0; i < count; ++i)
            text += between(0, breakEvery) == 0 ? QStringLiteral("\n") : pieces.at(between(0, int(pieces.size()) - 1));
        const auto preview = jsonTextPreview(text);
        const auto expected = wholeTextPreview(text);
        EXPECT_EQ(preview.text.size(), expected.text.size()) << "round " << round;
        EXPECT_EQ(preview.truncated, expected.truncated) << "round " << round;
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

TEST(JsonText, OnlyACommaBeforeAClosingBracketOutsideStringsIsTrailing)
{
    EXPECT_TRUE(hasTrailingComma("[1,]"));
    EXPECT_TRUE(hasTrailingComma("{\"a\":1 ,\u3000\n}"));
    EXPECT_FALSE(hasTrailingComma("[\"a,]\"]"));
    EXPECT_FALSE(hasTrailingComma(R"(["\\", 1])"));
    EXPECT_TRUE(hasTrailingComma(R"(["\\",])"));
    EXPECT_FALSE(hasTrailingComma(",x]"));
    EXPECT_FALSE(hasTrailingComma(""));
}
