#include "Json.h"

#include <QCborValue>
#include <QJsonParseError>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <vector>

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

// A JSON string as Qt writes one (UTF-8; \b \f \n \r \t and \uXXXX for other controls and
// lone surrogates, in lower-case hex), with "/" escaped as well.
void writeString(QByteArray &out, QStringView text)
{
    static constexpr char hex[] = "0123456789abcdef";
    const qsizetype start = out.size();
    // Six bytes per code unit at most ("\u001f", or a lone surrogate's "\udXXX"), two quotes.
    out.resize(start + 6 * text.size() + 2);
    char *cursor = out.data() + start;
    *cursor++ = '"';
    const char16_t *source = text.utf16();
    const char16_t *const end = source + text.size();
    while (source != end) {
        const char16_t u = *source++;
        if (u < 0x80) {
            if (u >= 0x20 && u != '"' && u != '\\' && u != '/') {
                *cursor++ = char(u);
                continue;
            }
            *cursor++ = '\\';
            switch (u) {
            case '"': *cursor++ = '"'; break;
            case '\\': *cursor++ = '\\'; break;
            case '/': *cursor++ = '/'; break;
            case '\b': *cursor++ = 'b'; break;
            case '\f': *cursor++ = 'f'; break;
            case '\n': *cursor++ = 'n'; break;
            case '\r': *cursor++ = 'r'; break;
            case '\t': *cursor++ = 't'; break;
            default:
                *cursor++ = 'u';
                *cursor++ = '0';
                *cursor++ = '0';
                *cursor++ = hex[u >> 4];
                *cursor++ = hex[u & 0xf];
            }
        } else if (u < 0x800) {
            *cursor++ = char(0xc0 | (u >> 6));
            *cursor++ = char(0x80 | (u & 0x3f));
        } else if (!QChar::isSurrogate(u)) {
            *cursor++ = char(0xe0 | (u >> 12));
            *cursor++ = char(0x80 | ((u >> 6) & 0x3f));
            *cursor++ = char(0x80 | (u & 0x3f));
        } else if (QChar::isHighSurrogate(u) && source != end && QChar::isLowSurrogate(*source)) {
            const char32_t c = QChar::surrogateToUcs4(u, *source++);
            *cursor++ = char(0xf0 | (c >> 18));
            *cursor++ = char(0x80 | ((c >> 12) & 0x3f));
            *cursor++ = char(0x80 | ((c >> 6) & 0x3f));
            *cursor++ = char(0x80 | (c & 0x3f));
        } else {
            *cursor++ = '\\';
            *cursor++ = 'u';
            *cursor++ = hex[u >> 12];
            *cursor++ = hex[(u >> 8) & 0xf];
            *cursor++ = hex[(u >> 4) & 0xf];
            *cursor++ = hex[u & 0xf];
        }
    }
    *cursor++ = '"';
    out.truncate(cursor - out.constData());
}

// A number as Qt writes one: a value held as an integer in full, a double in its shortest
// form, and null for what JSON cannot hold.
void writeNumber(QByteArray &out, const QJsonValue &value)
{
    const QCborValue number = QCborValue::fromJsonValue(value);
    if (number.isInteger()) {
        out += QByteArray::number(number.toInteger());
        return;
    }
    const double d = number.toDouble();
    if (std::isfinite(d))
        out += QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
    else
        out += "null";
}

void writeIndent(QByteArray &out, int depth) { out.append(2 * depth, ' '); }

void writePretty(QByteArray &out, const QJsonValue &value, int depth)
{
    switch (value.type()) {
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        if (object.isEmpty()) {
            out += "{\n\n";
            writeIndent(out, depth);
            out += '}';
            return;
        }
        std::vector<std::pair<QString, QJsonValue>> members;
        members.reserve(size_t(object.size()));
        for (auto it = object.constBegin(); it != object.constEnd(); ++it)
            members.emplace_back(it.key(), it.value());
        const auto byKey = [](const auto &a, const auto &b) { return a.first < b.first; };
        if (!std::is_sorted(members.begin(), members.end(), byKey))
            std::sort(members.begin(), members.end(), byKey);
        out += "{\n";
        for (size_t i = 0; i < members.size(); ++i) {
            writeIndent(out, depth + 1);
            writeString(out, members[i].first);
            out += " : ";
            writePretty(out, members[i].second, depth + 1);
            out += i + 1 < members.size() ? ",\n" : "\n";
        }
        writeIndent(out, depth);
        out += '}';
        return;
    }
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        if (array.isEmpty()) {
            out += "[\n\n";
            writeIndent(out, depth);
            out += ']';
            return;
        }
        out += "[\n";
        const qsizetype count = array.size();
        qsizetype i = 0;
        for (const QJsonValue &item : array) {
            writeIndent(out, depth + 1);
            writePretty(out, item, depth + 1);
            out += ++i < count ? ",\n" : "\n";
        }
        writeIndent(out, depth);
        out += ']';
        return;
    }
    case QJsonValue::String:
        writeString(out, value.toString());
        return;
    case QJsonValue::Double:
        writeNumber(out, value);
        return;
    case QJsonValue::Bool:
        out += value.toBool() ? "true" : "false";
        return;
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    out += "null";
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
    return present(key) != m_object.constEnd();
}

