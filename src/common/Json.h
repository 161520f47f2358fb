#pragma once

#include "Error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace pylora::json {

// A reply or record that does not have the shape a decoder expects. The description is the
// decoder's own text; `path` names the offending key for logs and tests.
class DecodingError : public Error {
public:
    enum class Kind { Missing, WrongType, Corrupted };
    DecodingError(Kind kind, QString path);
    Kind kind() const { return m_kind; }
    const QString &path() const { return m_path; }

private:
    Kind m_kind;
    QString m_path;
};

// Parses a whole document that must be a JSON object; throws DecodingError otherwise.
QJsonObject parseObject(const QByteArray &bytes);
// Parses any lone JSON value (object, array, string, number, true, false, null).
// Returns nothing when the bytes are not exactly one JSON value.
std::optional<QJsonValue> parseValue(const QByteArray &bytes);
// JSON text of a Qt document, the one writer every JSON text of the app goes through: Qt's
// text with each U+FEFF escaped ("\ufeff"). Qt writes that character raw but drops a raw one at
// the start of a string or key when it reads, so a value would not read back as written.
QByteArray jsonText(const QJsonDocument &document, QJsonDocument::JsonFormat format = QJsonDocument::Compact);
// Compact serialisation of any value, including scalars, through jsonText.
QByteArray serialize(const QJsonValue &value);

namespace detail {
struct Document;
}

// Strict field-by-field reading of one JSON object: a required field must be present with
// the right type; an optional field may be missing or null, but a present value of the wrong
// type fails; integers must be integral; enumerations accept only their known wire texts.
// A reader made from bytes (fromJson, decodeRecord) reads them where they lie, without
// building Qt's JSON values: a reply is decoded once, field by field.
class ObjectReader {
public:
    explicit ObjectReader(const QJsonValue &value, QString path = {});
    explicit ObjectReader(const QJsonObject &object, QString path = {});
    // A copy keeps its path as text, so it may outlive the reader it came from.
    ObjectReader(const ObjectReader &other);
    ObjectReader &operator=(const ObjectReader &other);
    ~ObjectReader();

    // A whole document that must be a JSON object; throws DecodingError otherwise.
    static ObjectReader fromJson(const QByteArray &bytes);

    QJsonObject object() const;
    bool has(const QString &key) const; // present and not null
    bool contains(const QString &key) const; // present, null included

    QString string(const QString &key) const;
    std::optional<QString> optionalString(const QString &key) const;
    bool boolean(const QString &key) const;
    std::optional<bool> optionalBoolean(const QString &key) const;
    qint64 integer(const QString &key) const;
    std::optional<qint64> optionalInteger(const QString &key) const;
    double number(const QString &key) const;
    std::optional<double> optionalNumber(const QString &key) const;
    QJsonObject objectValue(const QString &key) const;
    QJsonArray array(const QString &key) const;
    std::optional<QJsonArray> optionalArray(const QString &key) const;
    QStringList stringList(const QString &key) const;
    std::optional<QStringList> optionalStringList(const QString &key) const;

    // A nested record decoded by `decode(ObjectReader)`.
    template <typename Decode>
    auto record(const QString &key, Decode &&decode) const
    {
        return decode(ObjectReader(m_document, valueNode(key, Kind::Object), PathLink{&m_link, &key}));
    }
    template <typename Decode>
    auto optionalRecord(const QString &key, Decode &&decode) const
        -> std::optional<decltype(decode(std::declval<ObjectReader>()))>
    {
        if (!has(key))
            return std::nullopt;
        return record(key, std::forward<Decode>(decode));
    }
    // A list of records, each decoded by `decode(ObjectReader)`.
    template <typename Decode>
    auto list(const QString &key, Decode &&decode) const
    {
        return decodeItems(m_document, valueNode(key, Kind::Array), &m_link, &key, decode);
    }
    template <typename Decode>
    auto optionalList(const QString &key, Decode &&decode) const
        -> std::optional<decltype(list(key, decode))>
    {
        if (!has(key))
            return std::nullopt;
        return list(key, std::forward<Decode>(decode));
    }
    // An enumeration carried as its wire text; `fromWire` returns nothing for unknown texts.
    template <typename FromWire>
    auto enumeration(const QString &key, FromWire &&fromWire) const
    {
        auto value = fromWire(string(key));
        if (!value)
            throw DecodingError(DecodingError::Kind::Corrupted, childPath(key));
        return *value;
    }
    template <typename FromWire>
    auto optionalEnumeration(const QString &key, FromWire &&fromWire) const
        -> std::optional<std::remove_reference_t<decltype(*fromWire(QString()))>>
    {
        if (!has(key))
            return std::nullopt;
        return enumeration(key, std::forward<FromWire>(fromWire));
    }

