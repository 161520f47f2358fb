/*
 * Tests the checks an update passes before it may replace the app. The downloaded package must be
 * a regular file of exactly the announced size, not writable by group or others, with a valid
 * signature. The app bundle must have the expected identifier, build and keys and match its signed
 * manifest. The package must unpack into a private mount folder and be copied to candidate.app
 * without any entry reaching outside. The fixture gives each test a temporary folder and one set
 * of signing keys, and each case builds its own bundle or package under a distinct name so one
 * case's damage cannot affect the next. outcome turns every result into a string, so the case
 * tables compare expected messages directly.
 */
#include "UpdateFixtures.h"

#include "installer/CodeManifest.h"
#include "installer/FileAccess.h"
#include "installer/MacUpdateError.h"
#include "installer/PackageArchive.h"
#include "installer/UpdateFiles.h"
#include "installer/UpdateVerification.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

using namespace pylora;
using namespace pylora::installer;
using test::TarEntry;

namespace {

// Expected messages, compared exactly with MacUpdateError::message(); in the case tables an empty
// QString means success.
const QString Unreadable = QStringLiteral("更新包不可读。");
const QString SizeOrPermission = QStringLiteral("更新包大小或权限不符。");
const QString BadSignature = QStringLiteral("更新包签名无效，原服务保持运行。");
const QString Identity = QStringLiteral("更新 App 的身份或版本不匹配。");
const QString Content = QStringLiteral("Developer ID 或 App 内容校验失败。");
const QString InvalidBuildId = QStringLiteral("Gateway 构建身份无效。");

QByteArray encoded(const QString &path) { return QFile::encodeName(path); }

// The message of a MacUpdateError, "errno N" for a PosixError, empty on success.
QString outcome(const std::function<void()> &call)
{
    try {
        call();
        return {};
    } catch (const MacUpdateError &error) {
        // Every MacUpdateError raised in these tests must also ask for attention. Any other
        // exception type escapes and fails the test.
        EXPECT_TRUE(error.needsAttention());
        return error.message();
    } catch (const PosixError &error) {
        return QStringLiteral("errno ") + QString::number(error.code());
    }
}

class UpdateVerificationTest : public testing::Test {
public:
    // Builds paths under the canonical form of the temporary folder, so they compare equal to
    // resolved paths such as those symLinkTarget returns, even when the temporary folder is
    // reached through a link.
    QString path(const QString &name) const { return QDir(m_dir.path()).canonicalPath() + QLatin1Char('/') + name; }

    QString bundle(const QString &name = QStringLiteral("Pylora.app"), const test::BundleOptions &options = {})
    {
        const QString app = path(name);
        // makeBundle signs with m_signing's keys, the same ones handed to the checks, so an
        // unchanged bundle verifies.
        test::makeBundle(app, m_signing, options);
        return app;
    }

protected:
    QString package(const QString &name, const QByteArray &bytes)
    {
        const QString file = path(name);
        // Mode 0600 is the baseline that the permission rows widen.
        test::writeFile(file, bytes, 0600);
        return file;
    }

    QTemporaryDir m_dir;
    test::UpdateSigning m_signing;
};

} // namespace

