#include "Json.h"

#include <QJsonParseError>

#include <algorithm>
#include <cmath>

namespace pylora::json {

namespace {

QString describe(DecodingError::Kind kind)
{
    switch (kind) {
    case DecodingError::Kind::Missing:
        return QStringLiteral("未能读取数据，因为数据缺失。");
    case DecodingError::Kind::WrongType:
    case DecodingError::Kind::Corrupted:
        break;
    }
    return QStringLiteral("未能读取数据，因为它的格式不正确。");
}

QByteArray scalarText(const QJsonValue &value)
{
    // Qt has no scalar writer; write a one-element array and take its inside.
    QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return text.mid(1, text.size() - 2);
}

void writePretty(QByteArray &out, const QJsonValue &value, int depth)
{
    const QByteArray indent(2 * (depth + 1), ' ');
    const QByteArray closing(2 * depth, ' ');
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        if (object.isEmpty()) {
            out += "{\n\n" + closing + "}";
            return;
        }
        QStringList keys = object.keys();
        std::sort(keys.begin(), keys.end());
        out += "{\n";
        for (qsizetype i = 0; i < keys.size(); ++i) {
            out += indent;
            out += scalarText(keys.at(i)).replace("/", "\\/");
            out += " : ";
            writePretty(out, object.value(keys.at(i)), depth + 1);
            out += i + 1 < keys.size() ? ",\n" : "\n";
        }
        out += closing + "}";
    } else if (value.isArray()) {
        const QJsonArray array = value.toArray();
        if (array.isEmpty()) {
            out += "[\n\n" + closing + "]";
            return;
        }
        out += "[\n";
        for (qsizetype i = 0; i < array.size(); ++i) {
            out += indent;
            writePretty(out, array.at(i), depth + 1);
            out += i + 1 < array.size() ? ",\n" : "\n";
        }
        out += closing + "]";
    } else if (value.isString()) {
        out += scalarText(value).replace("/", "\\/");
    } else {
        out += scalarText(value);
    }
}

} // namespace

DecodingError::DecodingError(Kind kind, QString path)
    : Error(describe(kind)), m_kind(kind), m_path(std::move(path))
{
}

QJsonObject parseObject(const QByteArray &bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        throw DecodingError(DecodingError::Kind::Corrupted, {});
    if (!document.isObject())
        throw DecodingError(DecodingError::Kind::WrongType, {});
    return document.object();
}

std::optional<QJsonValue> parseValue(const QByteArray &bytes)
{
    // Qt 6.4 refuses a top-level scalar; wrap it so that any lone value parses.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson('[' + bytes + "\n]", &error);
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1)
        return std::nullopt;
    return document.array().first();
}

QByteArray serialize(const QJsonValue &value)
{
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    return scalarText(value);
}

QByteArray prettyPrinted(const QJsonValue &value)
{
    QByteArray out;
    writePretty(out, value, 0);
    return out;
}

std::optional<qint64> integralValue(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    // 2^63 is exactly representable; anything at or above it does not fit.
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        return std::nullopt;
    return static_cast<qint64>(d);
}

ObjectReader::ObjectReader(const QJsonValue &value, QString path)
    : m_path(std::move(path)), m_link{nullptr, nullptr, -1, &m_path}
{
    if (value.isUndefined() || value.isNull())
        throw DecodingError(DecodingError::Kind::Missing, m_path);
    if (!value.isObject())
        throw DecodingError(DecodingError::Kind::WrongType, m_path);
    m_object = value.toObject();
}

ObjectReader::ObjectReader(const QJsonValue &value, PathLink link) : m_link(link)
{
    if (value.isUndefined() || value.isNull())
        throw DecodingError(DecodingError::Kind::Missing, link.toString());
    if (!value.isObject())
        throw DecodingError(DecodingError::Kind::WrongType, link.toString());
    m_object = value.toObject();
}

ObjectReader::ObjectReader(const ObjectReader &other)
    : m_object(other.m_object), m_path(other.m_link.toString()), m_link{nullptr, nullptr, -1, &m_path}
{
}

