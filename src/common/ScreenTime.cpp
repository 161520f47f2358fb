#include "ScreenTime.h"

#include <QList>
#include <QRegularExpression>

#include <algorithm>

namespace pylora {

QLocale screenLocale() { return QLocale(QLocale::Chinese, QLocale::China); }

QString screenDateTime(const QDateTime &moment)
{
    const QLocale locale = screenLocale();
    const QDateTime local = moment.toLocalTime();
    return locale.toString(local.date(), QLocale::ShortFormat) + u' ' + locale.toString(local.time(), QLocale::ShortFormat);
}

QString screenTimeOfDay(const QDateTime &moment, QLocale::FormatType format)
{
    const QLocale locale = screenLocale();
    QString pattern = locale.timeFormat(format);
    pattern.remove(u't').replace(QStringLiteral("()"), QString());
    return locale.toString(moment.toLocalTime().time(), pattern.trimmed());
}

namespace {

// A locale's pattern cut as Qt's formatter reads it: fields ("yyyy", "MMMM", "AP") and the
// literal text between them, kept as written (quotes included), so joining gives it back.
struct PatternPiece {
    QString text;
    bool field = false;
};

bool isPatternLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

QList<PatternPiece> splitPattern(const QString &pattern)
{
    QList<PatternPiece> pieces;
    for (qsizetype at = 0; at < pattern.size();) {
        const QChar c = pattern.at(at);
        qsizetype end = at + 1;
        const bool field = isPatternLetter(c);
        if (c == u'\'') {
            // Quoted text runs to the next lone quote; "''" inside it is a quote character.
            while (end < pattern.size()) {
                if (pattern.at(end) == u'\'' && (end + 1 == pattern.size() || pattern.at(end + 1) != u'\''))
                    break;
                end += pattern.at(end) == u'\'' ? 2 : 1;
            }
            end = std::min(end + 1, pattern.size());
        } else if ((c == u'a' || c == u'A') && end < pattern.size() && (pattern.at(end) == u'p' || pattern.at(end) == u'P')) {
            ++end;
        } else if (field) {
            while (end < pattern.size() && pattern.at(end) == c)
                ++end;
        }
        const QString text = pattern.mid(at, end - at);
        if (!field && !pieces.isEmpty() && !pieces.last().field)
            pieces.last().text += text;
        else
            pieces.append({text, field});
        at = end;
    }
    return pieces;
}

QString joinPattern(const QList<PatternPiece> &pieces)
{
    QString pattern;
    for (const auto &piece : pieces)
        pattern += piece.text;
    return pattern.trimmed();
}

bool hasFieldAfter(const QList<PatternPiece> &pieces, qsizetype at)
{
    return std::any_of(pieces.cbegin() + at + 1, pieces.cend(), [](const PatternPiece &p) { return p.field; });
}

bool hasLetters(const QString &literal)
{
    return std::any_of(literal.cbegin(), literal.cend(), [](QChar c) { return c.isLetter(); });
}

// The weekday goes with the words that join it to the date: "dddd, " and "ddddที่ " before the
// day, ", dddd" and " dddd 'гараг'" after the year. A unit that the field before it carries stays
// ("d日dddd", "d., dddd").
void dropWeekday(QList<PatternPiece> &pieces, qsizetype at)
{
    if (hasFieldAfter(pieces, at)) {
        if (at + 1 < pieces.size())
            pieces.removeAt(at + 1);
        pieces.removeAt(at);
        return;
    }
    pieces.resize(at);
    if (pieces.isEmpty() || pieces.last().field)
        return;
    QString &joint = pieces.last().text;
    joint.truncate(std::find_if(joint.cbegin(), joint.cend(), [](QChar c) { return c.isSpace(); }) - joint.cbegin());
    while (!joint.isEmpty() && QStringView(u",，、،⹁፣-").contains(joint.back()))
        joint.chop(1);
    if (joint.count(u'\'') % 2 != 0 || pieces.size() == 1)
        joint.clear();
}

// Seconds go with the separator before them (":ss") or the unit after them ("ss秒").
void dropSeconds(QList<PatternPiece> &pieces, qsizetype at)
{
    if (at > 0 && !pieces[at - 1].field && !hasLetters(pieces[at - 1].text)) {
        pieces.remove(at - 1, 2);
        return;
    }
    if (at + 1 < pieces.size() && !pieces[at + 1].field)
        pieces.removeAt(at + 1);
    pieces.removeAt(at);
}

} // namespace

QString abbreviatedDatePattern(const QLocale &locale)
{
    auto pieces = splitPattern(locale.dateFormat(QLocale::LongFormat));
    for (qsizetype at = 0; at < pieces.size();) {
        QString &text = pieces[at].text;
        if (!pieces[at].field) {
            ++at;
        } else if (text.front() == u'd' && text.size() >= 3) {
            dropWeekday(pieces, at);
        } else if (text.front() == u'd' || text.front() == u'M' || text.front() == u'y') {
            if (text.front() == u'M' && text.size() > 3)
                text = QStringLiteral("MMM");
            if (text.front() == u'y')
                text = QStringLiteral("yyyy");
            ++at;
        } else {
            pieces.removeAt(at); // a letter Qt's formatter would write as it stands
        }
    }
    return joinPattern(pieces);
}

QString shortenedTimePattern(const QLocale &locale)
{
    auto pieces = splitPattern(locale.timeFormat(QLocale::ShortFormat));
    for (qsizetype at = 0; at < pieces.size();) {
        QString &text = pieces[at].text;
        const QChar letter = text.front();
        if (!pieces[at].field || letter == u'h' || letter == u'H' || letter == u'm' || letter == u'a' || letter == u'A') {
            ++at;
        } else if (letter == u'B') {
            // Qt cannot write a day period ("中午", "晚上"); the locale's AM and PM ("上午", "下午") stand in.
            text = QStringLiteral("Ap");
            ++at;
        } else if (letter == u's' || letter == u'z') {
            dropSeconds(pieces, at);
        } else {
            pieces.removeAt(at); // the zone, or a letter Qt would write as it stands
        }
    }
    static const QRegularExpression emptyBrackets(QStringLiteral(R"(\(\s*\)|\[\s*\])"));
    return joinPattern(pieces).remove(emptyBrackets).trimmed();
}

QString userDateTime(const QDateTime &moment, const QLocale &locale)
{
    const QDateTime local = moment.toLocalTime();
    return locale.toString(local.date(), abbreviatedDatePattern(locale)) + u' '
        + locale.toString(local.time(), shortenedTimePattern(locale));
}

QString userTimeOfDay(const QDateTime &moment, const QLocale &locale)
{
    return locale.toString(moment.toLocalTime().time(), shortenedTimePattern(locale));
}

} // namespace pylora
