/*
 * Tests MacUpdateFeed::parse on RSS feed text assembled from FeedParts: a prolog, optional channel
 * content, and a count of identical items, each made of item fields plus one enclosure. withItem
 * and withEnclosure replace one substring of the defaults to make a single variation, and failure
 * returns the parse error text, or empty on success. A feed of the wrong shape is refused with
 * Unsupported. DOCTYPE declarations in any encoding, and data over MaximumSize, are refused with
 * Invalid.
 */
#include "UpdateFixtures.h"
#include "installer/MacUpdateError.h"
#include "installer/MacUpdateFeed.h"

#include <QStringEncoder>

#include <gtest/gtest.h>

using namespace pylora::installer;

namespace {

// The two refusal texts are compared verbatim, so the message also tells which kind of rule a case
// broke.
const QString Invalid = QStringLiteral("更新列表无效。");
const QString Unsupported = QStringLiteral("更新列表格式不受支持。");

// Defaults parse to one arm64 release; each part is a separate string so a case can change just
// one of them.
struct FeedParts {
    QString prolog = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n");
    QString channelExtra;
    QString item = QStringLiteral(
        "<sparkle:version>140</sparkle:version>"
        "<sparkle:shortVersionString>1.4.0</sparkle:shortVersionString>"
        "<sparkle:minimumSystemVersion>6.1</sparkle:minimumSystemVersion>"
        "<sparkle:hardwareRequirements>arm64</sparkle:hardwareRequirements>"
        "<description>Fixes &amp; more</description>");
    QString enclosure = QStringLiteral(
        "<enclosure url=\"https://updates.example.test/linux/stable/Pylora-1.4.0-140-arm64.tar\" length=\"1000\" "
        "type=\"application/x-tar\" sparkle:edSignature=\"c2lnbmF0dXJl\"/>");
    // Each item repeats the same item fields and enclosure, so 0 or 2 gives a feed with no release
    // or with two.
    int items = 1;
};

QString feedText(const FeedParts &parts)
{
    QString items;
    for (int i = 0; i < parts.items; ++i)
        items += QStringLiteral("<item><title>1.4.0</title>") + parts.item + parts.enclosure + QStringLiteral("</item>");
    return parts.prolog + QStringLiteral("<rss version=\"2.0\" xmlns:sparkle=\"urn:pylora:appcast\"><channel><title>Pylora</title>")
        + parts.channelExtra + items + QStringLiteral("</channel></rss>\n");
}

QByteArray feed(const FeedParts &parts) { return feedText(parts).toUtf8(); }

// arm64 by default, matching the hardwareRequirements element of the default item.
QString failure(const QByteArray &data, const QString &architecture = QStringLiteral("arm64"))
{
    try {
        MacUpdateFeed::parse(data, architecture);
        return {};
    } catch (const MacUpdateError &error) {
        return error.message();
    }
}

// QString::replace changes every occurrence of from, not only the first.
FeedParts withItem(const QString &from, const QString &to)
{
    FeedParts parts;
    parts.item.replace(from, to);
    return parts;
}

FeedParts withEnclosure(const QString &from, const QString &to)
{
    FeedParts parts;
    parts.enclosure.replace(from, to);
    return parts;
}

} // namespace

// &amp; is decoded in the notes, and the size comes from the enclosure's length attribute.
TEST(MacUpdateFeedTest, ParsesTheOneRelease)
{
    const MacUpdateRelease release = MacUpdateFeed::parse(feed({}), QStringLiteral("arm64"));
    EXPECT_EQ(release.version, QStringLiteral("1.4.0"));
    EXPECT_EQ(release.build, QStringLiteral("140"));
    EXPECT_EQ(release.minimumSystemVersion, QStringLiteral("6.1"));
    EXPECT_EQ(release.url, QUrl(QStringLiteral("https://updates.example.test/linux/stable/Pylora-1.4.0-140-arm64.tar")));
    EXPECT_EQ(release.size, 1000);
    EXPECT_EQ(release.signature, QStringLiteral("c2lnbmF0dXJl"));
    EXPECT_EQ(release.notes, QStringLiteral("Fixes & more"));
}

