/*
 * Tests the installer's file helpers, each test inside its own temporary folder. Reading a record
 * must enforce a size cap, owner-only permission bits, the caller's ownership and a plain regular
 * file. Writing must create private folders and replace the record whole. secureDirectory must
 * refuse links and open folders without changing them, and command must pass arguments without a
 * shell and keep extra descriptors from the tool. removeTree and removeStaleTemporaries must
 * delete without following links. Refusals are told apart by exception type: MacUpdateError
 * carries a user message, PosixError an errno code.
 */
#include "UpdateFixtures.h"
#include "installer/MacUpdateError.h"
#include "installer/UpdateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pylora;
using namespace pylora::installer;

namespace {

// Exact message the tests expect from MacUpdateError whenever readRecord refuses a record for its
// size, mode, owner or file type.
const QString InvalidRecord = QStringLiteral("更新记录的权限或大小无效。");
// Message expected whenever a folder is a link, is not a folder, or is open to group or others.
const QString UnsafeFolder = QStringLiteral("更新目录的权限不安全。");

// Each test gets its own QTemporaryDir, deleted with the fixture, so file names such as "missing"
// can repeat across tests.
class UpdateFilesTest : public testing::Test {
protected:
    // Names containing slashes address subfolders, which the caller must create first.
    QString path(const QString &name) const { return m_dir.path() + QLatin1Char('/') + name; }

    // The file is written first and chmod comes after, so the requested mode is exact and not
    // narrowed by the umask; 0604 stays 0604 for the "other readable" case.
    QString makeFile(const QString &name, const QByteArray &bytes, mode_t mode = 0600) const
    {
        const QString file = path(name);
        QFile out(file);
        // EXPECT rather than ASSERT because ASSERT cannot be used in a function that returns a
        // value; a failed open is reported and the test goes on.
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        out.close();
        ::chmod(QFile::encodeName(file).constData(), mode);
        return file;
    }

    QTemporaryDir m_dir;
};

// Returns the thrown exception of type Error; an exception of another type propagates and fails
// the test. If nothing is thrown, it records a failure and then throws, so the caller never goes
// on with an invented value.
template <typename Error, typename Call>
Error caught(Call &&call)
{
    try {
        call();
    } catch (const Error &error) {
        return error;
    }
    ADD_FAILURE() << "no error of the expected type";
    // Needed because the function must return or throw; the uncaught runtime_error ends the
    // current test.
    throw std::runtime_error("unreachable");
}

// Permission bits of the path itself, including setuid, setgid and sticky; lstat does not follow a
// link, and if lstat fails the zeroed struct gives 0.
mode_t modeOf(const QString &path)
{
    struct stat status {};
    ::lstat(QFile::encodeName(path).constData(), &status);
    return status.st_mode & 07777;
}

} // namespace

// Accepted means readRecord returns every byte; the owner-read-only mode 0400 passes, while any
// group or other bit fails, as does one byte above MaximumRecordSize.
TEST_F(UpdateFilesTest, ReadAcceptsPrivateRecordsUpToTheCap)
{
    struct Case { const char *name; qint64 size; mode_t mode; bool accepted; };
    const Case cases[] = {
        {"exact cap", UpdateFiles::MaximumRecordSize, 0600, true},
        {"one over the cap", UpdateFiles::MaximumRecordSize + 1, 0600, false},
        {"empty", 0, 0600, true},
        {"read-only", 10, 0400, true},
        {"group readable", 10, 0640, false},
        {"other readable", 10, 0604, false},
    };
    for (const Case &c : cases) {
        // All cases share one test, so the trace tags each failure with its case name.
        SCOPED_TRACE(c.name);
        // The case name doubles as the file name, so every case reads its own file.
        const QString file = makeFile(QString::fromLatin1(c.name), QByteArray(c.size, 'x'), c.mode);
        if (c.accepted) {
            EXPECT_EQ(UpdateFiles::readRecord(file).size(), c.size);
        } else {
            const auto error = caught<MacUpdateError>([&] { UpdateFiles::readRecord(file); });
            EXPECT_EQ(error.message(), InvalidRecord);
            // A refused record must also be flagged as needing attention, not merely thrown.
            EXPECT_TRUE(error.needsAttention());
        }
    }
}

TEST_F(UpdateFilesTest, ReadRefusesWhatIsNotThePrivateFileItself)
{
    const QString target = makeFile(QStringLiteral("target"), "{}");

    const QString link = path(QStringLiteral("app-update.json"));
    // The link carries the record's real file name, so even that name gets no exception for links.
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
    // ELOOP is the POSIX error that open with O_NOFOLLOW gives when the last path component is a
    // symbolic link.
    EXPECT_EQ(caught<PosixError>([&] { UpdateFiles::readRecord(link); }).code(), ELOOP);

    // A missing file surfaces as a PosixError with ENOENT, not as the refused-record message.
    EXPECT_EQ(caught<PosixError>([&] { UpdateFiles::readRecord(path(QStringLiteral("missing"))); }).code(), ENOENT);

    // A FIFO must neither hang the open nor be read.
    const QString fifo = path(QStringLiteral("fifo"));
    // A blocking open for reading waits on a FIFO with no writer, so this test only finishes if
    // readRecord avoids that wait.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EQ(caught<MacUpdateError>([&] { UpdateFiles::readRecord(fifo); }).message(), InvalidRecord);

    // A directory is refused with the same message as a FIFO.
    EXPECT_EQ(caught<MacUpdateError>([&] { UpdateFiles::readRecord(m_dir.path()); }).message(), InvalidRecord);
}