TEST_F(UpdateVerificationTest, PackageMustBeTheAnnouncedSignedFile)
{
    // Large enough to be read in several shares at once, and of an odd length.
    const QByteArray bytes = QByteArray("package bytes ").repeated(1000 * 1000) + "end";
    // The package, "package bytes " (14 bytes) repeated a million times plus "end", is 14,000,003
    // bytes long. Its lower-case hex SHA-256 is what a successful check returns.
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    const test::UpdateSigning other;

    struct Case {
        const char *name;
        // May change the file or the release before the check, and returns the path handed to
        // verifyPackage.
        std::function<QString(QString file, MacUpdateRelease &release)> prepare; // returns the path to verify
        QString expected;
    };
    // Read permission for others is accepted, but write permission for group or others is not. The
    // size must match exactly in both directions: lowering release.size by one makes the file one
    // byte longer than announced.
    const Case cases[] = {
        {"good", [](QString file, MacUpdateRelease &) { return file; }, QString()},
        {"readable by others", [](QString file, MacUpdateRelease &) { ::chmod(encoded(file), 0644); return file; }, QString()},
        {"group writable", [](QString file, MacUpdateRelease &) { ::chmod(encoded(file), 0664); return file; }, SizeOrPermission},
        {"others writable", [](QString file, MacUpdateRelease &) { ::chmod(encoded(file), 0646); return file; }, SizeOrPermission},
        {"one byte longer than announced", [](QString file, MacUpdateRelease &r) { r.size -= 1; return file; }, SizeOrPermission},
        {"one byte shorter than announced", [](QString file, MacUpdateRelease &r) { r.size += 1; return file; }, SizeOrPermission},
        {"signed with another key", [&](QString file, MacUpdateRelease &r) {
             // Signs the untouched file with a different secret key, so size and content are right
             // and only the key is wrong.
             r.signature = pylora::release::signPackage(file, other.update.secretKey).signature;
             return file;
         }, BadSignature},
        {"last byte changed", [](QString file, MacUpdateRelease &) {
             QFile f(file);
             f.open(QIODevice::ReadWrite);
             // Overwrites one byte without changing the size, so only the signature check can
             // notice it.
             f.seek(f.size() - 1);
             f.write("X");
             return file;
         }, BadSignature},
        {"a byte in the middle changed", [](QString file, MacUpdateRelease &) {
             QFile f(file);
             f.open(QIODevice::ReadWrite);
             // Changes a byte far from the end, so content before the tail must be covered by the
             // check as well.
             f.seek(f.size() / 2);
             f.write("X");
             return file;
         }, BadSignature},
        {"signature not base64", [](QString file, MacUpdateRelease &r) { r.signature = QStringLiteral("???"); return file; }, BadSignature},
        {"through a link", [](QString file, MacUpdateRelease &) {
             // A symbolic link to the good file is not followed and is refused like a missing
             // file.
             const QString link = file + QStringLiteral(".link");
             ::symlink(encoded(file), encoded(link));
             return link;
         }, Unreadable},
        {"missing", [](QString file, MacUpdateRelease &) { return file + QStringLiteral(".missing"); }, Unreadable},
        {"a FIFO", [](QString file, MacUpdateRelease &) {
             // A FIFO exists but is not a regular file, and is refused with the size or permission
             // message.
             const QString fifo = file + QStringLiteral(".fifo");
             ::mkfifo(encoded(fifo), 0600);
             return fifo;
         }, SizeOrPermission},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh file per row, so the changes one prepare makes do not leak into the next.
        const QString file = package(QStringLiteral("update-%1.tar").arg(index++), bytes);
        // The release records the file's true size and signature before prepare alters either.
        MacUpdateRelease release = test::releaseFor(file, m_signing);
        const QString target = c.prepare(file, release);
        QString result;
        EXPECT_EQ(outcome([&] { result = UpdateFiles::verifyPackage(target, release, m_signing.keys()); }), c.expected);
        if (c.expected.isEmpty()) {
            // On success verifyPackage returns the lower-case hex SHA-256 of the package.
            EXPECT_EQ(result, digest);
        }
    }
    // A signature made with m_signing's key does not verify under the other set's public key.
    EXPECT_FALSE(UpdateFiles::signatureIsValid(bytes, test::releaseFor(path("update-0.tar"), m_signing).signature, other.update.publicKey));
}

