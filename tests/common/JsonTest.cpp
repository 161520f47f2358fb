/*
 * Tests the JSON helpers: ObjectReader's typed getters, which throw a DecodingError carrying a
 * kind and a path, the record and list nesting that extends that path, parseObject and parseValue,
 * and the writers jsonText, serialize and prettyPrinted. The widest table feeds each body to
 * parseObject and to ObjectReader::fromJson and requires both to accept or refuse it alike, and
 * when they accept, to hold the same object and give the same value for each probed key. textOf
 * backs the checks where QJsonObject equality cannot see a U+FEFF.
 */
#include "common/Json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace pylora::json;

namespace {
// The record decodeSample fills: name and count are required, while note and flag read as absent
// when missing or null.
struct Sample {
    QString name;
    qint64 count;
    std::optional<QString> note;
    std::optional<bool> flag;
};

enum class Color { Red, Blue };
// Only the exact lower-case texts map; any other text gives nullopt, which the enumeration getters
// turn into a DecodingError.
std::optional<Color> colorFromWire(const QString &text)
{
    if (text == QLatin1String("red"))
        return Color::Red;
    if (text == QLatin1String("blue"))
        return Color::Blue;
    return std::nullopt;
}

Sample decodeSample(const ObjectReader &r)
{
    // Fields are read in member order, so the first missing or mistyped one throws and no Sample
    // is built.
    return Sample{r.string("name"), r.integer("count"), r.optionalString("note"), r.optionalBoolean("flag")};
}

// A value's keys and strings as their UTF-16 units, so that a U+FEFF shows: Qt compares a key it
// read from raw text by its bytes, and two objects that list the same keys may differ.
std::string textOf(const QJsonValue &value)
{
    // Spells each UTF-16 unit in lower-case hex followed by a space, inside quotes: "a" then
    // U+FEFF gives "61 feff ".
    const auto units = [](const QString &text) {
        std::string out = "\"";
        for (const QChar c : text)
            out += QString::number(c.unicode(), 16).toStdString() + ' ';
        return out + '"';
    };
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        std::vector<std::string> members;
        for (auto it = object.begin(); it != object.end(); ++it)
            members.push_back(units(it.key()) + ':' + textOf(it.value()));
        // Members are sorted by their spelled form, so two objects with the same content give the
        // same text whatever order their keys iterate in.
        std::sort(members.begin(), members.end());
        std::string out = "{";
        for (const std::string &member : members)
            out += member + ',';
        return out + '}';
    }
    if (value.isArray()) {
        std::string out = "[";
        for (const QJsonValue &item : value.toArray())
            out += textOf(item) + ',';
        return out + ']';
    }
    if (value.isString())
        return units(value.toString());
    // Numbers, booleans and null hold no text that could hide a mark, so serialize's output is
    // enough.
    return serialize(value).toStdString();
}
} // namespace

TEST(Json, RequiredFieldsMustBePresentAndEveryFieldOfItsType)
{
    struct Case {
        const char *body;
        bool ok;
        std::optional<DecodingError::Kind> kind;
    };
    // count 3.0 passes as a whole number, but 3.5 and 1e300, which is whole yet far outside
    // qint64, are WrongType; a null required field is Missing, and an unknown key such as extra is
    // ignored.
    const Case cases[] = {
        {R"({"name":"a","count":3})", true, {}},
        {R"({"name":"a","count":3.0,"note":null,"extra":[1]})", true, {}},
        {R"({"name":"a","count":3,"note":"n","flag":false})", true, {}},
        {R"({"count":3})", false, DecodingError::Kind::Missing},
        {R"({"name":null,"count":3})", false, DecodingError::Kind::Missing},
        {R"({"name":"a","count":3.5})", false, DecodingError::Kind::WrongType},
        {R"({"name":"a","count":"3"})", false, DecodingError::Kind::WrongType},
        {R"({"name":"a","count":true})", false, DecodingError::Kind::WrongType},
        {R"({"name":"a","count":1e300})", false, DecodingError::Kind::WrongType},
        {R"({"name":"a","count":3,"note":5})", false, DecodingError::Kind::WrongType},
        {R"({"name":"a","count":3,"flag":"yes"})", false, DecodingError::Kind::WrongType},
        {R"([1])", false, DecodingError::Kind::WrongType},
        {R"(not json)", false, DecodingError::Kind::Corrupted},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        try {
            const Sample s = decodeRecord(QByteArray(c.body), decodeSample);
            EXPECT_TRUE(c.ok);
            EXPECT_EQ(s.name, QStringLiteral("a"));
            EXPECT_EQ(s.count, 3);
        } catch (const DecodingError &error) {
            EXPECT_FALSE(c.ok);
            EXPECT_EQ(error.kind(), *c.kind);
            EXPECT_FALSE(error.description().isEmpty());
        }
    }
}

