#include "common/Preferences.h"
#include "common/Json.h"
#include "common/PrivateFiles.h"
#include "common/UnreadableFiles.h"

#include "FifoWatchdog.h"
#include "LogCapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <linux/fs.h>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <utility>

using pylora::Preferences;
using pylora::test::LogCapture;

TEST(Preferences, ValuesKeepTheirTypesAcrossARoundTrip)
{
    const QString path = Preferences::defaultFilePath(QStringLiteral("works.vandrelle.pylora.macos"));
    EXPECT_TRUE(path.startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")));
    {
        Preferences prefs(path);
        EXPECT_FALSE(prefs.contains("darkMode"));
        EXPECT_TRUE(prefs.setValue("darkMode", true));
        EXPECT_TRUE(prefs.setValue("gateway.recoveryAttempts", 2));
        EXPECT_TRUE(prefs.setValue("pairingEndpoint", QStringLiteral("192.168.1.2")));
        EXPECT_TRUE(prefs.setValue("gone", 1));
        EXPECT_TRUE(prefs.remove("gone"));
    }
    Preferences reread(path);
    EXPECT_EQ(reread.boolValue("darkMode"), std::optional(true));
    EXPECT_FALSE(reread.integerValue("darkMode").has_value()); // a Bool stays a Bool
    EXPECT_EQ(reread.integerValue("gateway.recoveryAttempts"), std::optional<qint64>(2));
    EXPECT_EQ(reread.stringValue("pairingEndpoint"), std::optional(QStringLiteral("192.168.1.2")));
    EXPECT_FALSE(reread.contains("gone"));
    EXPECT_EQ(QFileInfo(path).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
}

TEST(Preferences, AnotherWritersChangesAreSeenAndChangesAreSignalled)
{
    const QString path = QDir::homePath() + "/prefs.json";
    Preferences a(path), b(path);
    int changes = 0;
    QObject::connect(&a, &Preferences::valueChanged, [&](const QString &key) { changes += key == "k"; });
    a.setValue("k", 1);
    a.setValue("k", 1); // unchanged: no signal
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(b.integerValue("k"), std::optional<qint64>(1));
    b.setValue("k", QStringLiteral("longer text"));
    EXPECT_EQ(a.stringValue("k"), std::optional(QStringLiteral("longer text")));
}

TEST(Preferences, ACorruptFileReadsAsEmpty)
{
    const QString path = QDir::homePath() + "/prefs.json";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{not json");
    file.close();
    Preferences prefs(path);
    EXPECT_FALSE(prefs.contains("k"));
    EXPECT_TRUE(prefs.setValue("k", false));
    EXPECT_EQ(Preferences(path).boolValue("k"), std::optional(false));
}

// A file that cannot be read is set aside, bytes and all, under a name that says so, before the
// preferences start afresh: the choices in it (the wanted Gateway above all) can be recovered.
TEST(Preferences, AnUnreadableFileIsSetAsideBeforeStartingAfresh)
{
    const struct {
        const char *name;
        QByteArray bytes;
        bool fifo;
    } cases[] = {
        {"cut short", R"({"gateway.desiredRunning": true, "darkMo)", false},
        {"empty", "", false},
        {"not an object", "[true]", false},
        {"a FIFO", {}, true},
    };
    for (const auto &c : cases) {
        const QDir folder(QDir::homePath() + QLatin1Char('/') + QLatin1String(c.name));
        QDir().mkpath(folder.path());
        const QString path = folder.filePath(QStringLiteral("prefs.json"));
        if (c.fifo) {
            ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.bytes);
        }

        const LogCapture log("pylora.preferences", LogCapture::Output::Quiet);
        std::optional<Preferences> prefs;
        EXPECT_FALSE(pylora::test::blockedOnFifo(path, [&] { prefs.emplace(path); })) << c.name << ": the start hung";
        EXPECT_FALSE(prefs->contains("gateway.desiredRunning")) << c.name;
        EXPECT_TRUE(prefs->setValue("darkMode", true)) << c.name;

        const QStringList aside = folder.entryList({QStringLiteral("prefs.json.*")}, QDir::AllEntries | QDir::System | QDir::Hidden);
        EXPECT_EQ(aside.size(), 1) << c.name << ": " << aside.join(u' ').toStdString();
        if (aside.size() != 1)
            continue;
        EXPECT_TRUE(QRegularExpression(QStringLiteral("\\Aprefs\\.json\\.unreadable-\\d{8}T\\d{6}Z\\z")).match(aside[0]).hasMatch())
            << aside[0].toStdString();
        const QString asidePath = folder.filePath(aside[0]);
        struct stat status {};
        ASSERT_EQ(::lstat(QFile::encodeName(asidePath).constData(), &status), 0);
        if (c.fifo) {
            EXPECT_TRUE(S_ISFIFO(status.st_mode));
        } else {
            QFile kept(asidePath);
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            EXPECT_EQ(kept.readAll(), c.bytes) << c.name;
        }
        EXPECT_TRUE(log.text().contains(asidePath)) << log.text().toStdString();
        // The fresh file is a file of its own beside the one set aside.
        EXPECT_TRUE(QFileInfo(path).isFile()) << c.name;
        EXPECT_EQ(Preferences(path).boolValue("darkMode"), std::optional(true)) << c.name;
    }
}

TEST(Preferences, ASecondUnreadableFileDoesNotReplaceTheFirstSetAside)
{
    const QString path = QDir::homePath() + QStringLiteral("/prefs.json");
    const QByteArray versions[] = {R"({"gateway.desiredRunning": tr)", R"({"gateway.desiredRunning": false, "pairingEnd)"};
    const LogCapture log("pylora.preferences", LogCapture::Output::Quiet);
    for (const QByteArray &bytes : versions) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        EXPECT_FALSE(Preferences(path).contains("gateway.desiredRunning"));
    }
    QStringList kept;
    const QDir folder(QDir::homePath());
    for (const QString &name : folder.entryList({QStringLiteral("prefs.json.unreadable-*")}, QDir::Files)) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        kept.append(QString::fromUtf8(file.readAll()));
    }
    QStringList written{QString::fromUtf8(versions[0]), QString::fromUtf8(versions[1])};
    kept.sort();
    written.sort();
    EXPECT_EQ(kept.join(u'\n').toStdString(), written.join(u'\n').toStdString());
}

