/*
 * Checks the record of an app update transaction. The record must save to an owner-only JSON file
 * in the state folder and read back, and reading must refuse records whose fields or destination
 * break the rules. It also covers where the transaction's files lie, when clean-up may remove
 * them, and when the old gateway counts as stopped. Most tests build a valid record with
 * transaction(), change one thing, save it under state() and read it through readBack(). messageOf
 * turns the expected failure into a string to compare. The process tests fork real children and
 * set process groups, so a recorded process can be told from a stranger under the same numbers.
 */
#include "installer/MacUpdateError.h"
#include "installer/MacUpdateTransaction.h"
#include "installer/UpdateFiles.h"
#include "installer/UpdateInstallLock.h"
#include "installer/UpdateSettings.h"
#include "UnreapedLeader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pylora;
using namespace pylora::installer;

namespace {

// The download URL carries the build's architecture and the host that environment() names, so it
// passes the release checks on read. Its build "140" is above the transaction's source build
// "120", which the "release not newer" case depends on.
MacUpdateRelease release()
{
    const QString arch = buildArchitecture();
    return MacUpdateRelease{QStringLiteral("1.4.0"),
                            QStringLiteral("140"),
                            QStringLiteral("1.0"),
                            QUrl(QStringLiteral("https://updates.example.test/linux/stable/1.4.0-") + arch + QStringLiteral(".tar")),
                            1000,
                            encodeBase64(QByteArray(64, 'x')),
                            QStringLiteral("notes")};
}

// A record that reads back without error: UUID ids, two 64-character lower-case digests, source
// build "120", a destination in the home folder's Applications folder, and phase Stopped. The
// relaunch test shows it relaunches like a non-automatic record.
MacUpdateTransaction transaction()
{
    return MacUpdateTransaction{QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"),
                                QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"),
                                release(),
                                QString(64, QLatin1Char('a')),
                                QString(64, QLatin1Char('b')),
                                QStringLiteral("120"),
                                MacUpdateTransaction::destinationURL(QDir::homePath() + QStringLiteral("/Applications/Pylora.app")),
                                QStringLiteral("works.vandrelle.pylora.macos"),
                                std::nullopt,
                                std::nullopt,
                                true,
                                {},
                                std::nullopt,
                                MacUpdateTransaction::Phase::Stopped,
                                std::nullopt,
                                std::nullopt};
}

// Both the saved record ("app-update.json") and the Updates work folders live here.
QString state() { return QDir::homePath() + QStringLiteral("/state"); }

// Read uses this environment, so a record's release URL must use this host and architecture.
ReleaseEnvironment environment()
{
    return {QStringLiteral("updates.example.test"), buildArchitecture(), QVersionNumber(6, 1, 0)};
}

// Reads the record exactly as save() left it, so the tests see how read validates.
MacUpdateTransaction readBack() { return MacUpdateTransaction::read(state(), environment()); }

// Returns an empty string when action throws nothing. For a MacUpdateError it returns the message,
// and for any other Error it returns "other: " plus the description. An unexpected error type
// therefore fails the comparison visibly instead of matching an empty expectation. Exceptions of
// other types leave this function and fail the test.
QString messageOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const MacUpdateError &error) {
        // Every update error these tests expect is one flagged as needing attention.
        EXPECT_TRUE(error.needsAttention());
        return error.message();
    } catch (const Error &error) {
        return QStringLiteral("other: ") + error.description();
    }
    return {};
}

// A child in the group of `leader` that sleeps until ended; ended and reaped by the destructor.
struct GroupMember {
    // Stays -1 when fork failed and is set back to -1 by end(), so a second end() kills nothing.
    pid_t pid = -1;