TEST_F(UpdateVerificationTest, ASecondScanReadsAgainAFileChangedSinceTheFirst)
{
    const QString app = bundle();
    const QString changed = app + QStringLiteral("/Contents/Resources/Gateway/build-id");
    // Past the clock tick in which the bundle was written, so that the first scan keeps its digests.
    struct stat status {};
    ASSERT_EQ(::stat(encoded(changed), &status), 0);
    // Waits in 1 ms steps until FileDigests::now() is strictly past build-id's change time,
    // comparing seconds first and nanoseconds second.
    while (std::tuple{FileDigests::now().tv_sec, FileDigests::now().tv_nsec} <= std::tuple{status.st_ctim.tv_sec, status.st_ctim.tv_nsec})
        ::usleep(1000);

    FileDigests digests;
    // digests is shared by every scan in this test, so later scans can draw on what the first scan
    // recorded.
    const auto first = CodeManifest::scan(files::openDirectory(app).get(), &digests);
    EXPECT_EQ(CodeManifest::scan(files::openDirectory(app).get(), &digests), first);

    // Same size and modification time; only the change time tells.
    QFile file(changed);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    // Flips the first byte between 'a' and 'b', so the content always differs while the size stays
    // the same.
    bytes[0] = bytes[0] == 'a' ? 'b' : 'a';
    file.seek(0);
    file.write(bytes);
    file.close();
    const timespec times[2] = {status.st_atim, status.st_mtim};
    // Restores the original access and modification times; setting them still moves the change
    // time.
    ASSERT_EQ(::utimensat(AT_FDCWD, encoded(changed), times, 0), 0);

    const auto second = CodeManifest::scan(files::openDirectory(app).get(), &digests);
    // Finds the build-id entry. The scan is expected to contain it, so the found iterator is
    // dereferenced unchecked.
    const auto entryOf = [](const QList<CodeManifestEntry> &entries) {
        return *std::find_if(entries.begin(), entries.end(),
                             [](const CodeManifestEntry &entry) { return entry.path == QLatin1String("Contents/Resources/Gateway/build-id"); });
    };
    EXPECT_EQ(entryOf(second).sha256, QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    // The new digest must match the new bytes and differ from the first scan's, so the stored
    // digest was not reused.
    EXPECT_NE(entryOf(second).sha256, entryOf(first).sha256);
}

TEST_F(UpdateVerificationTest, AppMustMatchItsIdentityAndSignedManifest)
{
    const test::UpdateSigning other;
    struct Case {
        const char *name;
        // Changes the signed bundle; returns the path to verify.
        std::function<QString(UpdateVerificationTest &, const QString &app)> change;
        QString expected;
        // The identifier and build the caller expects. The defaults match the bundle, so only rows
        // that override them exercise the identity check.
        QString bundleID = test::ReleaseID;
        QString build = QStringLiteral("140");
    };
    // Wraps an action on one path inside the bundle into a change that still returns the bundle
    // itself for verification.
    const auto edit = [](const char *relative, std::function<void(const QString &)> action) {
        return [relative, action](UpdateVerificationTest &, const QString &app) {
            action(app + QLatin1Char('/') + QLatin1String(relative));
            return app;
        };
    };
    const auto keep = [](UpdateVerificationTest &, const QString &app) { return app; };
    // Rows expecting Identity concern what the bundle claims to be or how it is reached. Rows
    // expecting Content touch manifest-listed files, the manifest, its signature, or the modes of
    // the bundle and signature folders, where both widening and narrowing fail.
    const Case cases[] = {
        {"good", keep, QString()},
        {"other edition expected", keep, Identity, test::AcceptanceID},
        {"unknown identifier", keep, Identity, QStringLiteral("org.example.pylora")},
        {"other build expected", keep, Identity, test::ReleaseID, QStringLiteral("141")},
        {"reached through a link", [](UpdateVerificationTest &t, const QString &app) {
             const QString link = t.path(QStringLiteral("Linked.app"));
             ::symlink(encoded(app), encoded(link));
             return link;
         }, Identity},
        {"path with ..", [](UpdateVerificationTest &, const QString &app) {
             // The path names the same bundle but passes through x/.., and it is refused rather
             // than resolved.
             return QFileInfo(app).path() + QStringLiteral("/x/../") + QFileInfo(app).fileName();
         }, Identity},
        {"no bundle there", [](UpdateVerificationTest &t, const QString &) { return t.path(QStringLiteral("None.app")); }, Identity},
        {"another update key in Info.json", edit("Contents/Info.json", [&](const QString &file) {
             QFile f(file);
             f.open(QIODevice::ReadOnly);
             QJsonObject info = QJsonDocument::fromJson(f.readAll()).object();
             f.close();
             // Puts the other set's update key into Info.json; nothing is signed again.
             info.insert(QStringLiteral("SUPublicEDKey"), other.update.publicKey);
             test::writeFile(file, QJsonDocument(info).toJson());
         }), Identity},
        {"missing entry", edit("Contents/Resources/Gateway/gateway.mjs", [](const QString &file) { QFile::remove(file); }), Content},
        {"changed file, same size", edit("Contents/Resources/Gateway/gateway.mjs", [](const QString &file) {
             test::writeFile(file, "console.log('GATEWAY');\n");
         }), Content},
        {"extra file", edit("Contents/Resources/extra.txt", [](const QString &file) { test::writeFile(file, "x"); }), Content},
        {"extra empty folder", edit("Contents/Empty", [](const QString &file) { QDir().mkdir(file); }), Content},
        {"changed mode", edit("Contents/Resources/Gateway/gateway.mjs", [](const QString &file) { ::chmod(encoded(file), 0600); }), Content},
        {"setuid bit", edit("Contents/MacOS/Pylora", [](const QString &file) { ::chmod(encoded(file), 04755); }), Content},
        {"link retargeted out of the bundle", edit("Contents/Resources/entry.mjs", [](const QString &file) {
             // Replaces the link with one whose target leaves the bundle.
             QFile::remove(file);
             ::symlink("../../../outside", encoded(file));
         }), Content},
        {"manifest edited", edit("Contents/_CodeSignature/CodeResources.json", [](const QString &file) {
             QFile f(file);
             f.open(QIODevice::ReadOnly);
             QByteArray bytes = f.readAll();
             f.close();
             // 493 is 0755 in decimal and 511 is 0777, so the manifest now claims a mode the file
             // does not have, and its signature no longer matches the edited bytes.
             test::writeFile(file, bytes.replace("\"mode\":493", "\"mode\":511"));
         }), Content},
        {"mode past the file mode bits, signed", edit("Contents/_CodeSignature/CodeResources.json", [&](const QString &file) {
             QFile f(file);
             f.open(QIODevice::ReadOnly);
             QByteArray bytes = f.readAll();
             f.close();
             // 2^32 + 0644: cut to 32 bits it reads as the files' true mode.
             bytes.replace("\"mode\":420", "\"mode\":4294967716");
             test::writeFile(file, bytes);
             // The edited manifest is signed again with the real app key, so its signature is
             // valid and the mode past the file mode bits is refused on its own.
             test::writeFile(QFileInfo(file).path() + QStringLiteral("/CodeResources.sig"),
                             pylora::release::sign(bytes, m_signing.appSigning.secretKey).toLatin1() + '\n');
         }), Content},
        {"bundle folder made writable by everyone", edit(".", [](const QString &file) { ::chmod(encoded(file), 0777); }), Content},
        {"bundle folder made private", edit(".", [](const QString &file) { ::chmod(encoded(file), 0700); }), Content},
        {"signature folder made writable by its group", edit("Contents/_CodeSignature", [](const QString &file) { ::chmod(encoded(file), 0775); }), Content},
        {"signature folder made private", edit("Contents/_CodeSignature", [](const QString &file) { ::chmod(encoded(file), 0700); }), Content},
        {"extra file beside the manifest", edit("Contents/_CodeSignature/notes", [](const QString &file) { test::writeFile(file, "x"); }), Content},
        {"signed with another key", [&](UpdateVerificationTest &, const QString &app) {
             // Signs the bundle again with the other set's app secret key, while only m_signing's
             // keys are passed to verifyApp.
             pylora::release::signBundle(app, other.appSigning.secretKey);
             return app;
         }, Content},
        {"signature removed", edit("Contents/_CodeSignature/CodeResources.sig", [](const QString &file) { QFile::remove(file); }), Content},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh bundle in its own folder for each row, since most changes damage it.
        const QString app = bundle(QStringLiteral("app%1/Pylora.app").arg(index++));
        const QString target = c.change(*this, app);
        QString identity;
        EXPECT_EQ(outcome([&] { identity = UpdateFiles::verifyApp(target, c.bundleID, c.build, m_signing.keys()); }), c.expected);
        if (c.expected.isEmpty()) {
            // On success verifyApp returns the bundle's Gateway build identity.
            EXPECT_EQ(identity, test::BuildId);
        }
    }
}

TEST_F(UpdateVerificationTest, AppNeedsBothConfiguredKeys)
{
    const QString app = bundle();
    // With no keys, or with the right update key but another set's app-signing key, the bundle
    // fails on identity rather than on content.
    EXPECT_EQ(outcome([&] { UpdateFiles::verifyApp(app, test::ReleaseID, QStringLiteral("140"), {}); }), Identity);
    const test::UpdateSigning other;
    EXPECT_EQ(outcome([&] { UpdateFiles::verifyApp(app, test::ReleaseID, QStringLiteral("140"), {m_signing.update.publicKey, other.appSigning.publicKey}); }),
              Identity);
}

TEST_F(UpdateVerificationTest, GatewayBuildIdentityMustBe64HexDigits)
{
    struct Case { const char *name; QString text; QString expected; };
    // Upper-case hex and surrounding white space are accepted, while 63 digits or a non-hex
    // character are refused. The missing row expects ENOENT, raised as a PosixError instead of a
    // MacUpdateError.
    const Case cases[] = {
        {"upper case", test::BuildId.toUpper(), QString()},
        {"surrounded by white space", QStringLiteral("  ") + test::BuildId + QStringLiteral("\r\n"), QString()},
        {"63 digits", test::BuildId.left(63), InvalidBuildId},
        {"a g", test::BuildId.left(63) + QLatin1Char('g'), InvalidBuildId},
        {"missing", QString(), QStringLiteral("errno %1").arg(ENOENT)},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::BundleOptions options;
        options.buildIdText = c.text;
        const QString app = bundle(QStringLiteral("id%1/Pylora.app").arg(index++), options);
        QString identity;
        EXPECT_EQ(outcome([&] { identity = UpdateFiles::verifyApp(app, test::ReleaseID, QStringLiteral("140"), m_signing.keys()); }), c.expected);
        if (c.expected.isEmpty()) {
            // The returned identity is the trimmed text with its case kept, so upper case comes
            // back in upper case.
            EXPECT_EQ(identity, c.text.trimmed());
        }
    }
}

TEST_F(UpdateVerificationTest, ExtractionCopiesTheVerifiedAppAsCandidate)
{
    const QString app = bundle(QStringLiteral("source/Pylora.app"));
    const QString packageFile = path(QStringLiteral("Updates/t/update.tar"));
    QDir().mkpath(QFileInfo(packageFile).path());
    // Packs the signed bundle into a tar inside the update folder, the same folder extract then
    // works in.
    pylora::release::packBundle(app, packageFile);
    const MacUpdateRelease release = test::releaseFor(packageFile, m_signing);
    const QString folder = QFileInfo(packageFile).path();
    // An old candidate from an earlier attempt is replaced.
    test::writeFile(folder + QStringLiteral("/candidate.app/stale"), "old");

    // extract returns the same build identity verifyApp reports, and the stale file from the
    // earlier candidate must be gone afterwards.
    EXPECT_EQ(UpdateFiles::extract(packageFile, folder, release, test::ReleaseID, m_signing.keys()), test::BuildId);

    const QString candidate = folder + QStringLiteral("/candidate.app");
    EXPECT_FALSE(QFileInfo::exists(candidate + QStringLiteral("/stale")));
    // The copy verifies on its own with the same keys and build.
    EXPECT_EQ(UpdateFiles::verifyApp(candidate, test::ReleaseID, QStringLiteral("140"), m_signing.keys()), test::BuildId);
    struct stat status {};
    ASSERT_EQ(::lstat(encoded(candidate + QStringLiteral("/Contents/MacOS/Pylora")), &status), 0);
    // The executable keeps exactly 0755, with no special bits added.
    EXPECT_EQ(status.st_mode & 07777, 0755u);
    // The link inside the candidate resolves to the copy's own gateway.mjs, not to the source
    // bundle.
    EXPECT_EQ(QFileInfo(candidate + QStringLiteral("/Contents/Resources/entry.mjs")).symLinkTarget(),
              candidate + QStringLiteral("/Contents/Resources/Gateway/gateway.mjs"));
    // The mount folder is emptied like a detached image and stays private.
    EXPECT_TRUE(QDir(folder + QStringLiteral("/mount")).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    ASSERT_EQ(::lstat(encoded(folder + QStringLiteral("/mount")), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
}

TEST_F(UpdateVerificationTest, ExtractionRefusesAnAppWhoseFolderWasOpenedAfterSigning)
{
    const QString app = bundle(QStringLiteral("source/Pylora.app"));
    ::chmod(encoded(app), 0777);
    const QString packageFile = path(QStringLiteral("Updates/t/update.tar"));
    QDir().mkpath(QFileInfo(packageFile).path());
    // Packed after the bundle folder was widened to 0777 following signing, so extraction must
    // fail the content check.
    pylora::release::packBundle(app, packageFile);
    const MacUpdateRelease release = test::releaseFor(packageFile, m_signing);
    const QString folder = QFileInfo(packageFile).path();
    EXPECT_EQ(outcome([&] { UpdateFiles::extract(packageFile, folder, release, test::ReleaseID, m_signing.keys()); }), Content);
    // A refused candidate is not left behind.
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/candidate.app")));
}

TEST_F(UpdateVerificationTest, UnpackingRefusesEntriesThatReachOutside)
{
    const QByteArray file = "data";
    // Every archive starts with a normal app folder, so each refused entry sits inside an
    // otherwise valid layout.
    const TarEntry appFolder{QStringLiteral("Pylora.app"), TarEntry::Kind::Directory, 0755};
    struct Case { const char *name; QList<TarEntry> entries; };
    // Rows cover names that leave the folder, special files, links whose target climbs out alone
    // or through another link, a file written through a link, hard links outside the tree, and a
    // setuid mode. Each row must throw ArchiveError.
    const Case cases[] = {
        {"absolute name", {appFolder, {path(QStringLiteral("escaped")), TarEntry::Kind::File, 0644, file}}},
        {"climbing name", {appFolder, {QStringLiteral("Pylora.app/../../escaped"), TarEntry::Kind::File, 0644, file}}},
        {"device node", {appFolder, {QStringLiteral("Pylora.app/null"), TarEntry::Kind::CharacterDevice, 0666}}},
        {"FIFO", {appFolder, {QStringLiteral("Pylora.app/fifo"), TarEntry::Kind::Fifo, 0644}}},
        {"link out of the folder", {appFolder, {QStringLiteral("Pylora.app/out"), TarEntry::Kind::SymbolicLink, 0777, {}, QStringLiteral("../../escaped")}}},
        {"absolute link", {appFolder, {QStringLiteral("Pylora.app/out"), TarEntry::Kind::SymbolicLink, 0777, {}, QStringLiteral("/etc")}}},
        {"climb after a link", {appFolder, {QStringLiteral("Pylora.app/here"), TarEntry::Kind::SymbolicLink, 0777, {}, QStringLiteral(".")},
                                 {QStringLiteral("Pylora.app/up"), TarEntry::Kind::SymbolicLink, 0777, {}, QStringLiteral("here/../..")}}},
        // Refused by libarchive's own guard: nothing is written through a link.
        {"file through an inner link", {appFolder, {QStringLiteral("Pylora.app/here"), TarEntry::Kind::SymbolicLink, 0777, {}, QStringLiteral(".")},
                                         {QStringLiteral("Pylora.app/here/inner"), TarEntry::Kind::File, 0644, file}}},
        {"hard link out of the folder", {appFolder, {QStringLiteral("Pylora.app/h"), TarEntry::Kind::HardLink, 0644, {}, QStringLiteral("../target")}}},
        {"hard link to an absolute path", {appFolder, {QStringLiteral("Pylora.app/h"), TarEntry::Kind::HardLink, 0644, {}, path(QStringLiteral("target"))}}},
        {"setuid file", {appFolder, {QStringLiteral("Pylora.app/suid"), TarEntry::Kind::File, 04755, file}}},
    };
    // A file outside every mount folder; its link count later shows no hard link was made to it.
    test::writeFile(path(QStringLiteral("target")), "secret");
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row unpacks into its own unpack/N/mount folder.
        const QString folder = path(QStringLiteral("unpack/%1/mount").arg(index++));
        QDir().mkpath(folder);
        EXPECT_THROW(PackageArchive::unpack(test::makeTar(c.entries), folder), PackageArchive::ArchiveError);
        // exists() is false for a dangling link, so isSymLink is checked as well, to catch a link
        // left pointing outside.
        for (const char *refused : {"Pylora.app/null", "Pylora.app/fifo", "Pylora.app/out", "Pylora.app/up", "Pylora.app/inner", "Pylora.app/h", "Pylora.app/suid"})
            EXPECT_FALSE(QFileInfo(folder + QLatin1Char('/') + QLatin1String(refused)).exists() || QFileInfo(folder + QLatin1Char('/') + QLatin1String(refused)).isSymLink()) << refused;
    }
    // No escaping entry may have created a file in the temporary folder, the unpack folder or the
    // first row's folder.
    for (const QString &outside : {path(QStringLiteral("escaped")), path(QStringLiteral("unpack/escaped")), path(QStringLiteral("unpack/0/escaped"))})
        EXPECT_FALSE(QFileInfo::exists(outside)) << outside.toStdString();
    struct stat status {};
    ASSERT_EQ(::stat(encoded(path(QStringLiteral("target"))), &status), 0);
    // target still has a single link, so neither hard-link row linked to it.
    EXPECT_EQ(status.st_nlink, 1u);

    // In-folder links, hard links to unpacked files and ordinary modes are kept.
    const QString folder = path(QStringLiteral("unpack/good"));
    QDir().mkpath(folder);
    // A hard link to a file unpacked earlier in the same archive, and a relative link to it, are
    // accepted.
    PackageArchive::unpack(test::makeTar({appFolder,
                                          {QStringLiteral("Pylora.app/run"), TarEntry::Kind::File, 0750, file},
                                          {QStringLiteral("Pylora.app/same"), TarEntry::Kind::HardLink, 0750, {}, QStringLiteral("Pylora.app/run")},
                                          {QStringLiteral("Pylora.app/alias"), TarEntry::Kind::SymbolicLink, 0777, {}, QStringLiteral("run")}}),
                           folder);
    ASSERT_EQ(::stat(encoded(folder + QStringLiteral("/Pylora.app/run")), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0750u);
    // run and same share one inode, so its link count is 2.
    EXPECT_EQ(status.st_nlink, 2u);
    EXPECT_EQ(QFileInfo(folder + QStringLiteral("/Pylora.app/alias")).symLinkTarget(), folder + QStringLiteral("/Pylora.app/run"));
}

TEST_F(UpdateVerificationTest, ExtractionOfARefusedPackageLeavesNothing)
{
    const TarEntry appFolder{QStringLiteral("Pylora.app"), TarEntry::Kind::Directory, 0755};
    struct Case { const char *name; QList<TarEntry> entries; QString expected; };
    // An escaping link fails as content, an archive without Pylora.app fails on identity, and
    // bytes that are no tar at all fail as content.
    const Case cases[] = {
        {"link out of the folder", {appFolder, {QStringLiteral("Pylora.app/out"), TarEntry::Kind::SymbolicLink, 0777, {}, QStringLiteral("../../x")}}, Content},
        {"no app inside", {{QStringLiteral("Other.app"), TarEntry::Kind::Directory, 0755}}, Identity},
        {"not a tar archive", {}, Content},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = path(QStringLiteral("Updates/%1").arg(index++));
        QDir().mkpath(folder);
        // A row with no entries writes plain text instead of a tar archive.
        const QByteArray bytes = c.entries.isEmpty() ? QByteArray("plain text, not an archive") : test::makeTar(c.entries);
        // path(QString()) ends in a slash, so mid strips the temporary folder and leaves, for
        // example, Updates/0, putting the package inside the folder extract uses.
        const QString packageFile = package(folder.mid(path(QString()).size()) + QStringLiteral("/update.tar"), bytes);
        // The release matches the package, so each failure comes from the contents, not from the
        // signature or size.
        const MacUpdateRelease release = test::releaseFor(packageFile, m_signing);
        EXPECT_EQ(outcome([&] { UpdateFiles::extract(packageFile, folder, release, test::ReleaseID, m_signing.keys()); }), c.expected);
        EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/candidate.app")));
        // Even after a refusal, the mount folder is left empty.
        EXPECT_TRUE(QDir(folder + QStringLiteral("/mount")).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    }
}
