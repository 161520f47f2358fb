#pragma once

#include "Error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <functional>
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
// Compact serialisation of any value, including scalars.
QByteArray serialize(const QJsonValue &value);

// Strict field-by-field reading of one JSON object: a required field must be present with
// the right type; an optional field may be missing or null, but a present value of the wrong
// type fails; integers must be integral; enumerations accept only their known wire texts.
class ObjectReader {
public:
    explicit ObjectReader(const QJsonValue &value, QString path = {});
    explicit ObjectReader(const QJsonObject &object, QString path = {})
        : m_object(object), m_path(std::move(path)), m_link{nullptr, nullptr, -1, &m_path} {}
    // A copy keeps its path as text, so it may outlive the reader it came from.
    ObjectReader(const ObjectReader &other);
    ObjectReader &operator=(const ObjectReader &other);

    const QJsonObject &object() const { return m_object; }
    bool has(const QString &key) const; // present and not null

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
        return decode(ObjectReader(objectValue(key), PathLink{&m_link, &key}));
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
        return decodeItems(array(key), &m_link, &key, decode);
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
        return decodeItems(array, &prefix, nullptr, decode);
    }

private:
    // One step of a key path: pointers into the frames of the decoders above, turned into
    // text only when a decoding fails, so that a decoding that succeeds builds no paths.
    struct PathLink {
        const PathLink *parent = nullptr;
        const QString *key = nullptr;
        qsizetype index = -1;  // a list item
        const QString *text = nullptr; // a root's whole path
        QString toString() const;
    };

    ObjectReader(const QJsonValue &value, PathLink link);
    ObjectReader(QJsonObject object, PathLink link) : m_object(std::move(object)), m_link(link) {}

    template <typename Decode>
    static auto decodeItems(const QJsonArray &array, const PathLink *parent, const QString *key, Decode &decode)
    {
        using Item = decltype(decode(std::declval<ObjectReader>()));
        QList<Item> items;
        items.reserve(array.size());
        for (qsizetype i = 0; i < array.size(); ++i)
            items.append(decode(ObjectReader(array.at(i), PathLink{parent, key, i})));
        return items;
    }

    enum class Presence { Required, Optional };
    // The member at `key` when present and not null, else end.
    QJsonObject::const_iterator present(const QString &key) const;
    // The member at `key` as `read` takes it (nothing for a value of another type, which fails).
    // Absent or null: nothing for an optional field, a Missing failure for a required one.
    template <typename Read>
    auto field(const QString &key, Presence presence, Read read) const
        -> std::optional<typename decltype(read(std::declval<QJsonValueConstRef>()))::value_type>;
    std::optional<QStringList> optionalStringList(const QString &key, Presence presence) const;
    QString childPath(const QString &key) const;
    QString childPath(const QString &key, qsizetype index) const;

    QJsonObject m_object;
    QString m_path; // a root's path; children find theirs through m_link
    PathLink m_link;
};

// Decodes a whole reply body as one record.
template <typename Decode>
auto decodeRecord(const QByteArray &bytes, Decode &&decode)
{
    return decode(ObjectReader(parseObject(bytes)));
}

// Integral value of a JSON number, or nothing when it is not a whole number in range.
std::optional<qint64> integralValue(const QJsonValue &value);

// Pretty JSON with sorted keys, two-space indent, "/" escaped and " : " separators, as the
// system's stored and shown JSON is written.
QByteArray prettyPrinted(const QJsonValue &value);

} // namespace pylora::json
