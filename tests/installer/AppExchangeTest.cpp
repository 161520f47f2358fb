/*
 * Tests that AppExchange::exchange swaps two existing bundle folders so each name then holds the
 * other's contents. When the replacement is missing it fails with ENOENT and the installed bundle
 * keeps its contents. The tests also check that AppExchange::probe removes folders left under its
 * names and fails with ENOENT when their parent folder does not exist. All paths sit in the
 * Applications folder under the home directory.
 */
#include "installer/AppExchange.h"
#include "installer/MacUpdateError.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>

using namespace pylora;
using namespace pylora::installer;

TEST(AppExchangeTest, SwapsTwoBundlesInOneStep)
{
    const QString folder = QDir::homePath() + QStringLiteral("/Applications");
    QDir().mkpath(folder + QStringLiteral("/Pylora.app/old"));
    QDir().mkpath(folder + QStringLiteral("/.Pylora-update-X.app/new"));
    // After the swap the installed name holds the update's "new" folder and the update name holds
    // "old".
    AppExchange::exchange(folder + QStringLiteral("/.Pylora-update-X.app"), folder + QStringLiteral("/Pylora.app"));
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/Pylora.app/new")));
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/.Pylora-update-X.app/old")));

    // Both names must exist: a missing replacement never leaves the installed name empty.
    try {
        AppExchange::exchange(folder + QStringLiteral("/missing.app"), folder + QStringLiteral("/Pylora.app"));
        FAIL();
    } catch (const PosixError &error) {
        EXPECT_EQ(error.code(), ENOENT);
    }
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/Pylora.app/new")));
}

TEST(AppExchangeTest, ProbeLeavesNothingBehind)
{
    const QString folder = QDir::homePath() + QStringLiteral("/Applications");
    const QString first = folder + QStringLiteral("/.probe-a"), second = folder + QStringLiteral("/.probe-b");
    // A probe killed halfway left its folders under the same names.
    QDir().mkpath(first);
    QDir().mkpath(second + QStringLiteral("/inner"));
    EXPECT_NO_THROW(AppExchange::probe(first, second));
    // No entry is left in the folder, hidden ones included, so the probe also removed the folders
    // that were already there, nested content included.
    EXPECT_TRUE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    try {
        AppExchange::probe(folder + QStringLiteral("/missing/a"), folder + QStringLiteral("/missing/b"));
        FAIL();
    } catch (const PosixError &error) {
        EXPECT_EQ(error.code(), ENOENT);
    }
}
