/*
 * Turns an update feed into one release, refusing anything outside the narrow form it accepts.
 * parse first rejects oversized input and any document type declaration. It then streams the XML
 * once, gathering each element's text under its prefixed name and the enclosure's attributes in a
 * Gathered record. Only after the whole document is read are the item count and the required
 * fields checked and the release built. Judging the release is left to its own validation.
 */
#include "MacUpdateFeed.h"

#include "MacUpdateError.h"
#include "common/Decimal.h"

#include <QHash>
#include <QXmlStreamReader>

#include <optional>

namespace pylora::installer {

namespace {

[[noreturn]] void throwInvalid() { throw MacUpdateError(QStringLiteral("更新列表无效。")); }
[[noreturn]] void throwUnsupported() { throw MacUpdateError(QStringLiteral("更新列表格式不受支持。")); }

// What one parse gathers: texts keyed by the element's name as written (prefix included),
// joined in document order, never trimmed.
struct Gathered {
    // Text seen again under the same name is appended, not replaced: two version elements holding
    // "1" and "2" give "12".
    QHash<QString, QString> values;
    // Set by the first enclosure. A later one overwrites it but also marks the feed unsupported.
    std::optional<QHash<QString, QString>> enclosure;
    // The element whose text is being read. Each start tag switches it and any end tag clears it,
    // so text after a child's end tag inside its parent is not kept under the parent.
    QString field;
    // Counted so that a feed with no item or several items is refused.
    int items = 0;
    bool unsupported = false;
};

// Every start tag becomes the current field whatever its depth, so values are keyed by name only:
// a matching element anywhere in the document counts.
void startElement(Gathered &feed, const QXmlStreamReader &reader)
{
    const QString name = reader.qualifiedName().toString();
    feed.field = name;
    if (name == QLatin1String("item"))
        ++feed.items;
    else if (name == QLatin1String("sparkle:deltas"))
        feed.unsupported = true;
    else if (name == QLatin1String("enclosure")) {
        if (feed.enclosure)
            feed.unsupported = true;
        QHash<QString, QString> attributes;
        for (const QXmlStreamAttribute &attribute : reader.attributes())
            attributes.insert(attribute.qualifiedName().toString(), attribute.value().toString());
        feed.enclosure = attributes;
    }
}

} // namespace

MacUpdateRelease MacUpdateFeed::parse(const QByteArray &data)
{
    return parse(data, MacUpdateRelease::architecture());
}

MacUpdateRelease MacUpdateFeed::parse(const QByteArray &data, const QString &architecture)
{
    // The size limit, MaximumSize (1 MiB), is checked on the raw bytes before anything is decoded.
    if (data.size() > MaximumSize)
        throwInvalid();
    if (QString::fromUtf8(data).contains(QLatin1String("<!DOCTYPE")))
        throwInvalid();

    Gathered feed;
    QXmlStreamReader reader(data);
    // Names are compared as written, prefix included, so namespace processing stays off. A feed
    // binding the same namespace to another prefix is not understood.
    reader.setNamespaceProcessing(false);
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            // The byte search above misses a declaration in another encoding (UTF-16); the
            // reader's own token does not.
            throwInvalid();
        case QXmlStreamReader::StartElement:
            startElement(feed, reader);
            break;
        case QXmlStreamReader::Characters:
            feed.values[feed.field] += reader.text();
            break;
        case QXmlStreamReader::EndElement:
            feed.field.clear();
            break;
        default:
            break;
        }
    }
    // Any of these gives the unsupported message: a reader error, an item count other than one, a
    // delta element, a second enclosure, or an enclosure with no attributes.
    if (reader.hasError() || feed.items != 1 || feed.unsupported || !feed.enclosure || feed.enclosure->isEmpty())
        throwUnsupported();

    const QHash<QString, QString> &enclosure = *feed.enclosure;
    const auto urlText = enclosure.constFind(QStringLiteral("url"));
    const auto lengthText = enclosure.constFind(QStringLiteral("length"));
    const auto signature = enclosure.constFind(QStringLiteral("sparkle:edSignature"));
    if (urlText == enclosure.constEnd() || lengthText == enclosure.constEnd() || signature == enclosure.constEnd())
        throwUnsupported();
    // StrictMode makes malformed URL text invalid instead of having it corrected.
    const QUrl url(*urlText, QUrl::StrictMode);
    // The length must be text that parseDecimal accepts. A missing value, an empty url or an
    // invalid URL all give the unsupported message.
    const auto length = parseDecimal(*lengthText);
    if (urlText->isEmpty() || !url.isValid() || !length)
        throwUnsupported();

    const QString build = QStringLiteral("sparkle:version");
    const QString version = QStringLiteral("sparkle:shortVersionString");
    const QString minimumSystem = QStringLiteral("sparkle:minimumSystemVersion");
    // Only presence is checked here. A present but empty element passes and is left to the
    // release's validation.
    if (!feed.values.contains(build) || !feed.values.contains(version) || !feed.values.contains(minimumSystem))
        throwUnsupported();

    const auto hardware = feed.values.constFind(QStringLiteral("sparkle:hardwareRequirements"));
    const bool hardwareAbsent = hardware == feed.values.constEnd();
    // An arm64 build needs the requirement to be exactly "arm64". Any other build needs it absent,
    // so an x86_64 build refuses both an arm64-only release and any feed naming a requirement.
    if (architecture == QLatin1String("arm64") ? (hardwareAbsent || *hardware != QLatin1String("arm64")) : !hardwareAbsent)
        throwUnsupported();

    // The description text becomes the notes; value() gives an empty string when it is absent.
    return MacUpdateRelease{
        feed.values.value(version),
        feed.values.value(build),
        feed.values.value(minimumSystem),
        url,
        *length,
        *signature,
        feed.values.value(QStringLiteral("description")),
    };
}

} // namespace pylora::installer