TEST(Json, MissingAndNullOptionalsBothReadAsAbsent)
{
    const Sample a = decodeRecord(QByteArray(R"({"name":"a","count":1})"), decodeSample);
    const Sample b = decodeRecord(QByteArray(R"({"name":"a","count":1,"note":null,"flag":null})"), decodeSample);
    EXPECT_FALSE(a.note.has_value());
    EXPECT_FALSE(b.note.has_value());
    EXPECT_FALSE(b.flag.has_value());
}

TEST(Json, EnumerationsAcceptOnlyKnownTexts)
{
    // Matching is exact and case sensitive, and a number where a text is due is refused as well.
    const ObjectReader r(parseObject(R"({"a":"red","b":"Red","c":3})"));
    EXPECT_EQ(r.enumeration("a", colorFromWire), Color::Red);
    EXPECT_THROW(r.enumeration("b", colorFromWire), DecodingError);
    EXPECT_THROW(r.enumeration("c", colorFromWire), DecodingError);
    EXPECT_FALSE(r.optionalEnumeration("missing", colorFromWire).has_value());
}

TEST(Json, NestedListsReportTheFailingElement)
{
    const ObjectReader r(parseObject(R"({"items":[{"name":"x","count":1},{"name":"y"}]})"));
    try {
        // The second element lacks count, so the path gives the element's index and then the
        // missing key.
        r.list("items", decodeSample);
        FAIL();
    } catch (const DecodingError &error) {
        EXPECT_EQ(error.path(), QStringLiteral("items[1].count"));
    }
    EXPECT_THROW(r.stringList("items"), DecodingError);
}

TEST(Json, PathsNameTheFailingKeyThroughRecordsListsAndCopies)
{
    // Returns the failing path, or a marker text when decode does not throw, so a missing error
    // shows as a mismatch.
    auto pathOf = [](auto &&decode) {
        try {
            decode();
        } catch (const DecodingError &error) {
            return error.path();
        }
        return QStringLiteral("(decoded)");
    };
    // The second argument names the root, so every path under it begins with reply.
    const ObjectReader root(parseObject(R"({"a":{"b":[{"c":{}},{"c":{"d":"x"}}],"ids":["p",1]}})"), QStringLiteral("reply"));
    auto integerD = [](const ObjectReader &c) { return c.integer("d"); };
    // The first element of b has an empty c, so d is missing there and decoding stops at index 0.
    EXPECT_EQ(pathOf([&] {
                  root.record("a", [&](const ObjectReader &a) {
                      return a.list("b", [&](const ObjectReader &b) { return b.record("c", integerD); });
                  });
              }),
              QStringLiteral("reply.a.b[0].c.d"));
    EXPECT_EQ(pathOf([&] { root.record("a", [](const ObjectReader &a) { return a.stringList("ids"); }); }),
              QStringLiteral("reply.a.ids[1]"));
    EXPECT_EQ(pathOf([&] {
                  auto decodeC = [&](const ObjectReader &b) { return b.record("c", integerD); };
                  // decodeList starts from a bare array and the name it is given, so this path has
                  // no reply prefix.
                  ObjectReader::decodeList(root.object().value("a")["b"].toArray(), QStringLiteral("list"), decodeC);
              }),
              QStringLiteral("list[0].c.d"));

    // A copy taken inside a decoder keeps its path after the decoders have returned.
    const ObjectReader kept = root.record("a", [](const ObjectReader &a) {
        return a.list("b", [](const ObjectReader &b) { return b; }).at(1);
    });
    // Element 1's c is an object, so reading it as a string fails, and the path still runs through
    // both enclosing decoders.
    EXPECT_EQ(pathOf([&] { kept.string("c"); }), QStringLiteral("reply.a.b[1].c"));
}

