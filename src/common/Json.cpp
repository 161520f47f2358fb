/*
 * Reads and writes JSON text. The writers follow Qt's output byte for byte where they can: compact
 * text comes from Qt with U+FEFF escaped, and pretty text comes from a hand-written writer with
 * sorted keys and two-space indents. ObjectReader parses text once into a flat node array held by
 * a shared Document, and each reader is just an index into it. Members are found by walking child
 * nodes through their next links and decoded in place, and strings are converted to match what
 * Qt's parser would produce. Any failure throws DecodingError with a kind and a dotted path, and
 * the path is built from PathLink chains only when an error is thrown.
 */
#include "Json.h"

#include "common/system/Json.h"

#include <QCborValue>
#include <QJsonParseError>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <vector>

namespace pylora::json {

namespace {

// WrongType and Corrupted share one user text; only Missing has its own.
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

// U+FEFF written as "\ufeff". In text written from JSON values the bytes EF BB BF can only be
// that character inside a string: the text is UTF-8 (a lone surrogate is written escaped, by Qt
// and by us), and everything outside strings is ASCII.
QByteArray escapeByteOrderMarks(QByteArray text)
{
    static constexpr QByteArrayView mark("\xEF\xBB\xBF");
    // Replacement runs only when a mark occurs; each three-byte mark becomes the six-character
    // escape.
    if (text.contains(mark))
        text.replace(mark, QByteArrayView("\\ufeff"));
    return text;
}

QByteArray scalarText(const QJsonValue &value)
{
    // Qt has no scalar writer; write a one-element array and take its inside.
    QByteArray text = jsonText(QJsonDocument(QJsonArray{value}));
    // Keeps the text between the first and last byte, which are the one-element array's brackets.
    return text.mid(1, text.size() - 2);
}

// A JSON string as Qt writes one (UTF-8; \b \f \n \r \t and \uXXXX for other controls and
// lone surrogates, in lower-case hex), with "/" escaped as well.
void writeString(QByteArray &out, QStringView text)
{
    static constexpr char hex[] = "0123456789abcdef";
    // Writes through a raw cursor into a worst-case buffer, then trims the unused tail at the end.
    const qsizetype start = out.size();
    // Six bytes per code unit at most ("\u001f", or a lone surrogate's "\udXXX"), two quotes.
    out.resize(start + 6 * text.size() + 2);
    char *cursor = out.data() + start;
    *cursor++ = '"';
    const char16_t *source = text.utf16();
    const char16_t *const end = source + text.size();
    while (source != end) {
        const char16_t u = *source++;
        // Units below 0x80 are either copied or escaped; units up to 0x7FF take two UTF-8 bytes,
        // and other non-surrogates take three.
        if (u < 0x80) {
            // Printable ASCII other than quote, backslash and slash passes through unchanged.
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
    // Cuts the buffer back to the bytes actually written, since the resize reserved the worst
    // case.
    out.truncate(cursor - out.constData());
}

// A number as Qt writes one: a value held as an integer in full, a double in its shortest
// form, and null for what JSON cannot hold.
void writeNumber(QByteArray &out, const QJsonValue &value)
{
    // An integer value is written from its qint64, so 9007199254740993 keeps its last digit, which
    // going through a double would lose.
    const QCborValue number = QCborValue::fromJsonValue(value);
    if (number.isInteger()) {
        out += QByteArray::number(number.toInteger());
        return;
    }
    const double d = number.toDouble();
    // NaN and infinities have no JSON form and are written as null.
    if (std::isfinite(d))
        out += QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
    else
        out += "null";
}

void writeIndent(QByteArray &out, int depth) { out.append(2 * depth, ' '); }

// Recursive pretty writer: keys are sorted and separated from their values by " : ", and an empty
// container is written as its opening bracket, a blank line and its closing bracket at the current
// indent.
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
        // Members are copied out so that they can be ordered by key; the sort is skipped when they
        // already come in order.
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
            // Every member except the last ends with a comma.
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
            // The pre-increment counts this item, so the last item, where i reaches count, gets no
            // comma.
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
    // Null and Undefined both fall through to the null written below.
    case QJsonValue::Undefined:
        break;
    }
    out += "null";
}

} // namespace

// The user text depends only on the kind; the path is kept beside it for the caller.
DecodingError::DecodingError(Kind kind, QString path)
    : Error(describe(kind)), m_kind(kind), m_path(std::move(path))
{
}

// Uses Qt's parser: a syntax error is Corrupted, and valid JSON that is not an object is
// WrongType. Both errors have an empty path.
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
    // Exactly one element must result, so input such as 1,2 (two items) or empty input (no items)
    // is refused.
    const QJsonDocument document = QJsonDocument::fromJson('[' + bytes + "\n]", &error);
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1)
        return std::nullopt;
    return document.array().first();
}