    // Both the child and the parent call setpgid, so the child is in the leader's group whichever
    // process runs first after the fork.
    explicit GroupMember(const UnreapedLeader &leader)
    {
        pid = ::fork();
        // In the child, _exit leaves without running the test runner's exit handlers or flushing
        // stdio buffers copied from the parent.
        if (pid == 0) {
            ::close(leader.hold); // the leader ends when the test lets go of it
            ::setpgid(0, leader.pid);
            ::pause();
            ::_exit(0);
        }
        if (pid > 0)
            ::setpgid(pid, leader.pid);
    }
    // A copy would kill and reap the same pid twice.
    GroupMember(const GroupMember &) = delete;
    GroupMember &operator=(const GroupMember &) = delete;
    // Reaps the child after the kill so it leaves no zombie behind in the leader's group.
    void end()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
    ~GroupMember() { end(); }
};

} // namespace

// Fills the optional fields a fresh record leaves empty, so the round trip covers them too.
TEST(MacUpdateTransactionTest, SavesAndReadsBack)
{
    MacUpdateTransaction record = transaction();
    record.hostID = QStringLiteral("host");
    record.gatewayGroup = 4242;
    record.processes = {UpdateProcess{4242, 1, 4242, 10, 20, QStringLiteral("/bin/node")}};
    record.automatic = true;
    record.save(state());
    EXPECT_EQ(readBack(), record);

    // The JSON form has no key at all for the unset detail and previousInstance, and writes the
    // phase as a lower-case name.
    const QJsonObject json = record.toJson();
    EXPECT_FALSE(json.contains(QStringLiteral("detail")));
    EXPECT_FALSE(json.contains(QStringLiteral("previousInstance")));
    EXPECT_EQ(json.value(QStringLiteral("phase")).toString(), QStringLiteral("stopped"));

    QFileInfo file(state() + QStringLiteral("/app-update.json"));
    // 0x0077 masks every group and other permission bit in QFile::Permissions, so any of them set
    // fails the check.
    EXPECT_EQ(file.permissions() & 0x0077, 0) << "owner only";
}