ObjectReader &ObjectReader::operator=(const ObjectReader &other)
{
    QString path = other.m_link.toString();
    m_object = other.m_object;
    m_path = std::move(path);
    m_link = PathLink{nullptr, nullptr, -1, &m_path};
    return *this;
}

QString ObjectReader::PathLink::toString() const
{
    QString path = parent ? parent->toString() : text ? *text : QString();
    if (key)
        path = path.isEmpty() ? *key : path + QLatin1Char('.') + *key;
    if (index >= 0)
        path += QLatin1Char('[') + QString::number(index) + QLatin1Char(']');
    return path;
}

bool ObjectReader::has(const QString &key) const
{
    const auto it = m_object.constFind(key);
    return it != m_object.constEnd() && !it->isNull() && !it->isUndefined();
}

QString ObjectReader::childPath(const QString &key) const
{
    return PathLink{&m_link, &key}.toString();
}

QString ObjectReader::childPath(const QString &key, qsizetype index) const
{
    return PathLink{&m_link, &key, index}.toString();
}

QJsonValue ObjectReader::required(const QString &key) const
{
    const auto it = m_object.constFind(key);
    if (it == m_object.constEnd() || it->isNull() || it->isUndefined())
        throw DecodingError(DecodingError::Kind::Missing, childPath(key));
    return *it;
}

QString ObjectReader::string(const QString &key) const
{
    const QJsonValue value = required(key);
    if (!value.isString())
        throw DecodingError(DecodingError::Kind::WrongType, childPath(key));
    return value.toString();
}

std::optional<QString> ObjectReader::optionalString(const QString &key) const
{
    return has(key) ? std::optional(string(key)) : std::nullopt;
}

bool ObjectReader::boolean(const QString &key) const
{
    const QJsonValue value = required(key);
    if (!value.isBool())
        throw DecodingError(DecodingError::Kind::WrongType, childPath(key));
    return value.toBool();
}

std::optional<bool> ObjectReader::optionalBoolean(const QString &key) const
{
    return has(key) ? std::optional(boolean(key)) : std::nullopt;
}

qint64 ObjectReader::integer(const QString &key) const
{
    const auto value = integralValue(required(key));
    if (!value)
        throw DecodingError(DecodingError::Kind::WrongType, childPath(key));
    return *value;
}

std::optional<qint64> ObjectReader::optionalInteger(const QString &key) const
{
    return has(key) ? std::optional(integer(key)) : std::nullopt;
}

double ObjectReader::number(const QString &key) const
{
    const QJsonValue value = required(key);
    if (!value.isDouble())
        throw DecodingError(DecodingError::Kind::WrongType, childPath(key));
    return value.toDouble();
}

std::optional<double> ObjectReader::optionalNumber(const QString &key) const
{
    return has(key) ? std::optional(number(key)) : std::nullopt;
}

QJsonObject ObjectReader::objectValue(const QString &key) const
{
    const QJsonValue value = required(key);
    if (!value.isObject())
        throw DecodingError(DecodingError::Kind::WrongType, childPath(key));
    return value.toObject();
}

QJsonArray ObjectReader::array(const QString &key) const
{
    const QJsonValue value = required(key);
    if (!value.isArray())
        throw DecodingError(DecodingError::Kind::WrongType, childPath(key));
    return value.toArray();
}

std::optional<QJsonArray> ObjectReader::optionalArray(const QString &key) const
{
    return has(key) ? std::optional(array(key)) : std::nullopt;
}

QStringList ObjectReader::stringList(const QString &key) const
{
    const QJsonArray values = array(key);
    QStringList result;
    result.reserve(values.size());
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (!values.at(i).isString())
            throw DecodingError(DecodingError::Kind::WrongType, childPath(key, i));
        result.append(values.at(i).toString());
    }
    return result;
}

std::optional<QStringList> ObjectReader::optionalStringList(const QString &key) const
{
    return has(key) ? std::optional(stringList(key)) : std::nullopt;
}

} // namespace pylora::json