// Only runs as root, since giving a file to another user needs that privilege.
TEST_F(UpdateFilesTest, ReadRefusesAnotherUsersRecord)
{
    const QString file = makeFile(QStringLiteral("foreign"), "{}");
    // geteuid() + 1 is simply some other user; a group of -1 leaves the group unchanged.
    if (::chown(QFile::encodeName(file).constData(), ::geteuid() + 1, gid_t(-1)) != 0)
        GTEST_SKIP() << "giving a file away needs root";
    EXPECT_EQ(caught<MacUpdateError>([&] { UpdateFiles::readRecord(file); }).message(), InvalidRecord);
}

// None of a, a/b and state exist yet; all three must come out 0700, the record 0600 with the
// second content only.
TEST_F(UpdateFilesTest, WriteCreatesPrivateFoldersAndReplacesAtomically)
{
    const QString folder = path(QStringLiteral("a/b/state"));
    const QString record = folder + QStringLiteral("/app-update.json");
    UpdateFiles::writeRecord(record, "first");
    UpdateFiles::writeRecord(record, "second");

    EXPECT_EQ(UpdateFiles::readRecord(record), "second");
    EXPECT_EQ(modeOf(record), 0600u);
    for (const QString &made : {path(QStringLiteral("a")), path(QStringLiteral("a/b")), folder})
        EXPECT_EQ(modeOf(made), 0700u) << made.toStdString();
    // Hidden entries are listed too, so a leftover dot-named temporary beside the record would
    // fail the check.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{QStringLiteral("app-update.json")});
}

// A 0755 folder must be refused before any file appears in it, and its mode must not be tightened.
TEST_F(UpdateFilesTest, WriteRefusesAnOpenFolderAndWritesNothing)
{
    const QString folder = path(QStringLiteral("open"));
    ASSERT_TRUE(QDir().mkdir(folder));
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    const auto error = caught<MacUpdateError>([&] { UpdateFiles::writeRecord(folder + QStringLiteral("/r.json"), "x"); });
    EXPECT_EQ(error.message(), UnsafeFolder);
    EXPECT_TRUE(QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    EXPECT_EQ(modeOf(folder), 0755u);
}

// Renaming a file over a non-empty folder fails, so the write must report EIO, remove its
// temporary and leave that folder and its contents untouched.
TEST_F(UpdateFilesTest, FailedRenameKeepsTheOldRecordAndLeavesNoTemporary)
{
    const QString folder = path(QStringLiteral("state"));
    UpdateFiles::secureDirectory(folder);
    // A non-empty folder in the target's place makes the rename fail.
    const QString target = folder + QStringLiteral("/app-update.json");
    ASSERT_TRUE(QDir().mkpath(target + QStringLiteral("/keep")));
    EXPECT_EQ(caught<PosixError>([&] { UpdateFiles::writeRecord(target, "new"); }).code(), EIO);
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{QStringLiteral("app-update.json")});
    EXPECT_TRUE(QFileInfo(target + QStringLiteral("/keep")).isDir());
}

// secureDirectory creates a missing folder as 0700 and accepts it again unchanged; a link to it or
// a plain file is refused with the unsafe-folder message.
TEST_F(UpdateFilesTest, SecureDirectoryRefusesLinksAndNeverRepairs)
{
    const QString real = path(QStringLiteral("real"));
    UpdateFiles::secureDirectory(real);
    EXPECT_EQ(modeOf(real), 0700u);
    UpdateFiles::secureDirectory(real); // an existing private folder is fine

    const QString link = path(QStringLiteral("link"));
    ASSERT_EQ(::symlink(QFile::encodeName(real).constData(), QFile::encodeName(link).constData()), 0);
    EXPECT_EQ(caught<MacUpdateError>([&] { UpdateFiles::secureDirectory(link); }).message(), UnsafeFolder);

    const QString file = makeFile(QStringLiteral("file"), "x");
    EXPECT_EQ(caught<MacUpdateError>([&] { UpdateFiles::secureDirectory(file); }).message(), UnsafeFolder);

    // A path below a plain file fails in the system call itself, so it comes back as a PosixError
    // with ENOTDIR.
    EXPECT_EQ(caught<PosixError>([&] { UpdateFiles::secureDirectory(file + QStringLiteral("/below")); }).code(), ENOTDIR);
}