    template <typename Decode>
    static auto decodeList(const QJsonArray &array, const QString &path, Decode &decode)
    {
        const PathLink prefix{nullptr, nullptr, -1, &path};
        const auto document = documentOf(array);
        return decodeItems(document, 0, &prefix, nullptr, decode);
    }

private:
    using DocumentPointer = std::shared_ptr<const detail::Document>;

    // One step of a key path: pointers into the frames of the decoders above, turned into
    // text only when a decoding fails, so that a decoding that succeeds builds no paths.
    struct PathLink {
        const PathLink *parent = nullptr;
        const QString *key = nullptr;
        qsizetype index = -1;  // a list item
        const QString *text = nullptr; // a root's whole path
        QString toString() const;
    };

    enum class Kind { Object, Array };
    // The object at `node` of the document; Missing for null, WrongType for anything else.
    ObjectReader(DocumentPointer document, quint32 node, PathLink link);
    ObjectReader(DocumentPointer document, QString path);

    static DocumentPointer documentOf(const QJsonArray &array);
    // The node of the value at `key`, which must be of `kind`.
    quint32 valueNode(const QString &key, Kind kind) const;
    // An array's item count, and the node after `item` (its next sibling).
    static qsizetype itemCount(const detail::Document &document, quint32 array);
    static quint32 nextSibling(const detail::Document &document, quint32 item);

    template <typename Decode>
    static auto decodeItems(const DocumentPointer &document, quint32 array, const PathLink *parent, const QString *key,
                            Decode &decode)
    {
        using Item = decltype(decode(std::declval<ObjectReader>()));
        QList<Item> items;
        const qsizetype count = itemCount(*document, array);
        items.reserve(count);
        quint32 node = array + 1;
        for (qsizetype i = 0; i < count; ++i, node = nextSibling(*document, node))
            items.append(decode(ObjectReader(document, node, PathLink{parent, key, i})));
        return items;
    }

    enum class Presence { Required, Optional };
    // The value node of the member at `key` (the last one of that name), or nothing.
    std::optional<quint32> member(const QString &key) const;
    // The member at `key` when present and not null.
    std::optional<quint32> present(const QString &key) const;
    // The member at `key` as `read` takes it (nothing for a value of another type, which fails).
    // Absent or null: nothing for an optional field, a Missing failure for a required one.
    template <typename Read>
    auto field(const QString &key, Presence presence, Read read) const
        -> std::optional<typename decltype(read(std::declval<const detail::Document &>(), quint32()))::value_type>;
    std::optional<QStringList> optionalStringList(const QString &key, Presence presence) const;
    QString childPath(const QString &key) const;
    QString childPath(const QString &key, qsizetype index) const;

    DocumentPointer m_document;
    quint32 m_node = 0;
    QString m_path; // a root's path; children find theirs through m_link
    PathLink m_link;
};

// Decodes a whole reply body as one record.
template <typename Decode>
auto decodeRecord(const QByteArray &bytes, Decode &&decode)
{
    return decode(ObjectReader::fromJson(bytes));
}

// Integral value of a JSON number, or nothing when it is not a whole number in range.
std::optional<qint64> integralValue(const QJsonValue &value);

// Pretty JSON with sorted keys, two-space indent, "/" and U+FEFF escaped and " : " separators,
// as the system's stored and shown JSON is written.
QByteArray prettyPrinted(const QJsonValue &value);

} // namespace pylora::json