QJsonObject::const_iterator ObjectReader::present(const QString &key) const
{
    const auto it = m_object.constFind(key);
    if (it == m_object.constEnd() || it->isNull() || it->isUndefined())
        return m_object.constEnd();
    return it;
}

QString ObjectReader::childPath(const QString &key) const
{
    return PathLink{&m_link, &key}.toString();
}

QString ObjectReader::childPath(const QString &key, qsizetype index) const
{
    return PathLink{&m_link, &key, index}.toString();
}

// One lookup per field, and the value read where it lies: decoding a list of records asks for
// every field of every record.
template <typename Read>
auto ObjectReader::field(const QString &key, Presence presence, Read read) const
    -> std::optional<typename decltype(read(std::declval<QJsonValueConstRef>()))::value_type>
{
    const auto it = present(key);
    if (it == m_object.constEnd()) {
        if (presence == Presence::Required)
            throw DecodingError(DecodingError::Kind::Missing, childPath(key));
        return std::nullopt;
    }
    auto value = read(*it);
    if (!value)
        throw DecodingError(DecodingError::Kind::WrongType, childPath(key));
    return value;
}

namespace {

std::optional<QString> asString(QJsonValueConstRef value)
{
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}
std::optional<bool> asBoolean(QJsonValueConstRef value)
{
    return value.isBool() ? std::optional(value.toBool()) : std::nullopt;
}
std::optional<qint64> asInteger(QJsonValueConstRef value)
{
    return value.isDouble() ? integralValue(QJsonValue(value)) : std::nullopt;
}
std::optional<double> asNumber(QJsonValueConstRef value)
{
    return value.isDouble() ? std::optional(value.toDouble()) : std::nullopt;
}
std::optional<QJsonObject> asObject(QJsonValueConstRef value)
{
    return value.isObject() ? std::optional(value.toObject()) : std::nullopt;
}
std::optional<QJsonArray> asArray(QJsonValueConstRef value)
{
    return value.isArray() ? std::optional(value.toArray()) : std::nullopt;
}

} // namespace

QString ObjectReader::string(const QString &key) const
{
    return *field(key, Presence::Required, asString);
}

std::optional<QString> ObjectReader::optionalString(const QString &key) const
{
    return field(key, Presence::Optional, asString);
}

bool ObjectReader::boolean(const QString &key) const
{
    return *field(key, Presence::Required, asBoolean);
}

std::optional<bool> ObjectReader::optionalBoolean(const QString &key) const
{
    return field(key, Presence::Optional, asBoolean);
}

qint64 ObjectReader::integer(const QString &key) const
{
    return *field(key, Presence::Required, asInteger);
}

std::optional<qint64> ObjectReader::optionalInteger(const QString &key) const
{
    return field(key, Presence::Optional, asInteger);
}

double ObjectReader::number(const QString &key) const
{
    return *field(key, Presence::Required, asNumber);
}

std::optional<double> ObjectReader::optionalNumber(const QString &key) const
{
    return field(key, Presence::Optional, asNumber);
}

QJsonObject ObjectReader::objectValue(const QString &key) const
{
    return *field(key, Presence::Required, asObject);
}

QJsonArray ObjectReader::array(const QString &key) const
{
    return *field(key, Presence::Required, asArray);
}

std::optional<QJsonArray> ObjectReader::optionalArray(const QString &key) const
{
    return field(key, Presence::Optional, asArray);
}

QStringList ObjectReader::stringList(const QString &key) const
{
    return *optionalStringList(key, Presence::Required);
}

std::optional<QStringList> ObjectReader::optionalStringList(const QString &key) const
{
    return optionalStringList(key, Presence::Optional);
}

std::optional<QStringList> ObjectReader::optionalStringList(const QString &key, Presence presence) const
{
    const auto values = field(key, presence, asArray);
    if (!values)
        return std::nullopt;
    QStringList result;
    result.reserve(values->size());
    for (qsizetype i = 0; i < values->size(); ++i) {
        const auto item = (*values)[i];
        if (!item.isString())
            throw DecodingError(DecodingError::Kind::WrongType, childPath(key, i));
        result.append(item.toString());
    }
    return result;
}

} // namespace pylora::json