// save() accepts every record here, valid or not. The rules are enforced only when the record is
// read back.
TEST(MacUpdateTransactionTest, ReadRejectsInvalidRecords)
{
    // The message read gives for a record that breaks a field or destination rule. Only the
    // build-order case expects a different message.
    const QString invalid = QStringLiteral("更新事务无效。");
    const QString home = QDir::homePath();

    using Change = std::function<void(MacUpdateTransaction &)>;
    struct Case {
        const char *name;
        Change change;
        QString expected; // empty: valid
    };
    // From the cases: the destination must be a file URL with no host and no "..". It must lie in
    // the home Applications folder or under /opt, named for its bundle id. Build numbers must be
    // positive decimals with no leading zero. Digests must be 64 lower-case hex characters. The
    // release build must exceed the source build; with both at 140 the read fails.
    const Case cases[] = {
        {"valid", [](MacUpdateTransaction &) {}, {}},
        {"system location", [](auto &t) { t.destination = MacUpdateTransaction::destinationURL("/opt/Pylora.app"); }, {}},
        {"id not a UUID", [](auto &t) { t.id = QStringLiteral("not-a-uuid"); }, invalid},
        {"operation id not a UUID", [](auto &t) { t.operationID = QString(); }, invalid},
        {"unknown bundle", [](auto &t) { t.bundleID = QStringLiteral("works.vandrelle.other"); }, invalid},
        {"not a file URL", [](auto &t) { t.destination = QStringLiteral("https://example.com/opt/Pylora.app"); }, invalid},
        {"file URL with a host", [](auto &t) { t.destination = QStringLiteral("file://host/opt/Pylora.app"); }, invalid},
        {"dot-dot in the path", [&](auto &t) { t.destination = MacUpdateTransaction::destinationURL(home + "/x/../Applications/Pylora.app"); }, invalid},
        {"elsewhere", [](auto &t) { t.destination = MacUpdateTransaction::destinationURL("/tmp/Pylora.app"); }, invalid},
        {"release name for the acceptance bundle",
         [](auto &t) { t.bundleID = QStringLiteral("works.vandrelle.pylora.macos.acceptance"); t.destination = MacUpdateTransaction::destinationURL("/opt/Pylora.app"); },
         invalid},
        {"acceptance bundle in its own place",
         [](auto &t) { t.bundleID = QStringLiteral("works.vandrelle.pylora.macos.acceptance"); t.destination = MacUpdateTransaction::destinationURL("/opt/Pylora Acceptance.app"); },
         {}},
        {"source build 0", [](auto &t) { t.sourceBuild = QStringLiteral("0"); }, invalid},
        {"source build with a leading zero", [](auto &t) { t.sourceBuild = QStringLiteral("0123"); }, invalid},
        {"upper-case digest", [](auto &t) { t.sha256 = QString(64, QLatin1Char('A')); }, invalid},
        {"short gateway build", [](auto &t) { t.gatewayBuild = QString(63, QLatin1Char('b')); }, invalid},
        {"release not newer than the source", [](auto &t) { t.sourceBuild = QStringLiteral("140"); },
         QStringLiteral("更新信息无效或构建号没有递增。")},
    };
    // Each case starts again from transaction() and overwrites the same file, so no change carries
    // over into the next case.
    for (const Case &c : cases) {
        MacUpdateTransaction record = transaction();
        c.change(record);
        record.save(state());
        // readBack takes no captures because state() and environment() are fixed; its result is
        // discarded, only the thrown message matters.
        EXPECT_EQ(messageOf([] { readBack(); }), c.expected) << c.name;
    }

    // A destination reached through a linked Applications folder is refused even though
    // it resolves to a real folder.
    QDir().mkpath(home + QStringLiteral("/real/Pylora.app"));
    ASSERT_TRUE(QFile::link(home + QStringLiteral("/real"), home + QStringLiteral("/Applications")));
    // The default destination now resolves through the linked Applications folder.
    MacUpdateTransaction record = transaction();
    record.save(state());
    EXPECT_EQ(messageOf([] { readBack(); }), invalid);

    // A home folder reached through a link: the app's place is below the resolved home.
    const QString realHome = home + QStringLiteral("/real-home");
    const QString linkedHome = home + QStringLiteral("/linked-home");
    QDir().mkpath(realHome + QStringLiteral("/Applications/Pylora.app"));
    ASSERT_TRUE(QFile::link(realHome, linkedHome));
    // QDir::homePath() follows HOME, so the home folder now resolves through the link. The loop
    // shows the destination passes when written below realHome and fails when written below
    // linkedHome.
    qputenv("HOME", QFile::encodeName(linkedHome));
    for (const auto &[base, expected] : {std::pair{realHome, QString()}, std::pair{linkedHome, invalid}}) {
        record.destination = MacUpdateTransaction::destinationURL(base + QStringLiteral("/Applications/Pylora.app"));
        record.save(state());
        EXPECT_EQ(messageOf([] { readBack(); }), expected) << base.toStdString();
    }
    // Restores HOME so the rest of the test and later tests see the original home folder.
    qputenv("HOME", QFile::encodeName(home));

    // A phase outside the table makes the file unreadable.
    QJsonObject json = transaction().toJson();
    json.insert(QStringLiteral("phase"), QStringLiteral("paused"));
    // Written directly rather than through save(), so the unknown phase reaches the file.
    UpdateFiles::writeRecord(state() + QStringLiteral("/app-update.json"), json::serialize(json));
    // An unknown phase fails in JSON decoding, before any validation, so the check is on the
    // exception type rather than a message.
    EXPECT_THROW(readBack(), json::DecodingError);
}

