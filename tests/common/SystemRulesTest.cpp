// The Qt-free rules read and write what Qt reads and writes: Qt's own JSON reader and path
// cleaning are the reference here.
#include "common/Json.h"
#include "common/system/Json.h"
#include "common/system/Paths.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QStringDecoder>

#include <gtest/gtest.h>

#include <random>

namespace sys = pylora::system;

namespace {

// UTF-8 as UTF-16, keeping a leading U+FEFF (QString::fromUtf8 drops it).
QString utf8Text(const std::string &bytes)
{
    // Stateless makes each call decode from scratch, so bytes left over from one call never carry
    // into the next.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
}

} // namespace

// parseJson must accept a document exactly when Qt reports NoError; for an accepted object with a
// string "k", both the Qt-free tree and ObjectReader must give Qt's text for it.
TEST(SystemRules, JsonDocumentsAreAcceptedAndReadAsTheAppReadsThem)
{
    // No verdicts are written here: Qt's result on each document is the expectation, so a new case
    // needs only its bytes. The list mixes a byte order mark before the document, every escape,
    // duplicate keys, malformed numbers, bad escapes, raw control and non-UTF-8 bytes, non-object
    // top levels and empty input.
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
        "{\"k\":\"\xef\xbb\xbf" "after a byte order mark\"}",
        "{\"k\":\"\xef\xbb\xbf\xef\xbb\xbf\"}",
        "{\"k\":\"\\n\xef\xbb\xbf\"}",
        "{\"k\":\"\\u0000\xef\xbb\xbf\"}",
        "{\"k\":\"\\\xff \\\x80\"}",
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
        // ASSERT stops at the first disagreement, before the member lookup below can run on a tree
        // only one side accepted.
        ASSERT_EQ(parsed.has_value(), error.error == QJsonParseError::NoError) << document.toStdString();
        // A value can be compared only when Qt reads an object holding "k"; with duplicate keys
        // this checks that the tree keeps the same one Qt keeps.
        if (parsed && reference.isObject() && reference.object().contains(QStringLiteral("k"))) {
            const sys::JsonValue *k = parsed->member("k");
            ASSERT_NE(k, nullptr) << document.toStdString();
            // Numbers and other non-string values of "k" are checked here only for acceptance.
            if (k->type == sys::JsonValue::Type::String) {
                const QString expected = reference.object().value(QStringLiteral("k")).toString();
                EXPECT_EQ(utf8Text(k->string), expected) << document.toStdString();
                EXPECT_EQ(pylora::json::ObjectReader::fromJson(document).string(QStringLiteral("k")), expected)
                    << document.toStdString();
            }
        }
    }
}

// Strings built from escapes, raw multibyte UTF-8 and U+FEFF in every order read the same in
// Qt's parser, the app's reader (from the bytes and from Qt's value) and the Qt-free tree.
TEST(SystemRules, GeneratedStringsReadAlikeInQtTheAppAndTheTree)
{
    // Pieces are joined into a string body; check asserts NoError, so every combination of them,
    // lone surrogate escapes included, must be one Qt accepts.
    const QByteArray pieces[] = {
        "a", " ", "\x7f", "\\\"", "\\\\", "\\/", "\\b", "\\f", "\\n", "\\r", "\\t", "\\x", "\\u0000", "\\u00e9",
        "\\ufeff", "\\uFEFF", "\\ud83d\\ude00", "\\ud800", "\\udc00", "\\\xff", "\\\x80", "\xc3\xa9", "\xe4\xb8\xad",
        "\xf0\x9f\x98\x80", "\xe2\x80\xa8", "\xef\xbf\xbf", "\xef\xbb\xbf",
    };
    const QByteArray bom = "\xef\xbb\xbf";
    // The tree holds UTF-8, where a lone surrogate can only be U+FFFD.
    const auto asUtf8Holds = [](const QString &text) {
        QString out;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
                out += c;
                out += text.at(++i);
            } else {
                out += c.isSurrogate() ? QChar(QChar::ReplacementCharacter) : c;
            }
        }
        return out;
    };
    const auto check = [&](const QByteArray &string) {
        // The same text as a value and as a key.
        const QByteArray document = "{\"k\":\"" + string + "\",\"" + string + "\":true}";
        // Everything but JSON punctuation is percent-encoded, so raw control and non-UTF-8 bytes
        // print readably in a failure trace.
        SCOPED_TRACE(document.toPercentEncoding("{}\":,").toStdString());
        QJsonParseError error{};
        const QJsonObject reference = QJsonDocument::fromJson(document, &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError);
        const QString expected = reference.value(QStringLiteral("k")).toString();

        const auto reader = pylora::json::ObjectReader::fromJson(document);
        EXPECT_EQ(reader.string(QStringLiteral("k")), expected);
        // Qt finds a key without escapes by its text as written, a U+FEFF at its start included.
        const QString key = string.contains('\\') ? expected : utf8Text(string.toStdString());
        EXPECT_TRUE(reference.contains(key));
        EXPECT_TRUE(reader.has(key));
        // A reader built from an object Qt has already parsed must give the same text as one built
        // from the bytes.
        EXPECT_EQ(pylora::json::ObjectReader(reference).string(QStringLiteral("k")), expected);

        const auto tree = sys::parseJson(document.toStdString());
        ASSERT_TRUE(tree.has_value());
        const sys::JsonValue *k = tree->member("k");
        ASSERT_NE(k, nullptr);
        // The tree is compared against Qt's text after lone surrogates are replaced, and its key
        // lookup uses the same replaced form.
        EXPECT_EQ(utf8Text(k->string), asUtf8Holds(expected));
        EXPECT_NE(tree->member(asUtf8Holds(key).toStdString()), nullptr);
    };

    // U+FEFF, raw and escaped, at every place among multibyte characters, with escapes and without.
    const QByteArrayList withEscapes = {"\\n", "\xc3\xa9", "a", "\\u0000", "\xf0\x9f\x98\x80", "\\\xff"};
    const QByteArrayList plain = {"\xc3\xa9", "a", "\xf0\x9f\x98\x80", bom};
    for (const QByteArrayList &around : {withEscapes, plain}) {
        for (const QByteArray &mark : {bom, QByteArray("\\ufeff")}) {
            for (qsizetype at = 0; at <= around.size(); ++at) {
                QByteArrayList parts = around;
                parts.insert(at, mark);
                check(parts.join());
            }
        }
    }

    // A fixed seed gives the same 2000 strings on every run, so a failure repeats; a drawn length
    // of 0 gives the empty string.
    std::mt19937 random(20261215);
    std::uniform_int_distribution<size_t> piece(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> length(0, 8);
    for (int round = 0; round < 2000; ++round) {
        QByteArray string;
        for (int n = length(random); n > 0; --n)
            string += pieces[piece(random)];
        check(string);
        // An ASSERT inside check returns only from the lambda, so without this the remaining
        // rounds would go on after a fatal failure.
        if (HasFatalFailure())
            return;
    }
}