// Replies are read without Qt's parser; they must be accepted, refused and read exactly as
// QJsonDocument would have them.
TEST(Json, RepliesReadAsQtsParserReadsThem)
{
    // The bodies cover a leading byte order mark, every escape, paired and lone surrogate escapes,
    // raw control characters, raw bytes above 0x7F in several arrangements, duplicate keys, number
    // forms, trailing commas and text, surrounding whitespace, roots that are not objects, and
    // nesting a thousand and five thousand deep.
    const QByteArray cases[] = {
        R"({"a":"plain","b":1})",
        "\xEF\xBB\xBF{\"a\":1}",
        R"({"a":"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00\ud800\x","b":"名é😀"})",
        "{\"a\":\"raw\tcontrol\x01\x7f\"}",
        "{\"a\":\"\xff\"}",
        "{\"a\":\"\xc0\x80\"}",
        "{\"a\":\"\xed\xa0\x80\"}",
        "{\"a\":\"\xf4\x90\x80\x80\"}",
        "{\"a\":\"\xe0\x80\xaf\"}",
        "{\"a\":\"\xe2\x82\"}",
        // Qt drops a U+FEFF only at the start of a string without escapes, a key's too.
        "{\"a\":\"\\n\xEF\xBB\xBF\"}",
        "{\"a\":\"\xEF\xBB\xBFx\",\"b\":\"\xEF\xBB\xBF\xEF\xBB\xBF\\u00e9\xEF\xBB\xBF\",\"c\":\"\xEF\xBB\xBF\xEF\xBB\xBF\"}",
        "{\"a\":\"\\u0000\xEF\xBB\xBF\",\"\xEF\xBB\xBF\":1,\"\\ufeff\":2}",
        // A value or a nested key that is U+FEFF, escaped and raw.
        R"({"a":"\ufeff","b":"\ufeffx","":{"\ufeff":null},"c":[{"\ufeff":"\ufeff"}]})",
        "{\"a\":\"\xEF\xBB\xBF\",\"\":{\"\xEF\xBB\xBF\":null},\"c\":[{\"\xEF\xBB\xBF\":\"\xEF\xBB\xBF\"}]}",
        // An escaped byte above 0x7F stands for its Latin-1 character.
        "{\"a\":\"\\\xff\",\"b\":\"x\\\x80\\\xc3\"}",
        R"({"a":"\u12G4"})",
        R"({"a":"unterminated})",
        R"({"a":1,"a":2,"b":3,"a":null})",
        R"({"é":1,"\u0061":2,"":3})",
        R"({"a":[1,{"b":[]},"x",true,false,null],"c":{}})",
        R"({"a":01})",
        R"({"a":-})",
        R"({"a":1.})",
        R"({"a":.5})",
        R"({"a":-.5e1})",
        R"({"a":+1})",
        R"({"a":1e5,"b":-0,"c":-9223372036854775808,"d":9007199254740993,"e":99999999999999999999})",
        R"({"a":1e400})",
        R"({"a":1e-400})",
        R"({"a":1,})",
        R"({"a":[1,]})",
        R"({"a" 1})",
        R"({"a":tru})",
        R"({a:1})",
        " \n\r\t{\"a\":1} \n\r\t",
        "{\"a\":1}\f",
        R"({"a":1}x)",
        R"({"a":1}{})",
        R"([{"a":1}])",
        R"("a")",
        "",
        "{",
        "{\"a\":" + QByteArray(1000, '[') + QByteArray(1000, ']') + "}",
        "{\"a\":" + QByteArray(5000, '[') + QByteArray(5000, ']') + "}",
    };
    // The probed keys include the empty key and a lone U+FEFF, where a reader that drops or keeps
    // the mark unlike Qt would differ.
    const QString keys[] = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"),
                            QStringLiteral("e"), QStringLiteral("é"), QString(), QString(QChar(0xFEFF))};
    for (const QByteArray &body : cases) {
        // Only the first 80 bytes are traced, percent-encoded except for JSON punctuation, so
        // control bytes and deep nesting stay readable.
        SCOPED_TRACE(body.left(80).toPercentEncoding("{}[]\":,").toStdString());
        std::optional<QJsonObject> expected;
        std::optional<DecodingError::Kind> expectedError;
        // parseObject's outcome is the reference: either an object or the kind of error it refuses
        // with.
        try {
            expected = parseObject(body);
        } catch (const DecodingError &error) {
            expectedError = error.kind();
        }
        std::optional<ObjectReader> reader;
        try {
            reader.emplace(ObjectReader::fromJson(body));
        } catch (const DecodingError &error) {
            // If fromJson refuses, parseObject must have refused with the same kind, and the key
            // checks are skipped for that body.
            ASSERT_TRUE(expectedError.has_value());
            EXPECT_EQ(error.kind(), *expectedError);
            continue;
        }
        ASSERT_TRUE(expected.has_value());
        EXPECT_EQ(reader->object(), *expected);
        // A reader made from Qt's value reads the same.
        const ObjectReader fromQt(*expected);
        for (const QString &key : keys) {
            SCOPED_TRACE(key.toStdString());
            const QJsonValue value = expected->value(key);
            EXPECT_EQ(reader->contains(key), expected->contains(key));
            EXPECT_EQ(fromQt.contains(key), expected->contains(key));
            // has counts a key only when it is present and not null, while contains also counts a
            // null.
            EXPECT_EQ(reader->has(key), expected->contains(key) && !value.isNull());
            if (value.isString()) {
                EXPECT_EQ(reader->string(key), value.toString());
                EXPECT_EQ(fromQt.string(key), value.toString());
            } else if (value.isDouble()) {
                EXPECT_EQ(reader->number(key), value.toDouble());
                // -0 and 0 compare equal as doubles, so the sign is checked on its own.
                EXPECT_EQ(std::signbit(reader->number(key)), std::signbit(value.toDouble()));
                // integralValue decides which numbers count as whole; where it gives none, the
                // reader must refuse integer too, so both sides agree.
                if (const auto integral = integralValue(value)) {
                    EXPECT_EQ(reader->integer(key), *integral);
                } else {
                    EXPECT_THROW(reader->integer(key), DecodingError);
                }
            } else if (value.isBool()) {
                EXPECT_EQ(reader->boolean(key), value.toBool());
            } else if (value.isArray()) {
                EXPECT_EQ(reader->array(key), value.toArray());
                // The Qt-built reader is compared by textOf, which goes unit by unit instead of
                // through Qt's key comparison.
                EXPECT_EQ(textOf(fromQt.array(key)), textOf(value.toArray()));
            } else if (value.isObject()) {
                EXPECT_EQ(reader->objectValue(key), value.toObject());
                // Qt's value and the one read back hold the same keys and strings.
                EXPECT_EQ(textOf(fromQt.objectValue(key)), textOf(value.toObject()));
            }
        }
    }
}

