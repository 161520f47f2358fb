/*
 * Checks the symbol table in two ways. Each entry in symbols::all() must be found again by its own
 * name with the same codepoint, while an unknown name and an empty name find nothing. Each entry's
 * materialName, and the fallback's, must map to the same codepoint in the installed icon font's
 * SCSS variable list; the test is skipped when that list is absent.
 */
#include "platform/SymbolTable.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

TEST(SymbolTableTest, EveryEntryIsFoundByItsNameAndNothingElse)
{
    for (const auto &entry : pylora::symbols::all()) {
        SCOPED_TRACE(entry.name);
        const auto found = pylora::symbols::find(QString::fromLatin1(entry.name));
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->codepoint, entry.codepoint);
    }
    EXPECT_FALSE(pylora::symbols::find(u"gearshape.fill").has_value());
    EXPECT_FALSE(pylora::symbols::find(u"").has_value());
}

TEST(SymbolTableTest, CodepointsAreTheFontsOwnForTheNamedIcons)
{
    // The font package lists its icon names with their codepoints.
    QFile list(QStringLiteral("/usr/share/fonts-material-design-icons-iconfont/scss/_variables.scss"));
    if (!list.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "the font's codepoint list is not installed";
    QHash<QString, char32_t> codepoints;
    // Each match captures a lowercase name and its codepoint in hex, which toUInt with base 16
    // turns into the number stored.
    static const QRegularExpression line(QStringLiteral(R"re("([a-z0-9_]+)":\s*([0-9a-f]+),)re"));
    for (auto it = line.globalMatch(QString::fromUtf8(list.readAll())); it.hasNext();) {
        const auto match = it.next();
        codepoints.insert(match.captured(1), match.captured(2).toUInt(nullptr, 16));
    }
    for (const auto &entry : pylora::symbols::all()) {
        SCOPED_TRACE(entry.name);
        ASSERT_TRUE(codepoints.contains(QString::fromLatin1(entry.materialName))) << entry.materialName;
        EXPECT_EQ(codepoints.value(QString::fromLatin1(entry.materialName)), entry.codepoint);
    }
    EXPECT_EQ(codepoints.value(QString::fromLatin1(pylora::symbols::kFallback.materialName)), pylora::symbols::kFallback.codepoint);
}

} // namespace