QByteArray jsonText(const QJsonDocument &document, QJsonDocument::JsonFormat format)
{
    // Every text from Qt's writer passes through the U+FEFF escaping.
    return escapeByteOrderMarks(document.toJson(format));
}

QByteArray serialize(const QJsonValue &value)
{
    // Objects and arrays go through Qt's writer directly; any other value goes through the
    // one-element array in scalarText.
    if (value.isObject())
        return jsonText(QJsonDocument(value.toObject()));
    if (value.isArray())
        return jsonText(QJsonDocument(value.toArray()));
    return scalarText(value);
}

QByteArray prettyPrinted(const QJsonValue &value)
{
    QByteArray out;
    writePretty(out, value, 0);
    // The hand-written pretty text gets the same U+FEFF escaping as Qt's output.
    return escapeByteOrderMarks(std::move(out));
}

namespace {

std::optional<qint64> integralOf(double d)
{
    // Leaves the whole-number test to the shared system helper and converts its result to qint64.
    const auto integral = system::integralNumber(d);
    return integral ? std::optional<qint64>(*integral) : std::nullopt;
}

} // namespace

std::optional<qint64> integralValue(const QJsonValue &value)
{
    // Only JSON numbers count; a string of digits yields nothing.
    if (!value.isDouble())
        return std::nullopt;
    return integralOf(value.toDouble());
}

namespace detail {

// The nodes of the parser shared with the programs that run without Qt.
using Node = system::JsonNode;

// One parsed text and its flat node list. Nodes refer to the text by byte offsets, so both must
// stay together.
struct Document {
    QByteArray text;
    std::vector<Node> nodes;
};

} // namespace detail

