#include "common/Json.h"

#include <gtest/gtest.h>

using namespace pylora::json;

namespace {
struct Sample {
    QString name;
    qint64 count;
    std::optional<QString> note;
    std::optional<bool> flag;
};

enum class Color { Red, Blue };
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
    return Sample{r.string("name"), r.integer("count"), r.optionalString("note"), r.optionalBoolean("flag")};
}
} // namespace

TEST(Json, RequiredAndOptionalFields)
{
    struct Case {
        const char *body;
        bool ok;
        std::optional<DecodingError::Kind> kind;
    };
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
        r.list("items", decodeSample);
        FAIL();
    } catch (const DecodingError &error) {
        EXPECT_EQ(error.path(), QStringLiteral("items[1].count"));
    }
    EXPECT_THROW(r.stringList("items"), DecodingError);
}

TEST(Json, PathsNameTheFailingKeyThroughRecordsListsAndCopies)
{
    auto pathOf = [](auto &&decode) {
        try {
            decode();
        } catch (const DecodingError &error) {
            return error.path();
        }
        return QStringLiteral("(decoded)");
    };
    const ObjectReader root(parseObject(R"({"a":{"b":[{"c":{}},{"c":{"d":"x"}}],"ids":["p",1]}})"), QStringLiteral("reply"));
    auto integerD = [](const ObjectReader &c) { return c.integer("d"); };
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
                  ObjectReader::decodeList(root.object().value("a")["b"].toArray(), QStringLiteral("list"), decodeC);
              }),
              QStringLiteral("list[0].c.d"));

    // A copy taken inside a decoder keeps its path after the decoders have returned.
    const ObjectReader kept = root.record("a", [](const ObjectReader &a) {
        return a.list("b", [](const ObjectReader &b) { return b; }).at(1);
    });
    EXPECT_EQ(pathOf([&] { kept.string("c"); }), QStringLiteral("reply.a.b[1].c"));
}

TEST(Json, LoneValuesParse)
{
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
