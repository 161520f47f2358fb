// Copies of the app on the session bus: launches and quits and the show-window notice. Runs
// under dbus-run-session.
#include "platform/RunningCopies.h"

#include "CoroTest.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QUuid>

#include <gtest/gtest.h>

using namespace pylora;

namespace {

QString helperPath() { return QStringLiteral(PYLORA_BINARY_DIR "/tests/platform/pylora-test-copy"); }

// The helper installed as the executable of a bundle, so that /proc/<pid>/exe lies inside it.
QString installBundle(const QString &root, const QByteArray &info)
{
    const QString bundle = root + QStringLiteral("/Pylora.app");
    QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
    QFile::copy(helperPath(), bundle + QStringLiteral("/Contents/MacOS/Pylora"));
    QFile::setPermissions(bundle + QStringLiteral("/Contents/MacOS/Pylora"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile file(bundle + QStringLiteral("/Contents/Info.json"));
    file.open(QIODevice::WriteOnly);
    file.write(info);
    return bundle;
}

bool waitForLine(QProcess &process, const QByteArray &line)
{
    bool seen = false;
    test::spinUntil([&] {
        while (!seen && process.canReadLine())
            seen = process.readLine().trimmed() == line;
        return seen;
    }, std::chrono::seconds(30));
    return seen;
}

struct Helper {
    QProcess process;
    Helper(const QString &program, const QString &bundleIdentifier)
    {
        process.setProgram(program);
        process.setArguments({bundleIdentifier});
        process.start();
    }
    ~Helper()
    {
        process.kill();
        process.waitForFinished(5000);
    }
};

} // namespace

TEST(RunningCopies, NamesAndPids)
{
    const QString id = QStringLiteral("works.vandrelle.pylora.macos");
    EXPECT_EQ(platform::RunningCopies::busName(id, 4211), QStringLiteral("works.vandrelle.pylora.macos.instance4211"));
    EXPECT_EQ(platform::RunningCopies::processIdentifierFromName(id, QStringLiteral("works.vandrelle.pylora.macos.instance4211")), 4211);
    // The other edition's copies are not this edition's.
    EXPECT_EQ(platform::RunningCopies::processIdentifierFromName(id, QStringLiteral("works.vandrelle.pylora.macos.acceptance.instance4211")), std::nullopt);
    EXPECT_EQ(platform::RunningCopies::processIdentifierFromName(id, QStringLiteral("works.vandrelle.pylora.macos.instance")), std::nullopt);
    EXPECT_EQ(platform::RunningCopies::processIdentifierFromName(id, QStringLiteral("works.vandrelle.pylora.macos.instance42x")), std::nullopt);
}

TEST(RunningCopies, SeesCopiesComeAndGoAndAsksThemToShowThemselves)
{
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus";
    const QString id = QStringLiteral("test.pylora.t") + QUuid::createUuid().toString(QUuid::Id128);
    const QString bundle = installBundle(qEnvironmentVariable("HOME"),
                                         R"({"CFBundleShortVersionString":"1.4.2","CFBundleVersion":"318","PyloraSingleInstanceProtocol":1})");
    const QString executable = QFileInfo(bundle + QStringLiteral("/Contents/MacOS/Pylora")).canonicalFilePath();

    // One copy already running when this one starts.
    Helper earlier(executable, id);
    ASSERT_TRUE(waitForLine(earlier.process, "ready"));

    platform::RunningCopies copies(id, QDBusConnection::sessionBus());
    test::runTask(copies.start());
    ASSERT_EQ(copies.copies().size(), 1);
    const auto first = copies.copies().first();
    EXPECT_EQ(first.processIdentifier, qint32(earlier.process.processId()));
    EXPECT_EQ(first.executablePath, executable);

    // A launch, then the notice for one copy only.
    int changes = 0;
    QObject::connect(&copies, &platform::RunningCopies::copiesChanged, [&] { ++changes; });
    Helper later(helperPath(), id);
    ASSERT_TRUE(test::spinUntil([&] { return copies.copies().size() == 2; }));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(copies.copies().at(1).executablePath, QFileInfo(helperPath()).canonicalFilePath());
    ASSERT_TRUE(waitForLine(later.process, "ready"));

    copies.postShowMainWindow(first.processIdentifier);
    EXPECT_TRUE(waitForLine(earlier.process, "shown"));
    test::spinFor(std::chrono::milliseconds(300));
    EXPECT_FALSE(later.process.canReadLine());

    // A quit.
    earlier.process.kill();
    ASSERT_TRUE(test::spinUntil([&] { return copies.copies().size() == 1; }));
    EXPECT_EQ(copies.copies().first().processIdentifier, qint32(later.process.processId()));
}