TEST(MacUpdateTransactionTest, FilesLieInTheTransactionsFolderAndTheRelaunchOpensTheInstalledApp)
{
    MacUpdateTransaction record = transaction();
    const QString home = QDir::homePath();
    const QString id = record.id;
    // Work files lie in <state>/Updates/<id>, and the replacement is a hidden folder beside the
    // destination, named with the id.
    EXPECT_EQ(record.directory(QStringLiteral("/s")), QStringLiteral("/s/Updates/") + id);
    EXPECT_EQ(record.package(QStringLiteral("/s")), QStringLiteral("/s/Updates/") + id + QStringLiteral("/update.dmg"));
    EXPECT_EQ(record.candidate(QStringLiteral("/s")), QStringLiteral("/s/Updates/") + id + QStringLiteral("/candidate.app"));
    EXPECT_EQ(record.replacement(), home + QStringLiteral("/Applications/.Pylora-update-") + id + QStringLiteral(".app"));

    const QString destination = home + QStringLiteral("/Applications/Pylora.app");
    // A fresh record and one with automatic off relaunch alike. Only automatic adds "-g" and "-j"
    // before the path.
    EXPECT_EQ(record.relaunchArguments(), (QStringList{"-n", destination}));
    record.automatic = false;
    EXPECT_EQ(record.relaunchArguments(), (QStringList{"-n", destination}));
    record.automatic = true;
    EXPECT_EQ(record.relaunchArguments(), (QStringList{"-n", "-g", "-j", destination}));

    // destinationURL percent-encodes the space ("%20"), and destinationPath decodes it back to the
    // plain path.
    record.destination = MacUpdateTransaction::destinationURL(QStringLiteral("/opt/Pylora Acceptance.app"));
    EXPECT_EQ(record.destinationPath(), QStringLiteral("/opt/Pylora Acceptance.app"));
    EXPECT_EQ(record.destination, QStringLiteral("file:///opt/Pylora%20Acceptance.app"));
}

// Each pass of removeArtifacts clears the replacement, the "-a"/"-b" exchange probes named with
// the id, and the transaction folder. It leaves the state folder itself in place.
TEST(MacUpdateTransactionTest, RemovesArtifactsOnlyWhenSettled)
{
    const QString home = QDir::homePath();
    MacUpdateTransaction record = transaction();
    // What a killed exchange probe leaves beside the installed app.
    const QStringList probes{home + QStringLiteral("/Applications/.Pylora-exchange-") + record.id + QStringLiteral("-a"),
                             home + QStringLiteral("/Applications/.Pylora-exchange-") + record.id + QStringLiteral("-b")};
    // Creates one of each artifact kind that a settled clean-up is expected to remove.
    auto makeArtifacts = [&] {
        for (const QString &probe : probes)
            QDir().mkpath(probe);
        QDir().mkpath(record.replacement() + QStringLiteral("/Contents"));
        QDir().mkpath(record.candidate(state()) + QStringLiteral("/Contents"));
        // Opening for writing creates the empty package; the QFile closes it when the lambda
        // returns.
        QFile package(record.package(state()));
        package.open(QIODevice::WriteOnly);
    };
    makeArtifacts();

    record.phase = MacUpdateTransaction::Phase::Installed;
    // Installed does not count as settled: the call fails and the replacement stays.
    EXPECT_EQ(messageOf([&] { record.removeArtifacts(state()); }), QStringLiteral("安装状态尚未确认，不能清理更新文件。"));
    EXPECT_TRUE(QFileInfo::exists(record.replacement()));

    // Recovered counts as settled, so every artifact goes.
    record.phase = MacUpdateTransaction::Phase::Recovered;
    EXPECT_EQ(messageOf([&] { record.removeArtifacts(state()); }), QString());
    EXPECT_FALSE(QFileInfo::exists(record.replacement()));
    EXPECT_FALSE(QFileInfo::exists(probes.at(0)));
    EXPECT_FALSE(QFileInfo::exists(probes.at(1)));
    EXPECT_FALSE(QFileInfo::exists(record.directory(state())));
    EXPECT_TRUE(QFileInfo::exists(state()));

    // Nothing there: nothing to do.
    record.phase = MacUpdateTransaction::Phase::Ready;
    // Ready also counts as settled; with the artifacts already gone, the call succeeds without
    // error.
    EXPECT_EQ(messageOf([&] { record.removeArtifacts(state()); }), QString());

    // A link in place of the transaction folder stops the clean-up; its target survives.
    QDir().mkpath(home + QStringLiteral("/elsewhere/keep"));
    QDir().mkpath(state() + QStringLiteral("/Updates"));
    // The transaction folder's path is now a link to a folder outside the state folder.
    ASSERT_TRUE(QFile::link(home + QStringLiteral("/elsewhere"), record.directory(state())));
    EXPECT_EQ(messageOf([&] { record.removeArtifacts(state()); }), QStringLiteral("更新文件路径已变化，未执行清理。"));
    EXPECT_TRUE(QFileInfo::exists(home + QStringLiteral("/elsewhere/keep")));

    // An id that would climb out of the Updates folder is refused with the same message as an
    // unsettled phase, although the phase is Ready.
    record.id = QStringLiteral("../../x");
    EXPECT_EQ(messageOf([&] { record.removeArtifacts(state()); }), QStringLiteral("安装状态尚未确认，不能清理更新文件。"));
}

