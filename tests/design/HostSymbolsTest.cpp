// The kit's symbols: its icon font draws every entry of the platform's table, the views name
// only symbols the table knows, and an unknown name draws the fallback.
#include "DesignFixture.h"

#include "design/HostDesign.h"
#include "design/HostSymbols.h"
#include "platform/SymbolTable.h"

#include <QDirIterator>
#include <QFile>
#include <QRawFont>
#include <QRegularExpression>

namespace {

TEST(HostSymbolsTest, TheKitsFontHasAGlyphForEveryEntry)
{
    // Called before the font file is opened from the resources; its return value is unused.
    pylora::design::iconFontFamily();
    QFile file(QStringLiteral(":/Pylora/Design/fonts/") + pylora::symbols::iconFontFileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "the icon font is not built into the kit";
    // Reads the font data itself at pixel size 24, so coverage is checked in the bundled file
    // rather than in any font the system could substitute.
    const QRawFont font(file.readAll(), 24);
    ASSERT_TRUE(font.isValid());
    // The fallback codepoint must be covered too, since unknown names draw it.
    EXPECT_TRUE(font.supportsCharacter(pylora::symbols::kFallback.codepoint));
    for (const auto &entry : pylora::symbols::all()) {
        SCOPED_TRACE(entry.name);
        EXPECT_TRUE(font.supportsCharacter(entry.codepoint));
    }
}

// Symbol names in QML are written as `symbol: "name"` or HostSymbols.glyph("name").
TEST(HostSymbolsTest, EverySymbolNamedInTheViewsIsInTheTable)
{
    // Captures the quoted name after `symbol:` or `glyph(`; a name built by an expression or held
    // in a variable does not match and goes unchecked.
    static const QRegularExpression uses(QStringLiteral(R"re((?:\bsymbol\s*:\s*|\bglyph\(\s*)"([^"]+)")re"));
    QStringList unknown;
    int seen = 0;
    // Walks every .qml file under the source tree's src folder, subfolders included.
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
    // If the path or the pattern finds nothing, seen stays 0 and the empty unknown list would
    // otherwise pass.
    EXPECT_GT(seen, 0);
    EXPECT_TRUE(unknown.isEmpty()) << unknown.join(QLatin1Char('\n')).toStdString();

    // And the names the kit's rules hand to QML.
    using namespace pylora::design;
    // These names are chosen in C++ and never appear in QML text, so each dialog style and each
    // notice style and form pairing is looked up directly, in light mode.
    for (auto style : {DialogStyle::Standard, DialogStyle::Destructive})
        EXPECT_TRUE(pylora::symbols::find(dialogIcon(style, false).symbol));
    for (auto style : {NoticeStyle::Information, NoticeStyle::Success, NoticeStyle::Warning, NoticeStyle::Error})
        for (auto form : {NoticeForm::Box, NoticeForm::Tinted, NoticeForm::Callout})
            EXPECT_TRUE(pylora::symbols::find(noticeLook(style, form, false).symbol));
}

TEST(HostSymbolsTest, UnknownNamesDrawTheFallbackAndWarnOnce)
{
    // Records the warnings emitted while the symbols are looked up below.
    pylora::test::WarningCollector warnings;
    HostSymbols symbols;
    EXPECT_FALSE(symbols.fontFamily().isEmpty());
    EXPECT_EQ(symbols.glyph(QStringLiteral("gearshape")), QString(QChar(0xe8b8)));
    EXPECT_TRUE(symbols.isKnown(QStringLiteral("gearshape")));
    // An empty name draws nothing and, as the next check shows, emits no warning.
    EXPECT_EQ(symbols.glyph(QString()), QString());
    EXPECT_TRUE(warnings.warnings().isEmpty());

    const QString fallback(QChar(char16_t(pylora::symbols::kFallback.codepoint)));
    // The same unknown name is asked for twice to show the warning comes once per name, not once
    // per call.
    EXPECT_EQ(symbols.glyph(QStringLiteral("no.such.symbol")), fallback);
    EXPECT_EQ(symbols.glyph(QStringLiteral("no.such.symbol")), fallback);
    EXPECT_FALSE(symbols.isKnown(QStringLiteral("no.such.symbol")));
    ASSERT_EQ(warnings.warnings().size(), 1);
    EXPECT_TRUE(warnings.warnings().first().contains(QStringLiteral("no.such.symbol")));
}

} // namespace