TEST(MacUpdateFeedTest, GatheredTextsKeepTheirExactForm)
{
    // size defaults to the enclosure's 1000, so only the negative-length case sets it.
    struct Case { const char *name; FeedParts parts; QString build; QString notes; qint64 size = 1000; };
    FeedParts joined;
    // A channel description is joined before the item's description, giving "Channel. Fixes &
    // more".
    joined.channelExtra = QStringLiteral("<description>Channel. </description>");
    // Texts are kept exactly as written: a leading space stays in the build, CDATA markup stays
    // raw, and a negative length is read as it is rather than refused here.
    const Case cases[] = {
        {"no description", withItem(QStringLiteral("<description>Fixes &amp; more</description>"), QString()), QStringLiteral("140"), QString()},
        {"CDATA description", withItem(QStringLiteral("Fixes &amp; more"), QStringLiteral("<![CDATA[<b>粗体</b>]]>")), QStringLiteral("140"),
         QStringLiteral("<b>粗体</b>")},
        {"descriptions joined", joined, QStringLiteral("140"), QStringLiteral("Channel. Fixes & more")},
        {"leading space kept", withItem(QStringLiteral(">140<"), QStringLiteral("> 140<")), QStringLiteral(" 140"), QStringLiteral("Fixes & more")},
        {"negative length read", withEnclosure(QStringLiteral("\"1000\""), QStringLiteral("\"-5\"")), QStringLiteral("140"),
         QStringLiteral("Fixes & more"), -5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const MacUpdateRelease release = MacUpdateFeed::parse(feed(c.parts), QStringLiteral("arm64"));
        EXPECT_EQ(release.build, c.build);
        EXPECT_EQ(release.notes, c.notes);
        EXPECT_EQ(release.size, c.size);
    }
}

TEST(MacUpdateFeedTest, RefusesFeedsItDoesNotAccept)
{
    struct Case { const char *name; QByteArray data; QString expected = Unsupported; QString architecture = QStringLiteral("arm64"); };
    FeedParts twoItems;
    twoItems.items = 2;
    FeedParts noItem;
    noItem.items = 0;
    // An item that carries deltas is refused.
    FeedParts deltas = withItem(QStringLiteral("<description>"), QStringLiteral("<sparkle:deltas/><description>"));
    FeedParts twoEnclosures;
    // Appending the default enclosure to itself gives each item two enclosures.
    twoEnclosures.enclosure += twoEnclosures.enclosure;
    FeedParts doctype;
    doctype.prolog += QStringLiteral("<!DOCTYPE rss>\n");
    FeedParts entity;
    // Declares an internal entity and uses it for the build, so the feed is only complete if the
    // DTD is honoured.
    entity.prolog += QStringLiteral("<!DOCTYPE rss [<!ENTITY v \"140\">]>\n");
    entity.item.replace(QStringLiteral(">140<"), QStringLiteral(">&v;<"));
    FeedParts utf16Entity = entity;
    utf16Entity.prolog.replace(QStringLiteral("utf-8"), QStringLiteral("utf-16"));
    auto utf16 = [](const QString &text) {
        // UTF-16 little-endian with a byte-order mark: no byte run spells "<!DOCTYPE", so the
        // refusal must come after decoding, as the check below confirms.
        QStringEncoder encoder(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
        return QByteArray(encoder(text));
    };

    // Each case expects Unsupported unless it names another message. Case notes:
    // 9223372036854775808 is one past the largest qint64; the hardware requirement must be exactly
    // "arm64"; for x86_64 an item carrying any requirement is refused; an undeclared entity makes
    // the feed not well-formed.
    const Case cases[] = {
        {"two items", feed(twoItems)},
        {"no item", feed(noItem)},
        {"deltas", feed(deltas)},
        {"second enclosure", feed(twoEnclosures)},
        {"no enclosure", feed(withEnclosure(FeedParts().enclosure, QString()))},
        {"enclosure without attributes", feed(withEnclosure(FeedParts().enclosure, QStringLiteral("<enclosure/>")))},
        {"no url", feed(withEnclosure(QStringLiteral("url="), QStringLiteral("href=")))},
        {"bad url", feed(withEnclosure(QStringLiteral("https://updates"), QStringLiteral("https://up dates")))},
        {"no length", feed(withEnclosure(QStringLiteral("length="), QStringLiteral("size=")))},
        {"length not decimal", feed(withEnclosure(QStringLiteral("\"1000\""), QStringLiteral("\"0x10\"")))},
        {"length too large", feed(withEnclosure(QStringLiteral("\"1000\""), QStringLiteral("\"9223372036854775808\"")))},
        {"no signature", feed(withEnclosure(QStringLiteral("sparkle:edSignature"), QStringLiteral("sparkle:dsaSignature")))},
        {"no build", feed(withItem(QStringLiteral("sparkle:version>"), QStringLiteral("sparkle:buildNumber>")))},
        {"no version", feed(withItem(QStringLiteral("sparkle:shortVersionString"), QStringLiteral("sparkle:shortVersion")))},
        {"no minimum system", feed(withItem(QStringLiteral("sparkle:minimumSystemVersion"), QStringLiteral("sparkle:minimumSystem")))},
        {"arm64 without requirement", feed(withItem(QStringLiteral("<sparkle:hardwareRequirements>arm64</sparkle:hardwareRequirements>"), QString()))},
        {"arm64 requirement with space", feed(withItem(QStringLiteral(">arm64<"), QStringLiteral(">arm64 <")))},
        {"x86_64 with a requirement", feed({}), Unsupported, QStringLiteral("x86_64")},
        {"not well-formed", feed({}).replace("</channel>", "")},
        {"undeclared entity", feed(withItem(QStringLiteral("&amp;"), QStringLiteral("&nbsp;")))},
        {"doctype", feed(doctype), Invalid},
        {"doctype with an entity", feed(entity), Invalid},
        {"doctype in UTF-16", utf16(feedText(doctype).replace(QStringLiteral("utf-8"), QStringLiteral("utf-16"))), Invalid},
        {"entity in UTF-16", utf16(feedText(utf16Entity)), Invalid},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure(c.data, c.architecture), c.expected);
    }

    // Without a hardware requirement the same feed is accepted for x86_64.
    const QByteArray x86 = feed(withItem(QStringLiteral("<sparkle:hardwareRequirements>arm64</sparkle:hardwareRequirements>"), QString()));
    EXPECT_EQ(failure(x86, QStringLiteral("x86_64")), QString());
    EXPECT_FALSE(utf16(feedText({})).contains("<!DOCTYPE"));
}

TEST(MacUpdateFeedTest, SizeLimitIsOneMebibyte)
{
    QByteArray data = feed({});
    // Pad with a comment up to the limit exactly.
    const QByteArray open = "<!--", close = "-->";
    // Padding is sized so the comment brings the data to exactly MaximumSize.
    const QByteArray padding(MacUpdateFeed::MaximumSize - data.size() - open.size() - close.size(), 'x');
    data += open + padding + close;
    ASSERT_EQ(data.size(), MacUpdateFeed::MaximumSize);
    EXPECT_EQ(failure(data), QString());
    // One byte placed before the closing "-->" keeps the XML well-formed, so only the size, now
    // MaximumSize + 1, causes the refusal.
    data.insert(data.size() - 3, 'x');
    EXPECT_EQ(failure(data), Invalid);
}