// removeAbandonedFiles acts only when it can take both the install lock and the gateway-operation
// lock. While either is held it returns false and removes nothing. Once both are free it removes
// stale ".update-<id>" files and Updates work folders, returns true and releases both locks.
TEST(MacUpdateTransactionTest, AbandonedFilesGoOnlyUnderBothUpdateLocks)
{
    UpdateFiles::secureDirectory(state());
    const QString stale = state() + QStringLiteral("/.update-6F9619FF-8B86-D011-B42D-00C04FC964FF");
    const QString work = state() + QStringLiteral("/Updates/8F0E8B58-7A44-4C4B-9A5C-1E4D2B7C0A11");
    QFile(stale).open(QIODevice::WriteOnly);
    QDir().mkpath(work);
    {
        // Holding the lock in this same process is enough to block the removal.
        const UpdateInstallLock installer(state());
        EXPECT_FALSE(MacUpdateTransaction::removeAbandonedFiles(state()));
    }
    {
        // tryLockFile returns an empty UniqueFd when another holder has the lock.
        const UniqueFd operation = tryLockFile(state() + QStringLiteral("/gateway-operation.lock"));
        ASSERT_TRUE(operation);
        EXPECT_FALSE(MacUpdateTransaction::removeAbandonedFiles(state()));
    }
    EXPECT_TRUE(QFileInfo::exists(stale));
    EXPECT_TRUE(QFileInfo::exists(work));
    EXPECT_TRUE(MacUpdateTransaction::removeAbandonedFiles(state()));
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_FALSE(QFileInfo::exists(work));
    // Both locks are free again afterwards.
    EXPECT_NO_THROW(UpdateInstallLock{state()});
    EXPECT_TRUE(tryLockFile(state() + QStringLiteral("/gateway-operation.lock")));
}