// What the app writes, Qt's reader and ours read back whole: U+FEFF at the start, inside and at
// the end of keys and values, beside escapes, multibyte characters and lone surrogates.
TEST(Json, WrittenTextReadsBackWithEveryByteOrderMark)
{
    const QChar mark(0xFEFF);
    const QString texts[] = {QString(mark), mark + QStringLiteral("名"), QStringLiteral("x") + mark + mark,
                             mark + QStringLiteral("\n\"/") + mark, QString(QChar(0xd800)) + mark + QChar(0xdc00),
                             QStringLiteral("😀") + mark};
    for (const QString &text : texts) {
        // Each text is a key and a value at the top and again inside an object nested in an array,
        // so the mark sits in every place the writers handle.
        const QJsonObject object{{text, text}, {QStringLiteral("nested"), QJsonObject{{text, QJsonArray{text, QJsonObject{{text, 1}}}}}}};
        SCOPED_TRACE(textOf(object));
        for (const auto format : {QJsonDocument::Compact, QJsonDocument::Indented}) {
            const QByteArray written = jsonText(QJsonDocument(object), format);
            // A reader drops a raw mark at the start of a string, so the written text must hold
            // none.
            EXPECT_FALSE(written.contains("\xEF\xBB\xBF"));
            EXPECT_EQ(textOf(QJsonDocument::fromJson(written).object()), textOf(object));
            EXPECT_EQ(textOf(ObjectReader::fromJson(written).object()), textOf(object));
        }
        // serialize and prettyPrinted must round trip too, for a whole object and for a lone
        // string value.
        EXPECT_EQ(textOf(parseObject(serialize(object))), textOf(object));
        EXPECT_EQ(textOf(*parseValue(serialize(text))), textOf(text));
        EXPECT_EQ(textOf(*parseValue(prettyPrinted(object))), textOf(object));

        // Readers made from Qt's values hand on what those values hold.
        const ObjectReader fromQt(object);
        EXPECT_EQ(fromQt.string(text), text);
        EXPECT_EQ(textOf(fromQt.objectValue(QStringLiteral("nested"))), textOf(object.value(QStringLiteral("nested"))));
        EXPECT_EQ(textOf(fromQt.object()), textOf(object));
        const QString path = QStringLiteral("list");
        const auto keys = [](const ObjectReader &item) { return item.object().keys(); };
        // An array built in code must reach each element's reader with its key unchanged, mark
        // included.
        EXPECT_EQ(ObjectReader::decodeList(QJsonArray{QJsonObject{{text, true}}}, path, keys), QList<QStringList>{{text}});
    }
}

