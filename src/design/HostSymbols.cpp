/*
 * Turns view symbol names into one-glyph strings of the icon font through symbols::find. Unknown
 * names get the table's fallback glyph, and each unknown name is logged once, tracked in m_warned.
 */
#include "HostSymbols.h"

#include "HostDesignKit.h"
#include "platform/SymbolTable.h"

#include <QLoggingCategory>

// The category is defined in HostDesignKit.cpp; this only declares it.
Q_DECLARE_LOGGING_CATEGORY(lcDesign)

HostSymbols::HostSymbols(QObject *parent)
    : QObject(parent)
    , m_fontFamily(pylora::design::iconFontFamily())
{
}

QString HostSymbols::glyph(const QString &name)
{
    // An empty name yields an empty string and no warning.
    if (name.isEmpty())
        return QString();
    const auto entry = pylora::symbols::find(name);
    if (!entry) {
        if (!m_warned.contains(name)) {
            m_warned.insert(name);
            qCWarning(lcDesign) << "unknown symbol name" << name;
        }
        return QString(QChar(char16_t(pylora::symbols::kFallback.codepoint)));
    }
    // fromUcs4 encodes codepoints above U+FFFF as a surrogate pair.
    return QString::fromUcs4(&entry->codepoint, 1);
}

bool HostSymbols::isKnown(const QString &name) const
{
    return pylora::symbols::find(name).has_value();
}