// Only folders named by an upper-case UUID count as work folders. They are removed unless the
// saved record names them or a download holds their folder lock. Other names, and links, always
// stay.
TEST(MacUpdateTransactionTest, WorkFoldersOfKilledDownloadsGoUnlessARecordNamesThem)
{
    // What a killed download or verification leaves: the read-only package and part of the
    // extracted app, with a read-only folder inside.
    const QString updates = state() + QStringLiteral("/Updates/");
    const QString named = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    const QString abandoned = QStringLiteral("8F0E8B58-7A44-4C4B-9A5C-1E4D2B7C0A11");
    const QString downloading = QStringLiteral("1B4E28BA-2FA1-11D2-883F-0016D3CCA427");
    const QString link = QStringLiteral("2C5EA4C0-4067-11D9-8BAD-0002A5D5C51B");
    const QStringList strangers = {QStringLiteral("notes"), QStringLiteral("1b4e28ba-2fa1-11d2-883f-0016d3cca427")};
    UpdateFiles::secureDirectory(updates);
    // Contents is made 0500, so removal has to restore write permission before it can delete MacOS
    // inside it.
    for (const QString &name : QStringList{named, abandoned, downloading} + strangers) {
        const QString contents = updates + name + QStringLiteral("/mount/candidate.app/Contents");
        QDir().mkpath(contents + QStringLiteral("/MacOS"));
        QFile(updates + name + QStringLiteral("/update.dmg")).open(QIODevice::WriteOnly);
        ::chmod(QFile::encodeName(updates + name + QStringLiteral("/update.dmg")).constData(), 0400);
        ::chmod(QFile::encodeName(contents).constData(), 0500);
    }
    // A link named like a work folder goes neither itself nor through to its target.
    const QString elsewhere = QDir::homePath() + QStringLiteral("/elsewhere");
    QDir().mkpath(elsewhere + QStringLiteral("/keep"));
    ASSERT_TRUE(QFile::link(elsewhere, updates + link));
    // A folder counts as present while its package file exists.
    const auto present = [&](const QString &name) { return QFileInfo::exists(updates + name + QStringLiteral("/update.dmg")); };
    const auto strangersStay = [&] {
        for (const QString &name : strangers)
            EXPECT_TRUE(present(name)) << name.toStdString();
        EXPECT_TRUE(QFileInfo(updates + link).isSymLink());
        EXPECT_TRUE(QFileInfo::exists(elsewhere + QStringLiteral("/keep")));
    };

    // A record that cannot be read may name any of them: all stay.
    QFile broken(state() + QStringLiteral("/app-update.json"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("{");
    broken.close();
    broken.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    // The return value is not checked; what matters is that every folder is still there.
    MacUpdateTransaction::removeAbandonedFiles(state());
    for (const QString &name : {named, abandoned, downloading})
        EXPECT_TRUE(present(name)) << name.toStdString();

    MacUpdateTransaction record = transaction();
    record.id = named;
    // The host is set to the current environment's download host, so the saved record reads back
    // during clean-up and names its folder.
    record.phase = MacUpdateTransaction::Phase::Ready;
    QUrl url = record.release.url;
    url.setHost(ReleaseEnvironment::current().downloadHost);
    record.release.url = url;
    record.save(state());
    {
        // A held folder lock marks a download still in progress, so that folder stays even though
        // no record names it.
        const UniqueFd held = UpdateFiles::tryLockFolder(updates + downloading);
        ASSERT_TRUE(held);
        EXPECT_TRUE(MacUpdateTransaction::removeAbandonedFiles(state()));
        EXPECT_TRUE(present(named));
        EXPECT_FALSE(QFileInfo::exists(updates + abandoned));
        EXPECT_TRUE(present(downloading));
        strangersStay();
    }

    // Once the download let go and no record names them, both go.
    ASSERT_TRUE(QFile::remove(state() + QStringLiteral("/app-update.json")));
    EXPECT_TRUE(MacUpdateTransaction::removeAbandonedFiles(state()));
    EXPECT_FALSE(QFileInfo::exists(updates + named));
    EXPECT_FALSE(QFileInfo::exists(updates + downloading));
    strangersStay();
}

TEST(MacUpdateTransactionTest, ProvesTheOldGatewayStopped)
{
    const QString processMessage = QStringLiteral("旧 Gateway 或子进程仍在退出，尚未替换 App。");
    const QString groupMessage = QStringLiteral("旧 Gateway 进程组仍在运行，尚未替换 App。");
    MacUpdateTransaction record = transaction();
    // With no group and no processes recorded, there is nothing left to wait for.
    EXPECT_EQ(messageOf([&] { record.proveStopped(); }), QString());
    record.gatewayGroup = 1;
    EXPECT_EQ(messageOf([&] { record.proveStopped(); }), groupMessage);

    // A child in a group of its own: alive, then gone.
    const pid_t child = ::fork();
    if (child == 0) {
        ::setpgid(0, 0);
        ::pause();
        ::_exit(0);
    }
    ::setpgid(child, child);
    // Captures the child's pid, group and start time while it runs.
    const auto process = UpdateProcess::inspect(child);
    ASSERT_TRUE(process);
    record.processes = {*process};
    record.gatewayGroup = child;
    EXPECT_EQ(messageOf([&] { record.proveStopped(); }), processMessage);
    // A group number alone proves nothing: without its leader or its mark recorded, a running
    // group cannot be told from a stranger's.
    record.processes.clear();
    EXPECT_EQ(messageOf([&] { record.proveStopped(); }), QString());
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    record.processes = {*process};
    EXPECT_EQ(messageOf([&] { record.proveStopped(); }), QString());
}

// A recorded process counts only if pid, group and start time all match, so a stranger that later
// reuses the numbers does not block the update.
TEST(MacUpdateTransactionTest, AStrangersGroupUnderTheRecordedNumberDoesNotHoldTheProof)
{
    const QString processMessage = QStringLiteral("旧 Gateway 或子进程仍在退出，尚未替换 App。");
    const QString groupMessage = QStringLiteral("旧 Gateway 进程组仍在运行，尚未替换 App。");
    // After a reboot or a wrap of process numbers, a stranger (a service, a shell) may lead a
    // group under the old Gateway's number: a leader and a member of its group.
    UnreapedLeader leader;
    ASSERT_GT(leader.pid, 0);
    GroupMember member(leader);
    ASSERT_GT(member.pid, 0);
    const auto current = UpdateProcess::inspect(leader.pid);
    const auto currentMember = UpdateProcess::inspect(member.pid);
    ASSERT_TRUE(current && current->group == leader.pid);
    ASSERT_TRUE(currentMember && currentMember->group == leader.pid);
    // started is unsigned; it must be positive so that subtracting 1 below cannot wrap round.
    ASSERT_GT(current->started, 0u);
    // The old Gateway's leader and child, which had these numbers before.
    UpdateProcess oldLeader = *current;
    // Same pid and group as the running leader but a different start time: an earlier process that
    // held these numbers.
    oldLeader.started -= 1;
    UpdateProcess oldMember = *currentMember;
    oldMember.started -= 1;

    struct Case {
        const char *name;
        QList<UpdateProcess> processes;
        QString message;
    };
    // Every case records the stranger's leader number as the gateway group and changes only the
    // recorded processes.
    const auto check = [&](const Case &c) {
        MacUpdateTransaction record = transaction();
        record.processes = c.processes;
        record.gatewayGroup = leader.pid;
        EXPECT_EQ(messageOf([&] { record.proveStopped(); }), c.message) << c.name;
    };
    const Case whileTheLeaderRuns[] = {
        {"the recorded leader's number leads another group", {oldLeader, oldMember}, QString()},
        {"the recorded leader still runs", {*current}, processMessage},
        // Nothing recorded proves the group ours.
        {"no process recorded", {}, QString()},
        {"only a member recorded", {oldMember}, QString()},
    };
    for (const Case &c : whileTheLeaderRuns)
        check(c);

    // The leader ends while its member still runs in the group.
    leader.end();
    const Case afterTheLeaderEnded[] = {
        {"the recorded leader ended, its member runs", {*current}, groupMessage},
        {"an earlier and the ended leader under one number", {oldLeader, *current}, groupMessage},
        {"another group's leader ended, its member runs", {oldLeader}, QString()},
    };
    for (const Case &c : afterTheLeaderEnded)
        check(c);

    // With the member ended too, no process is left in the group.
    member.end();
    check({"only the ended leader is left", {*current}, QString()});
}