namespace {

using pylora::UniqueFd;
namespace UnreadableFiles = pylora::UnreadableFiles;

std::string bytesIn(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

std::string entries(const QDir &folder)
{
    return folder.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot).join(u' ').toStdString();
}

bool someFileHolds(const QDir &folder, const QByteArray &bytes)
{
    const QStringList names = folder.entryList(QDir::Files | QDir::Hidden);
    return std::any_of(names.begin(), names.end(),
                       [&](const QString &name) { return bytesIn(folder.filePath(name)) == bytes.toStdString(); });
}

// A folder that takes no new name while this lives. Permission bits do not stop root; the
// immutable flag does, where root may set it (CAP_LINUX_IMMUTABLE) and the filesystem has it.
class UnwritableFolder {
public:
    explicit UnwritableFolder(const QString &path) : m_path(QFile::encodeName(path))
    {
        ::chmod(m_path.constData(), 0500);
        m_holds = ::geteuid() != 0 || (m_immutable = setImmutable(true));
    }
    ~UnwritableFolder() { release(); }
    UnwritableFolder(const UnwritableFolder &) = delete;
    UnwritableFolder &operator=(const UnwritableFolder &) = delete;

    bool holds() const { return m_holds; }
    void release()
    {
        if (m_immutable)
            m_immutable = !setImmutable(false);
        ::chmod(m_path.constData(), 0700);
    }

private:
    bool setImmutable(bool on) const
    {
        const UniqueFd fd(::open(m_path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        int flags = 0;
        if (!fd || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0)
            return false;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        return ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0;
    }

    QByteArray m_path;
    bool m_holds = false;
    bool m_immutable = false;
};

// Another process holding a write lease on a file until released: anyone else's open fails
// with EAGAIN when non-blocking, and waits when not.
class WriteLease {
public:
    explicit WriteLease(const QString &path)
    {
        const QByteArray name = QFile::encodeName(path);
        int ready[2], release[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        if (::pipe2(release, O_CLOEXEC) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        m_child = ::fork();
        if (m_child == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            ::signal(SIGIO, SIG_IGN); // the notice that someone wants the file: the lease stays
            const int fd = ::open(name.constData(), O_RDONLY);
            const char held = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
            if (::write(ready[1], &held, 1) == 1) {
                char end;
                while (::read(release[0], &end, 1) < 0 && errno == EINTR) {
                }
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        m_release = release[1];
        char held = 0;
        m_held = m_child > 0 && ::read(ready[0], &held, 1) == 1 && held;
        ::close(ready[0]);
    }
    ~WriteLease() { release(); }
    WriteLease(const WriteLease &) = delete;
    WriteLease &operator=(const WriteLease &) = delete;

    bool held() const { return m_held; }
    void release()
    {
        if (m_release >= 0)
            ::close(std::exchange(m_release, -1));
        if (m_child > 0)
            ::waitpid(std::exchange(m_child, -1), nullptr, 0);
    }

private:
    pid_t m_child = -1;
    int m_release = -1;
    bool m_held = false;
};

struct Scene {
    QDir folder;
    QString path;
    QByteArray bytes;
    const LogCapture &log;
};

struct UnreadableRow {
    const char *name;
    QByteArray bytes;
    QString fileName;
    void (*steps)(const Scene &);
};

void PrintTo(const UnreadableRow &row, std::ostream *out)
{
    *out << row.name;
}

const QByteArray cutShort = R"({"gateway.desiredRunning": true, "darkMo)";
const char *const noUnwritableFolder = "root cannot be kept from writing a folder here: the immutable flag needs CAP_LINUX_IMMUTABLE";

void expectRefused(const Scene &s, Preferences &prefs)
{
    const size_t logged = s.log.entries().size();
    EXPECT_FALSE(prefs.setValue("darkMode", true));
    EXPECT_GT(s.log.entries().size(), logged) << "a refused write is logged";
    EXPECT_EQ(prefs.boolValue("darkMode"), std::optional(true)) << "the value lives in memory";
}

// The move fails (a read-only remount, say) and then works again: until it does the file is not
// written over, and the value refused waits in memory for the next write.
void folderNotWritableThenWritable(const Scene &s, const char *key, const QJsonValue &value)
{
    UnwritableFolder unwritable(s.folder.path());
    if (!unwritable.holds())
        GTEST_SKIP() << noUnwritableFolder;
    Preferences prefs(s.path);
    expectRefused(s, prefs);
    EXPECT_EQ(bytesIn(s.path), s.bytes.toStdString());
    unwritable.release();

    EXPECT_TRUE(prefs.setValue(key, value));
    const Preferences reread(s.path);
    EXPECT_EQ(reread.boolValue("darkMode"), std::optional(true));
    EXPECT_EQ(reread.value(key), std::optional(value));
}

const UnreadableRow unreadableRows[] = {
    {"FolderNotWritableThenTheSameValueAgain", cutShort, QStringLiteral("prefs.json"),
     [](const Scene &s) { folderNotWritableThenWritable(s, "darkMode", true); }},
    {"FolderNotWritableThenAnotherValue", cutShort, QStringLiteral("prefs.json"),
     [](const Scene &s) { folderNotWritableThenWritable(s, "gateway.desiredRunning", false); }},
    // No aside name fits the filesystem: a move that fails for root too.
    {"AsideNameTooLong", cutShort, QString(226, u'p') + QStringLiteral(".json"),
     [](const Scene &s) {
         Preferences prefs(s.path);
         expectRefused(s, prefs);
         EXPECT_EQ(bytesIn(s.path), s.bytes.toStdString());
     }},
    // Two copies read the same file. The second could not move it, and moves after the first
    // set it aside and wrote a fresh file. That file has the corrupt one's size and time, as on
    // a filesystem with coarse times, so that only its identity tells them apart.
    {"TwoCopies",
     [] {
         QByteArray bytes = pylora::json::jsonText(QJsonDocument(QJsonObject{{QStringLiteral("darkMode"), true}}), QJsonDocument::Indented);
         bytes[bytes.lastIndexOf('}')] = ' ';
         return bytes;
     }(),
     QStringLiteral("prefs.json"),
     [](const Scene &s) {
         QStringList earlier;
         const QDateTime now = QDateTime::currentDateTimeUtc();
         for (int second = 0; second < 3; ++second) {
             earlier.append(s.path + QStringLiteral(".unreadable-") + now.addSecs(second).toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")));
             writeBytes(earlier.last(), "set aside earlier");
         }
         struct stat corrupt {};
         ASSERT_EQ(::stat(QFile::encodeName(s.path).constData(), &corrupt), 0);

         std::optional<Preferences> second;
         {
             UnwritableFolder unwritable(s.folder.path());
             if (!unwritable.holds())
                 GTEST_SKIP() << noUnwritableFolder;
             second.emplace(s.path);
         }
         Preferences first(s.path);
         EXPECT_TRUE(first.setValue("darkMode", true));
         ASSERT_EQ(QFileInfo(s.path).size(), s.bytes.size());
         const timespec times[2] = {corrupt.st_atim, corrupt.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(s.path).constData(), times, 0), 0);

         EXPECT_TRUE(second->setValue("pairingEndpoint", QStringLiteral("192.168.1.2")));
         const Preferences reread(s.path);
         EXPECT_EQ(reread.boolValue("darkMode"), std::optional(true)) << "the first copy's file is gone";
         EXPECT_EQ(reread.stringValue("pairingEndpoint"), std::optional(QStringLiteral("192.168.1.2")));
         for (const QString &name : earlier)
             EXPECT_EQ(bytesIn(name), "set aside earlier") << name.toStdString();
         EXPECT_EQ(s.folder.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot).size(), earlier.size() + 2)
             << entries(s.folder);
     }},
    // A valid file under another process's write lease reads as EAGAIN: it stays, and no write
    // replaces it unread. (What is set meanwhile is saved over it once read: below.)
    {"ValidFileUnderAWriteLease", R"({"gateway.desiredRunning": false})", QStringLiteral("prefs.json"),
     [](const Scene &s) {
         struct stat leased {}, after {};
         ASSERT_EQ(::stat(QFile::encodeName(s.path).constData(), &leased), 0);
         WriteLease lease(s.path);
         if (!lease.held())
             GTEST_SKIP() << "no write lease could be taken here (fs.leases-enable?)";
         Preferences prefs(s.path);
         expectRefused(s, prefs);
         // Reading the bytes would wait for the lease: the file is known by its identity.
         ASSERT_EQ(::stat(QFile::encodeName(s.path).constData(), &after), 0);
         EXPECT_TRUE(after.st_ino == leased.st_ino && after.st_size == leased.st_size) << "the file was replaced";
         EXPECT_EQ(entries(s.folder), "prefs.json");
         lease.release();

         EXPECT_EQ(bytesIn(s.path), s.bytes.toStdString());
         EXPECT_EQ(Preferences(s.path).boolValue("gateway.desiredRunning"), std::optional(false));
     }},
};

class PreferencesUnreadableFile : public testing::TestWithParam<UnreadableRow> {};

} // namespace

// Whatever happens to a file that cannot be read, or cannot be read yet, its bytes stay in its
// folder.
TEST_P(PreferencesUnreadableFile, IsKeptByteForByte)
{
    const UnreadableRow &row = GetParam();
    const QDir folder(QDir::homePath() + QStringLiteral("/prefs"));
    ASSERT_TRUE(QDir().mkpath(folder.path()));
    const QString path = folder.filePath(row.fileName);
    writeBytes(path, row.bytes);

    const LogCapture log("pylora.preferences", LogCapture::Output::Quiet);
    row.steps({folder, path, row.bytes, log});
    if (IsSkipped())
        return;
    EXPECT_TRUE(someFileHolds(folder, row.bytes)) << entries(folder) << "\n" << log.text().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Paths, PreferencesUnreadableFile, testing::ValuesIn(unreadableRows),
                         [](const testing::TestParamInfo<UnreadableRow> &info) { return std::string(info.param.name); });

namespace {

// What becomes of the file between the end of the lease and this copy's next read.
struct MeanwhileRow {
    const char *name;
    void (*meanwhile)(const QString &path);
    QJsonObject expected; // the file, and this copy's values, after that read
};

const MeanwhileRow meanwhileRows[] = {
    {"NothingElse", [](const QString &) {}, QJsonObject{{"gateway.desiredRunning", false}, {"c", 3}}},
    {"FileDeleted", [](const QString &path) { ASSERT_TRUE(QFile::remove(path)); }, QJsonObject{{"c", 3}}},
    {"AnotherCopyWroteAnotherKey", [](const QString &path) { EXPECT_TRUE(Preferences(path).setValue("darkMode", true)); },
     QJsonObject{{"gateway.desiredRunning", false}, {"darkMode", true}, {"c", 3}}},
};

std::string savedObject(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "(no file)";
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    return document.isObject() ? QJsonDocument(document.object()).toJson(QJsonDocument::Compact).toStdString() : "(not an object)";
}

void PrintTo(const MeanwhileRow &row, std::ostream *out)
{
    *out << row.name;
}

class PreferencesChangedWhileUnread : public testing::TestWithParam<std::tuple<bool, MeanwhileRow>> {};

} // namespace

// What the user set or removed while the file could not be read goes over the file's values (or
// over nothing, the file gone) once it reads again, and is saved then. Another copy's writes to
// other keys stay.
TEST_P(PreferencesChangedWhileUnread, AreAppliedAndSavedOnceTheFileReads)
{
    const auto &[readBefore, row] = GetParam();
    const QString path = QDir::homePath() + QStringLiteral("/prefs.json");
    const QByteArray leased = R"({"gateway.desiredRunning": false, "pairingEndpoint": "192.168.1.2"})";
    const LogCapture log("pylora.preferences", LogCapture::Output::Quiet);
    std::optional<Preferences> prefs;
    if (readBefore) {
        writeBytes(path, R"({"gateway.desiredRunning": true})");
        prefs.emplace(path);
        EXPECT_EQ(prefs->boolValue("gateway.desiredRunning"), std::optional(true));
    }
    writeBytes(path, leased); // another copy's write, which this copy next reads under the lease
    {
        WriteLease lease(path);
        if (!lease.held())
            GTEST_SKIP() << "no write lease could be taken here (fs.leases-enable?)";
        if (!prefs)
            prefs.emplace(path);
        EXPECT_FALSE(prefs->setValue("c", 3));
        EXPECT_FALSE(prefs->remove("pairingEndpoint"));
        EXPECT_EQ(prefs->integerValue("c"), std::optional<qint64>(3));
        EXPECT_FALSE(prefs->contains("pairingEndpoint"));
    }
    row.meanwhile(path);

    EXPECT_EQ(prefs->integerValue("c"), std::optional<qint64>(3));
    EXPECT_FALSE(prefs->contains("pairingEndpoint"));
    const auto compact = [](const QJsonObject &values) { return QJsonDocument(values).toJson(QJsonDocument::Compact).toStdString(); };
    // Saved by that read alone: no later write of this copy's is needed.
    EXPECT_EQ(savedObject(path), compact(row.expected));
    QJsonObject inMemory;
    for (const char *key : {"gateway.desiredRunning", "pairingEndpoint", "darkMode", "c"}) {
        if (const auto value = prefs->value(key))
            inMemory.insert(key, *value);
    }
    EXPECT_EQ(compact(inMemory), compact(row.expected));
    const Preferences reread(path);
    EXPECT_EQ(reread.integerValue("c"), std::optional<qint64>(3));
    EXPECT_FALSE(reread.contains("pairingEndpoint"));
}

INSTANTIATE_TEST_SUITE_P(Leases, PreferencesChangedWhileUnread, testing::Combine(testing::Bool(), testing::ValuesIn(meanwhileRows)),
                         [](const testing::TestParamInfo<std::tuple<bool, MeanwhileRow>> &info) {
                             return std::string(std::get<0>(info.param) ? "ReadBefore" : "FirstReadUnderTheLease") +
                                    std::get<1>(info.param).name;
                         });

namespace {

// Whether the process `pid` has a descriptor open on the file `file` names.
bool holdsOpen(pid_t pid, const struct stat &file)
{
    const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(pid));
    const QStringList names = descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    return std::any_of(names.begin(), names.end(), [&](const QString &name) {
        struct stat status {};
        return ::stat(QFile::encodeName(descriptors.filePath(name)).constData(), &status) == 0 && status.st_dev == file.st_dev &&
               status.st_ino == file.st_ino;
    });
}

// Ends a child that a failed assertion left stopped.
struct ChildGuard {
    pid_t pid = -1;
    ~ChildGuard()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

} // namespace

// The file read is held open until it is set aside. Deleted meanwhile, its inode cannot go to
// the fresh file another copy saves in its place, and that file stays where it is.
TEST(PreferencesUnreadableFiles, AFreshFileInPlaceOfTheFileReadIsNotSetAside)
{
#ifndef PYLORA_TEST_HOOKS
    GTEST_SKIP() << "stop points exist only in the test build";
#endif
    const struct {
        const char *name;
        bool fifo; // refused by the open itself
    } cases[] = {{"cut short", false}, {"a FIFO", true}};
    for (const auto &c : cases) {
        const QDir folder(QDir::homePath() + QLatin1Char('/') + QLatin1String(c.name));
        ASSERT_TRUE(QDir().mkpath(folder.path()));
        const QString path = folder.filePath(QStringLiteral("prefs.json"));
        if (c.fifo)
            ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else
            writeBytes(path, cutShort);
        struct stat read {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &read), 0);

        const LogCapture log("pylora.preferences", LogCapture::Output::Quiet);
        qputenv("PYLORA_TEST_STOP_AT", "before-set-aside");
        qputenv("PYLORA_TEST_STOP_REPORT", QFile::encodeName(QDir::homePath() + QStringLiteral("/stops")));
        ChildGuard child{::fork()};
        if (child.pid == 0) {
            { const Preferences prefs(path); }
            ::_exit(0);
        }
        qunsetenv("PYLORA_TEST_STOP_AT");
        qunsetenv("PYLORA_TEST_STOP_REPORT");
        ASSERT_GT(child.pid, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child.pid, &status, WUNTRACED), child.pid);
        ASSERT_TRUE(WIFSTOPPED(status)) << c.name << ": the copy did not stop before setting the file aside";

        EXPECT_TRUE(holdsOpen(child.pid, read)) << c.name << ": the file read is not held open until it is set aside";
        ASSERT_TRUE(QFile::remove(path));
        EXPECT_TRUE(Preferences(path).setValue("darkMode", true));
        struct stat fresh {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &fresh), 0);
        const bool sameInode = fresh.st_dev == read.st_dev && fresh.st_ino == read.st_ino;

        ::kill(child.pid, SIGCONT);
        ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
        child.pid = -1;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name;
        EXPECT_EQ(entries(folder), "prefs.json") << c.name << (sameInode ? ": the fresh file took the inode of the file read" : "");
        EXPECT_EQ(Preferences(path).boolValue("darkMode"), std::optional(true)) << c.name;
    }
}

TEST(PreferencesUnreadableFiles, OnlyWhatTheFileSaysSetsItAside)
{
    using pylora::PosixError;
    using pylora::json::DecodingError;
    using pylora::PrivateFiles::UnsafeFileError;
    const struct {
        const char *name;
        std::shared_ptr<const std::exception> error;
        bool unreadable;
    } cases[] = {
        {"does not parse", std::make_shared<DecodingError>(DecodingError::Kind::Corrupted, QString()), true},
        {"not an object", std::make_shared<DecodingError>(DecodingError::Kind::WrongType, QString()), true},
        {"not a regular file", std::make_shared<UnsafeFileError>(UnsafeFileError::Reason::NotRegular), true},
        {"too large", std::make_shared<UnsafeFileError>(UnsafeFileError::Reason::TooLarge), true},
        {"EACCES", std::make_shared<PosixError>(EACCES), true},
        {"EAGAIN", std::make_shared<PosixError>(EAGAIN), false},
        {"EINTR", std::make_shared<PosixError>(EINTR), false},
        {"EIO", std::make_shared<PosixError>(EIO), false},
        {"ESTALE", std::make_shared<PosixError>(ESTALE), false},
        {"ENOENT", std::make_shared<PosixError>(ENOENT), false},
        {"EMFILE", std::make_shared<PosixError>(EMFILE), false},
        {"out of memory", std::make_shared<std::bad_alloc>(), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(UnreadableFiles::saysTheFileIsUnreadable(*c.error), c.unreadable) << c.name;
}

// A move never replaces a file, and moves only the file that was read: another copy's file in
// its place stays there. Link is the way on a filesystem that cannot rename without replacing.
TEST(PreferencesUnreadableFiles, ASetAsideNeverReplacesAndMovesOnlyTheFileRead)
{
    using Outcome = UnreadableFiles::SetAside::Outcome;
    enum class Place { AtThePath, BehindALink, ReplacedSinceTheRead };
    const struct {
        const char *name;
        Place place;
    } places[] = {
        {"at the path", Place::AtThePath},
        {"behind a link", Place::BehindALink},
        {"replaced since the read", Place::ReplacedSinceTheRead},
    };
    const struct {
        const char *name;
        UnreadableFiles::Method method;
    } methods[] = {{"rename", UnreadableFiles::Method::Rename}, {"link", UnreadableFiles::Method::Link}};
    const QString stamp = QStringLiteral("20240102T030405Z");
    const QByteArray fresh = R"({"darkMode": true})";
    int number = 0;
    for (const auto &m : methods) {
        for (const auto &p : places) {
            const std::string name = std::string(m.name) + ", " + p.name;
            const QDir folder(QDir::homePath() + QStringLiteral("/case-") + QString::number(++number));
            ASSERT_TRUE(QDir().mkpath(folder.path()));
            const QString path = folder.filePath(QStringLiteral("prefs.json"));
            const QString taken = path + QStringLiteral(".unreadable-") + stamp;
            if (p.place == Place::BehindALink) {
                const QString elsewhere = QDir::homePath() + QStringLiteral("/elsewhere-") + QString::number(number);
                writeBytes(elsewhere, cutShort);
                ASSERT_TRUE(QFile::link(elsewhere, path));
            } else {
                writeBytes(path, cutShort);
            }
            struct stat read {};
            ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &read), 0);
            if (p.place == Place::ReplacedSinceTheRead) {
                // Another copy set the file aside and wrote a fresh one.
                ASSERT_TRUE(QFile::rename(path, taken));
                writeBytes(path, fresh);
            } else {
                writeBytes(taken, "set aside earlier");
            }

            const UnreadableFiles::SetAside moved = UnreadableFiles::setAside(path, read, stamp, m.method);

            EXPECT_EQ(folder.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2)
                << name << ": " << entries(folder);
            if (p.place == Place::ReplacedSinceTheRead) {
                EXPECT_EQ(moved.outcome, Outcome::NotTheFileRead) << name;
                EXPECT_EQ(moved.aside.toStdString(), "") << name;
                EXPECT_EQ(bytesIn(path), fresh.toStdString()) << name;
                EXPECT_EQ(bytesIn(taken), cutShort.toStdString()) << name;
            } else {
                EXPECT_EQ(moved.outcome, Outcome::Moved) << name;
                EXPECT_EQ(moved.aside, taken + QStringLiteral("-2")) << name;
                EXPECT_EQ(bytesIn(taken), "set aside earlier") << name;
                EXPECT_EQ(bytesIn(moved.aside), cutShort.toStdString()) << name;
                EXPECT_EQ(QFileInfo(moved.aside).isSymLink(), p.place == Place::BehindALink) << name;
            }
        }
    }
}