TEST_F(UpdateFilesTest, CommandReturnsOutputOrNamesTheToolAndStatus)
{
    // "a b" stays one argument and "$HOME" is not expanded, so echo prints both literally, joined
    // by one space.
    EXPECT_EQ(UpdateFiles::command(QStringLiteral("/bin/echo"), {QStringLiteral("a b"), QStringLiteral("$HOME")}), "a b $HOME\n");

    // The script prints to stderr and exits 2; the expected message holds only the tool's base
    // name and the status 2, not the stderr text.
    const QString tool = makeFile(QStringLiteral("ditto"), "#!/bin/sh\necho noise >&2\nexit 2\n", 0700);
    const auto error = caught<MacUpdateError>([&] { UpdateFiles::command(tool, {}); });
    EXPECT_EQ(error.message(), QStringLiteral("ditto 校验失败（2）。"));

    EXPECT_EQ(caught<PosixError>([&] { UpdateFiles::command(path(QStringLiteral("none")), {}); }).code(), ENOENT);

    // A descriptor this process left open across exec does not reach the tool.
    const int leaked = ::open("/dev/null", O_RDONLY);
    // The descriptor must be above the three standard ones, or the check below could not tell it
    // apart.
    ASSERT_GT(leaked, STDERR_FILENO);
    // $$ is the shell's own pid, so ls prints the descriptors the shell holds; ls's own directory
    // handle is not in that list.
    const QByteArray open = UpdateFiles::command(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("ls /proc/$$/fd")});
    ::close(leaked);
    // Splitting the output on '\n' leaves an empty last element after the final newline.
    EXPECT_EQ(open.split('\n'), (QList<QByteArray>{"0", "1", "2", ""}));
}

// The tree holds a 0500 folder and a link to an outside folder; removeTree must delete the whole
// tree while the link's target and its file survive.
TEST_F(UpdateFilesTest, RemoveTreeNeverFollowsLinks)
{
    const QString outside = path(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(outside));
    makeFile(QStringLiteral("outside/keep"), "x");

    const QString tree = path(QStringLiteral("tree"));
    ASSERT_TRUE(QDir().mkpath(tree + QStringLiteral("/locked/deep")));
    makeFile(QStringLiteral("tree/locked/deep/f"), "x");
    ::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(tree + QStringLiteral("/link")).constData());
    ::chmod(QFile::encodeName(tree + QStringLiteral("/locked")).constData(), 0500);

    UpdateFiles::removeTree(tree);
    EXPECT_FALSE(QFileInfo::exists(tree));
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/keep")));

    // A link given directly is removed itself.
    const QString link = path(QStringLiteral("direct"));
    ::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(link).constData());
    UpdateFiles::removeTree(link);
    // isSymLink looks at the link itself, so false means the link is gone rather than merely
    // dangling.
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/keep")));

    // No assertion: a missing path must simply not throw.
    UpdateFiles::removeTree(path(QStringLiteral("missing")));
}

// Only entries named ".update-" plus a UUID, in upper or lower case, count as stale. Those files
// and the link with such a name must go. Other prefixes, a suffix after the UUID, the link's
// target and a UUID-named folder with contents must stay.
TEST_F(UpdateFilesTest, StaleTemporariesAreOnlyTheKilledWritesOwnFiles)
{
    const QString uuid = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    const QStringList stale{makeFile(QStringLiteral(".update-") + uuid, "{"),
                            makeFile(QStringLiteral(".update-") + uuid.toLower(), "{")};
    const QString outside = makeFile(QStringLiteral("outside"), "keep");
    // The link's name matches the pattern; the link itself is removed while its target, listed in
    // kept, remains.
    const QString link = path(QStringLiteral(".update-0F8FAD5B-D9CB-469F-A165-70867728950E"));
    ASSERT_TRUE(QFile::link(outside, link));
    const QStringList kept{makeFile(QStringLiteral("app-update.json"), "{}"), makeFile(QStringLiteral(".update-notes"), "x"),
                           makeFile(QStringLiteral(".gateway-process-") + uuid, "{"), makeFile(QStringLiteral("x.update-") + uuid, "{"),
                           makeFile(QStringLiteral(".update-") + uuid + QStringLiteral("-old"), "{"), outside};
    // A directory matching the pattern is kept together with what lies inside it.
    const QString folder = path(QStringLiteral(".update-7C9E6679-7425-40DE-944B-E07FC1F90AE7"));
    QDir().mkpath(folder + QStringLiteral("/inner"));

    UpdateFiles::removeStaleTemporaries(m_dir.path());
    for (const QString &file : stale)
        EXPECT_FALSE(QFileInfo::exists(file)) << file.toStdString();
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    for (const QString &file : kept)
        EXPECT_TRUE(QFileInfo::exists(file)) << file.toStdString();
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/inner")));

    // A missing folder must not be an error.
    EXPECT_NO_THROW(UpdateFiles::removeStaleTemporaries(path(QStringLiteral("missing"))));
}