namespace {

using detail::Document;
using detail::Node;

// Appends UTF-8 that the parser has checked as UTF-16 units, a U+FEFF at the start included
// (QString::fromUtf8 drops that one).
char16_t *appendUtf8(char16_t *out, const char *from, const char *to)
{
    // Decodes by lead byte without any checks and relies on the parser's validation; e.g. E4 BD A0
    // gives U+4F60, and a four-byte sequence becomes a surrogate pair.
    const auto *p = reinterpret_cast<const unsigned char *>(from);
    const auto *const end = reinterpret_cast<const unsigned char *>(to);
    while (p != end) {
        const unsigned lead = *p;
        if (lead < 0x80) {
            *out++ = char16_t(lead);
            ++p;
        } else if (lead < 0xE0) {
            *out++ = char16_t(((lead & 0x1F) << 6) | (p[1] & 0x3F));
            p += 2;
        } else if (lead < 0xF0) {
            *out++ = char16_t(((lead & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
            p += 3;
        } else {
            const char32_t c = ((lead & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
            *out++ = QChar::highSurrogate(c);
            *out++ = QChar::lowSurrogate(c);
            p += 4;
        }
    }
    return out;
}

// A string's text as Qt reads it. Qt drops a U+FEFF at the start of a value without escapes,
// but finds a key by its text as written.
QString decodeString(const Document &document, const Node &node, bool key = false)
{
    // Picks the cheapest path: pure ASCII through Latin-1, plain values through Qt's UTF-8
    // decoder, and the hand decoder only for escapes or keys.
    const char *begin = document.text.constData() + node.begin;
    const qsizetype size = node.end - node.begin;
    if (node.ascii)
        return QString::fromLatin1(begin, size);
    // A key without escapes still takes the hand decoder, so that a leading U+FEFF survives and
    // the key matches as written.
    if (!node.escaped && !key)
        return QString::fromUtf8(begin, size);
    // No piece of the text gives more UTF-16 units than it has bytes.
    QString text(size, Qt::Uninitialized);
    char16_t *const start = reinterpret_cast<char16_t *>(text.data());
    char16_t *out = start;
    if (!node.escaped) {
        out = appendUtf8(out, begin, begin + size);
    } else {
        // As Qt's reader has them: units as they come, a lone surrogate included; an escaped byte
        // above 0x7F as its Latin-1 character; every U+FEFF kept.
        system::walkJsonEscapes(
            document.text.constData(), node, [&](const char *from, const char *to) { out = appendUtf8(out, from, to); },
            [&](char character) { *out++ = char16_t(static_cast<unsigned char>(character)); },
            [&](char16_t unit) { *out++ = unit; });
    }
    // Shrinks the string to the units actually written.
    text.truncate(out - start);
    return text;
}

// Whether a key node spells `key`; keys are nearly always plain ASCII, compared in place.
bool keyEquals(const Document &document, const Node &node, const QString &key)
{
    // ASCII keys are compared byte by unit without building a QString; any other key is decoded
    // first.
    if (node.ascii) {
        const qsizetype length = node.end - node.begin;
        if (length != key.size())
            return false;
        const char *bytes = document.text.constData() + node.begin;
        const QChar *units = key.constData();
        for (qsizetype i = 0; i < length; ++i) {
            if (char16_t(static_cast<unsigned char>(bytes[i])) != units[i].unicode())
                return false;
        }
        return true;
    }
    return decodeString(document, node, true) == key;
}

// Parses into a new shared document; `kind` receives the top node's kind, and stays empty when the
// parser rejects the text.
std::shared_ptr<const Document> parseDocument(QByteArray bytes, std::optional<Node::Kind> &kind)
{
    auto document = std::make_shared<Document>();
    // The bytes move into the document before parsing, so the node offsets refer to the stored
    // copy.
    document->text = std::move(bytes);
    kind = system::parseJsonNodes(document->text.constData(), size_t(document->text.size()), document->nodes);
    return document;
}

QByteArray spanOf(const Document &document, const Node &node)
{
    return document.text.mid(node.begin, node.end - node.begin);
}

// A container node as Qt's value, for the few callers that want one.
QJsonDocument qtDocumentOf(const Document &document, const Node &node)
{
    // Reparses the node's span with Qt, for the places that must return a Qt object or array.
    return QJsonDocument::fromJson(spanOf(document, node));
}

std::shared_ptr<const Document> documentOfObject(const QJsonObject &object)
{
    std::optional<Node::Kind> kind;
    // A Qt object is written out and parsed again, so every reader works on the same node form;
    // the kind is not checked here.
    return parseDocument(jsonText(QJsonDocument(object)), kind);
}

} // namespace

ObjectReader::ObjectReader(const QJsonValue &value, QString path)
    : m_path(std::move(path)), m_link{nullptr, nullptr, -1, &m_path}
{
    // A null or absent value is Missing, and any other value that is not an object is WrongType,
    // both at the given path.
    if (value.isUndefined() || value.isNull())
        throw DecodingError(DecodingError::Kind::Missing, m_path);
    if (!value.isObject())
        throw DecodingError(DecodingError::Kind::WrongType, m_path);
    m_document = documentOfObject(value.toObject());
}

ObjectReader::ObjectReader(const QJsonObject &object, QString path)
    : m_document(documentOfObject(object)), m_path(std::move(path)), m_link{nullptr, nullptr, -1, &m_path}
{
}

ObjectReader::ObjectReader(DocumentPointer document, QString path)
    : m_document(std::move(document)), m_path(std::move(path)), m_link{nullptr, nullptr, -1, &m_path}
{
}

// A child reader shares the document and keeps a link to its parent's path instead of text. Its
// kind is checked here, so a null child reads as Missing.
ObjectReader::ObjectReader(DocumentPointer document, quint32 node, PathLink link)
    : m_document(std::move(document)), m_node(node), m_link(link)
{
    const Node::Kind kind = m_document->nodes[node].kind;
    if (kind == Node::Null)
        throw DecodingError(DecodingError::Kind::Missing, link.toString());
    if (kind != Node::Object)
        throw DecodingError(DecodingError::Kind::WrongType, link.toString());
}

// A copy turns the borrowed link chain into its own path text, so it no longer depends on the
// readers and keys that the original's link points to.
ObjectReader::ObjectReader(const ObjectReader &other)
    : m_document(other.m_document), m_node(other.m_node), m_path(other.m_link.toString()),
      m_link{nullptr, nullptr, -1, &m_path}
{
}

ObjectReader &ObjectReader::operator=(const ObjectReader &other)
{
    // The path is built before any member changes, so assigning a reader to itself still reads the
    // old link.
    QString path = other.m_link.toString();
    m_document = other.m_document;
    m_node = other.m_node;
    m_path = std::move(path);
    m_link = PathLink{nullptr, nullptr, -1, &m_path};
    return *this;
}

ObjectReader::~ObjectReader() = default;

ObjectReader ObjectReader::fromJson(const QByteArray &bytes)
{
    std::optional<Node::Kind> kind;
    auto document = parseDocument(bytes, kind);
    // Text the parser rejects is Corrupted; valid JSON with another top-level value is WrongType.
    if (!kind)
        throw DecodingError(DecodingError::Kind::Corrupted, {});
    if (*kind != Node::Object)
        throw DecodingError(DecodingError::Kind::WrongType, {});
    return ObjectReader(std::move(document), QString());
}

ObjectReader::DocumentPointer ObjectReader::documentOf(const QJsonArray &array)
{
    std::optional<Node::Kind> kind;
    // The array is written out and parsed again so that its items can be read as nodes.
    return parseDocument(jsonText(QJsonDocument(array)), kind);
}

QJsonObject ObjectReader::object() const
{
    return qtDocumentOf(*m_document, m_document->nodes[m_node]).object();
}

// Builds the path from the root down: the parent first (or else the root text), then ".key" and
// "[index]". E.g. root "config", key "items" and index 2 give config.items[2]; an empty root gives
// items[2].
QString ObjectReader::PathLink::toString() const
{
    QString path = parent ? parent->toString() : text ? *text : QString();
    if (key)
        path = path.isEmpty() ? *key : path + QLatin1Char('.') + *key;
    if (index >= 0)
        path += QLatin1Char('[') + QString::number(index) + QLatin1Char(']');
    return path;
}

// Scans the object's children in order: each member is a key node followed by its value node, and
// the value's next gives the following key. E.g. an object at node 4 starts with key 5 and value
// 6.
std::optional<quint32> ObjectReader::member(const QString &key) const
{
    const Document &document = *m_document;
    const Node &object = document.nodes[m_node];
    std::optional<quint32> found;
    quint32 node = m_node + 1;
    for (quint32 i = 0; i < object.count; ++i) {
        const quint32 value = node + 1;
        // Of repeated keys the last one counts, as with Qt's parser.
        if (keyEquals(document, document.nodes[node], key))
            found = value;
        node = document.nodes[value].next;
    }
    return found;
}

// A member whose value is null counts as absent for reading.
std::optional<quint32> ObjectReader::present(const QString &key) const
{
    const auto node = member(key);
    if (!node || m_document->nodes[*node].kind == Node::Null)
        return std::nullopt;
    return node;
}

// has() treats a null value as absent; contains() below counts any member that is present.
bool ObjectReader::has(const QString &key) const
{
    return present(key).has_value();
}

bool ObjectReader::contains(const QString &key) const
{
    return member(key).has_value();
}

QString ObjectReader::childPath(const QString &key) const
{
    // The link lives only for this call; its pointers to m_link and key are used only while the
    // text is built.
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
    -> std::optional<typename decltype(read(std::declval<const detail::Document &>(), quint32()))::value_type>
{
    // A missing or null member is an error only when it is required; a member of the wrong kind is
    // always WrongType, reported at the member's path.
    const auto node = present(key);
    if (!node) {
        if (presence == Presence::Required)
            throw DecodingError(DecodingError::Kind::Missing, childPath(key));
        return std::nullopt;
    }
    // The reader returns an empty optional for a wrong kind, which becomes the error below.
    auto value = read(*m_document, *node);
    if (!value)
        throw DecodingError(DecodingError::Kind::WrongType, childPath(key));
    return value;
}

namespace {

// Each of these reads checks the node's kind and yields nothing on a mismatch, which field() turns
// into WrongType.
std::optional<QString> asString(const Document &document, quint32 node)
{
    const Node &value = document.nodes[node];
    return value.kind == Node::String ? std::optional(decodeString(document, value)) : std::nullopt;
}
std::optional<bool> asBoolean(const Document &document, quint32 node)
{
    const Node::Kind kind = document.nodes[node].kind;
    return kind == Node::True || kind == Node::False ? std::optional(kind == Node::True) : std::nullopt;
}
std::optional<qint64> asInteger(const Document &document, quint32 node)
{
    const Node &value = document.nodes[node];
    // A number that the integral check rejects yields nothing, so integer() reports WrongType for
    // it.
    return value.kind == Node::Number ? integralOf(value.number) : std::nullopt;
}
std::optional<double> asNumber(const Document &document, quint32 node)
{
    const Node &value = document.nodes[node];
    return value.kind == Node::Number ? std::optional(value.number) : std::nullopt;
}
std::optional<quint32> asObjectNode(const Document &document, quint32 node)
{
    return document.nodes[node].kind == Node::Object ? std::optional(node) : std::nullopt;
}
std::optional<quint32> asArrayNode(const Document &document, quint32 node)
{
    return document.nodes[node].kind == Node::Array ? std::optional(node) : std::nullopt;
}
// Objects and arrays returned as Qt values are parsed again from their text span on each call.
std::optional<QJsonObject> asObject(const Document &document, quint32 node)
{
    const Node &value = document.nodes[node];
    return value.kind == Node::Object ? std::optional(qtDocumentOf(document, value).object()) : std::nullopt;
}
std::optional<QJsonArray> asArray(const Document &document, quint32 node)
{
    const Node &value = document.nodes[node];
    return value.kind == Node::Array ? std::optional(qtDocumentOf(document, value).array()) : std::nullopt;
}

} // namespace

quint32 ObjectReader::valueNode(const QString &key, Kind kind) const
{
    // Returns the node index of a required object or array member, so that child readers can work
    // over the same document.
    return *field(key, Presence::Required, kind == Kind::Object ? asObjectNode : asArrayNode);
}

// Reads the same count and next fields that member() and the list readers walk.
qsizetype ObjectReader::itemCount(const detail::Document &document, quint32 array)
{
    return document.nodes[array].count;
}

quint32 ObjectReader::nextSibling(const detail::Document &document, quint32 item)
{
    return document.nodes[item].next;
}

QString ObjectReader::string(const QString &key) const
{
    // Dereferencing is sound here: for a required field, field() throws rather than return
    // nothing.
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
    // The shared overload throws when the key is absent, so the optional is always filled here.
    return *optionalStringList(key, Presence::Required);
}

std::optional<QStringList> ObjectReader::optionalStringList(const QString &key) const
{
    return optionalStringList(key, Presence::Optional);
}

std::optional<QStringList> ObjectReader::optionalStringList(const QString &key, Presence presence) const
{
    // Items are walked through their next links; the first item that is not a string fails with
    // its indexed path, e.g. tags[3].
    const auto array = field(key, presence, asArrayNode);
    if (!array)
        return std::nullopt;
    const Document &document = *m_document;
    const Node &items = document.nodes[*array];
    QStringList result;
    result.reserve(items.count);
    quint32 node = *array + 1;
    for (quint32 i = 0; i < items.count; ++i, node = document.nodes[node].next) {
        const Node &item = document.nodes[node];
        if (item.kind != Node::String)
            throw DecodingError(DecodingError::Kind::WrongType, childPath(key, i));
        result.append(decodeString(document, item));
    }
    return result;
}

} // namespace pylora::json