TEST(Json, LoneValuesParse)
{
    // parseValue takes any JSON value as the root, surrounding whitespace included, and gives
    // nullopt for a bare word, two values, empty text or trailing text.
    EXPECT_EQ(parseValue("42")->toInt(), 42);
    EXPECT_EQ(parseValue(" \"x\" ")->toString(), QStringLiteral("x"));
    EXPECT_TRUE(parseValue("true")->toBool());
    EXPECT_TRUE(parseValue("null")->isNull());
    EXPECT_TRUE(parseValue("{\"a\":[]}")->isObject());
    EXPECT_FALSE(parseValue("word").has_value());
    EXPECT_FALSE(parseValue("1 2").has_value());
    EXPECT_FALSE(parseValue("").has_value());
    EXPECT_FALSE(parseValue("1]").has_value());
    EXPECT_EQ(serialize(QJsonValue(QStringLiteral("a/b"))), "\"a/b\"");
}

TEST(Json, PrettyPrintingSortsKeysAndEscapesSlashes)
{
    // The expected text shows two-space indents, a space on each side of the colon, keys sorted at
    // every depth, a blank line inside empty containers and an escaped slash.
    const auto value = *parseValue(R"({"b":[1,{"z":"a/b","a":true}],"a":{},"c":[]})");
    EXPECT_EQ(prettyPrinted(value),
              "{\n"
              "  \"a\" : {\n\n  },\n"
              "  \"b\" : [\n"
              "    1,\n"
              "    {\n"
              "      \"a\" : true,\n"
              "      \"z\" : \"a\\/b\"\n"
              "    }\n"
              "  ],\n"
              "  \"c\" : [\n\n  ]\n"
              "}");
}