// integer() has a value only for a whole number within int64: 5.0 and 5e2 count, 5.5 does not,
// 1e20 is above the int64 maximum of about 9.22e18, and a string "5" is not a number.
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

// Text written by jsonString must read back unchanged through Qt, ObjectReader and the tree; the
// texts need escapes, hold multibyte characters, or start with U+FEFF.
TEST(SystemRules, StringsWrittenAreReadBackWhole)
{
    const std::string texts[] = {
        "/opt/Pylora.app/Contents/Resources/Gateway/bin/node",
        "quote \" backslash \\ slash / tab \t newline \n bell \x07 delete \x7f",
        "\xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80",
        // U+FEFF, which a reader drops at the start of a string written raw.
        "\xef\xbb\xbf",
        "\xef\xbb\xbf\xef\xbb\xbf/opt/\xef\xbb\xbf",
    };
    for (const std::string &text : texts) {
        // jsonString supplies its own quotes, since the document adds none around it.
        const QByteArray document = QByteArray::fromStdString("{\"k\":" + sys::jsonString(text) + "}");
        QJsonParseError error{};
        const QJsonDocument read = QJsonDocument::fromJson(document, &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << document.toStdString();
        EXPECT_EQ(read.object().value(QStringLiteral("k")).toString(), utf8Text(text)) << document.toStdString();
        EXPECT_EQ(pylora::json::ObjectReader::fromJson(document).string(QStringLiteral("k")), utf8Text(text));
        const auto tree = sys::parseJson(document.toStdString());
        ASSERT_TRUE(tree.has_value());
        EXPECT_EQ(tree->member("k")->string, text);
    }
    // Bytes that are not UTF-8 are written as the app would decode them.
    const std::string invalid = "a\xff" "b";
    // For bytes that are not UTF-8 only Qt is checked: what it reads must equal QString::fromUtf8
    // of the same bytes, with its replacement of the invalid byte.
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString("{\"k\":" + sys::jsonString(invalid) + "}"))
                  .object()
                  .value(QStringLiteral("k"))
                  .toString(),
              QString::fromUtf8(invalid.data(), qsizetype(invalid.size())));
}

TEST(SystemRules, PathsCleanAsTheAppCleansThem)
{
    // The paths cover ".." above the root, more ".." than components, doubled and trailing
    // slashes, "." steps and relative paths that start with "..", each compared with
    // QDir::cleanPath on the same text.
    for (const char *path : {"/a/b/c/../../..", "/a/b/c/../../../..", "/a//b/./c/", "/", "//", "/..", "a/../..", "a/./b/..",
                             "./a", "..", ".", "/a/b/../c/./d", "a//b"}) {
        EXPECT_EQ(QString::fromStdString(sys::cleanPath(path)), QDir::cleanPath(QString::fromUtf8(path))) << path;
    }
}
