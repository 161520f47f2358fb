/*
 * Checks the icon symbol table three ways: against the icon font built into the kit's resources,
 * against the font package's own name-to-codepoint list when that is installed, and against every
 * symbol name that the QML sources and the dialog and notice rules use. The last test drives
 * HostSymbols. It turns a name into a one-character glyph string, draws the fallback for a name it
 * cannot find, and warns only once for it.
 */
#include "DesignFixture.h"

#include "app/design/HostDesign.h"
#include "app/design/HostSymbols.h"
#include "platform/SymbolTable.h"

#include <QDirIterator>
#include <QFile>
#include <QRawFont>
#include <QRegularExpression>

namespace {

QRawFont iconFont()
{
    pylora::design::iconFontFamily();
    QFile file(QStringLiteral(":/Pylora/Design/fonts/") + pylora::symbols::iconFontFileName());
    // A failed open is only a non-fatal expectation. readAll then gives an empty array, the raw
    // font is invalid, and the caller's ASSERT on isValid stops the test.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << "the icon font is not built into the kit";
    return QRawFont(file.readAll(), 24);
}

TEST(SymbolTableTest, EveryEntryIsFoundAndHasAGlyphInTheFont)
{
    const QRawFont font = iconFont();
    ASSERT_TRUE(font.isValid());
    EXPECT_TRUE(font.supportsCharacter(pylora::symbols::kFallback.codepoint));
    for (const auto &entry : pylora::symbols::all()) {
        SCOPED_TRACE(entry.name);
        const auto found = pylora::symbols::find(QString::fromLatin1(entry.name));
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->codepoint, entry.codepoint);
        EXPECT_TRUE(font.supportsCharacter(entry.codepoint));
    }
    // find matches whole names only. A known name with a suffix added, and the empty name, yield
    // no entry.
    EXPECT_FALSE(pylora::symbols::find(u"gearshape.fill").has_value());
    EXPECT_FALSE(pylora::symbols::find(u"").has_value());
}

TEST(SymbolTableTest, CodepointsAreTheFontsOwnForTheNamedIcons)
{
    // The font package lists its icon names with their codepoints.
    QFile list(QStringLiteral("/usr/share/fonts-material-design-icons-iconfont/scss/_variables.scss"));
    // Without the package's list there is nothing to compare, so the test is skipped rather than
    // failed.
    if (!list.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "the font's codepoint list is not installed";
    QHash<QString, char32_t> codepoints;
    // Takes each `"name": hexdigits,` entry as a name and a hexadecimal codepoint. Text in any
    // other form is ignored.
    static const QRegularExpression line(QStringLiteral(R"re("([a-z0-9_]+)":\s*([0-9a-f]+),)re"));
    for (auto it = line.globalMatch(QString::fromUtf8(list.readAll())); it.hasNext();) {
        const auto match = it.next();
        // A later entry of the same name replaces an earlier one. Digits that do not parse as
        // hexadecimal give 0.
        codepoints.insert(match.captured(1), match.captured(2).toUInt(nullptr, 16));
    }
    for (const auto &entry : pylora::symbols::all()) {
        SCOPED_TRACE(entry.name);
        ASSERT_TRUE(codepoints.contains(QString::fromLatin1(entry.materialName))) << entry.materialName;
        EXPECT_EQ(codepoints.value(QString::fromLatin1(entry.materialName)), entry.codepoint);
    }
    EXPECT_EQ(codepoints.value(QString::fromLatin1(pylora::symbols::kFallback.materialName)), pylora::symbols::kFallback.codepoint);
}

// Symbol names in QML are written as `symbol: "name"` or HostSymbols.glyph("name").
TEST(SymbolTableTest, EverySymbolNamedInTheViewsIsInTheTable)
{
    // Captures the quoted name after `symbol:` or `glyph(`. Names held in variables or built at
    // run time are not seen.
    static const QRegularExpression uses(QStringLiteral(R"re((?:\bsymbol\s*:\s*|\bglyph\(\s*)"([^"]+)")re"));
    QStringList unknown;
    int seen = 0;
    QDirIterator files(QStringLiteral(PYLORA_SOURCE_DIR "/src"), {QStringLiteral("*.qml")}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        for (auto it = uses.globalMatch(text); it.hasNext();) {
            const QString name = it.next().captured(1);
            ++seen;
            if (!pylora::symbols::find(name))
                unknown << file.fileName() + QStringLiteral(": ") + name;
        }
    }
    // Requiring at least one match keeps the test from passing when the directory or the pattern
    // finds nothing.
    EXPECT_GT(seen, 0);
    EXPECT_TRUE(unknown.isEmpty()) << unknown.join(QLatin1Char('\n')).toStdString();

    // And the names the kit's rules hand to QML.
    using namespace pylora::design;
    for (auto style : {DialogStyle::Standard, DialogStyle::Destructive})
        EXPECT_TRUE(pylora::symbols::find(dialogIcon(style, false).symbol));
    for (auto style : {NoticeStyle::Information, NoticeStyle::Success, NoticeStyle::Warning, NoticeStyle::Error})
        EXPECT_TRUE(pylora::symbols::find(noticeLook(style, false).symbol));
}

TEST(SymbolTableTest, UnknownNamesDrawTheFallbackAndWarnOnce)
{
    pylora::test::WarningCollector warnings;
    HostSymbols symbols;
    EXPECT_FALSE(symbols.fontFamily().isEmpty());
    EXPECT_EQ(symbols.glyph(QStringLiteral("gearshape")), QString(QChar(0xe8b8)));
    EXPECT_TRUE(symbols.isKnown(QStringLiteral("gearshape")));
    // An empty name gives an empty glyph and, unlike an unknown name, no warning.
    EXPECT_EQ(symbols.glyph(QString()), QString());
    EXPECT_TRUE(warnings.warnings().isEmpty());

    // The narrowing to char16_t builds a one-unit string, so this comparison holds only while the
    // fallback codepoint fits in 16 bits.
    const QString fallback(QChar(char16_t(pylora::symbols::kFallback.codepoint)));
    EXPECT_EQ(symbols.glyph(QStringLiteral("no.such.symbol")), fallback);
    // The same unknown name asked again still draws the fallback, and the single warning checked
    // below shows the repeat is not reported.
    EXPECT_EQ(symbols.glyph(QStringLiteral("no.such.symbol")), fallback);
    EXPECT_FALSE(symbols.isKnown(QStringLiteral("no.such.symbol")));
    ASSERT_EQ(warnings.warnings().size(), 1);
    EXPECT_TRUE(warnings.warnings().first().contains(QStringLiteral("no.such.symbol")));
}

} // namespace