TEST(Json, PrettyPrintingWritesScalarsExactlyAsQtDoes)
{
    // parsed dereferences without a check, so each text given to it must be valid JSON.
    const auto parsed = [](const char *text) { return *parseValue(text); };
    // Doubles take their shortest round-trip form, with a signed exponent of at least two digits
    // for large or small ones; infinity, NaN and undefined become null. A parsed 20-digit integer
    // becomes a double and shows its rounding, while 9007199254740993 stays exact. Strings escape
    // slash, quote, backslash and control characters but leave 0x7F, non-ASCII text and U+2028
    // raw.
    const struct {
        QJsonValue value;
        QByteArray expected;
    } cases[] = {
        {QJsonValue(), "null"},
        {QJsonValue(QJsonValue::Undefined), "null"},
        {true, "true"},
        {false, "false"},
        {0.1, "0.1"},
        {1.0 / 3, "0.3333333333333333"},
        {-0.0, "0"},
        {100.0, "100"},
        {1e16, "1e+16"},
        {1e21, "1e+21"},
        {1e300, "1e+300"},
        {-1.5e-7, "-1.5e-07"},
        {std::numeric_limits<double>::infinity(), "null"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {qint64(9007199254740993), "9007199254740993"},
        {std::numeric_limits<qint64>::min(), "-9223372036854775808"},
        {std::numeric_limits<qint64>::max(), "9223372036854775807"},
        {parsed("100"), "100"},
        {parsed("1e2"), "100"},
        {parsed("-0"), "0"},
        {parsed("9007199254740993"), "9007199254740993"},
        {parsed("12345678901234567890"), "12345678901234567000"},
        {QStringLiteral("a/b//"), "\"a\\/b\\/\\/\""},
        {QStringLiteral("\"\\\b\f\n\r\t"), "\"\\\"\\\\\\b\\f\\n\\r\\t\""},
        {QString(QChar(0)) + QChar(0x1f) + QChar(0x7f), QByteArray("\"\\u0000\\u001f\x7f\"")},
        {QStringLiteral("名é😀\u2028"), "\"名é😀\u2028\""},
        {QString(QChar(0xd800)) + QLatin1Char('x'), "\"\\ud800x\""},
        // Unlike Qt, U+FEFF escaped: a reader drops a raw one at the start of a string or key.
        {QString(QChar(0xfeff)), "\"\\ufeff\""},
        {QStringLiteral("\ufeff\ufeff名\ufeff"), "\"\\ufeff\\ufeff名\\ufeff\""},
        {QString(), "\"\""},
    };
    // Each expected text must also appear unchanged inside an array and, for strings, as a key.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        EXPECT_EQ(prettyPrinted(c.value), c.expected);
        // The same text as a value inside a container and as a key.
        EXPECT_EQ(prettyPrinted(QJsonArray{c.value}), "[\n  " + c.expected + "\n]");
        if (c.value.isString()) {
            EXPECT_EQ(prettyPrinted(QJsonObject{{c.value.toString(), 1}}), "{\n  " + c.expected + " : 1\n}");
        }
    }

    // Keys sort by UTF-16 code units, escapes and all.
    const QJsonObject keys{{QStringLiteral("b"), 1}, {QStringLiteral("B"), 2}, {QStringLiteral("\n"), 3},
                           {QStringLiteral("é"), 4}, {QStringLiteral("😀"), 5}, {QStringLiteral("\uff01"), 6}, {QString(), 7}};
    // By units the empty key comes first, then the newline, B before b, é at 0xE9, and the emoji,
    // whose first unit 0xD83D is below the full-width mark's 0xFF01.
    EXPECT_EQ(prettyPrinted(keys), "{\n  \"\" : 7,\n  \"\\n\" : 3,\n  \"B\" : 2,\n  \"b\" : 1,\n  \"é\" : 4,\n"
                                   "  \"😀\" : 5,\n  \"！\" : 6\n}");
}
