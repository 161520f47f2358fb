/*
 * Checks the release tool against the installer code that consumes its output. A feed made for a
 * signed, packed bundle parses back to the same release for each architecture, and the package
 * verifies. The signed manifest's digests are plain SHA-256 of each file. Signing refuses each
 * bundle defect that verification would also refuse.
 */
#include "UpdateFixtures.h"

#include "installer/CodeManifest.h"
#include "installer/MacUpdateFeed.h"
#include "installer/UpdateVerification.h"
#include "release/ReleaseTool.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace pylora;

TEST(ReleaseToolTest, FeedOffersThePackageItSigned)
{
    QTemporaryDir dir;
    const QString root = QDir(dir.path()).canonicalPath();
    test::UpdateSigning signing;
    test::makeBundle(root + QStringLiteral("/Pylora.app"), signing);
    const QString package = root + QStringLiteral("/update.tar");
    release::packBundle(root + QStringLiteral("/Pylora.app"), package);

    installer::MacUpdateRelease offered = test::releaseFor(package, signing);
    // Markup-like characters in the notes must survive feed generation and parsing unchanged.
    offered.notes = QStringLiteral("修复 <b> & 改进");
    for (const QString &architecture : {QStringLiteral("arm64"), QStringLiteral("x86_64")}) {
        SCOPED_TRACE(architecture.toStdString());
        // The feed is built and parsed for the same architecture, so each architecture's round
        // trip must give back the original release.
        EXPECT_EQ(installer::MacUpdateFeed::parse(release::feed(offered, architecture), architecture), offered);
    }
    // verifyPackage gives a non-empty result for the packed package and the signing keys.
    EXPECT_FALSE(installer::UpdateFiles::verifyPackage(package, offered, signing.keys()).isEmpty());
}

// Each file's digest in the signed manifest is its SHA-256, for an empty file and for files
// that end on and just past the hashing's read buffer (1 MiB).
TEST(ReleaseToolTest, ManifestHoldsEachFilesSha256)
{
    QTemporaryDir dir;
    const QString app = dir.path() + QStringLiteral("/Pylora.app");
    test::BundleOptions options;
    // 2 MiB + 1 bytes fill two read buffers and leave one byte over. The pattern i * 7 + i / 4096
    // shifts at each 4 KiB step, for example i = 4096 gives 28673, stored as char 1.
    QByteArray large(2 * 1024 * 1024 + 1, Qt::Uninitialized);
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = char(i * 7 + i / 4096);
    // An empty file, one exactly one buffer long, and one that runs just past a buffer boundary.
    options.files = {{QStringLiteral("Contents/Resources/empty"), QByteArray()},
                     {QStringLiteral("Contents/Resources/one-buffer"), large.left(1024 * 1024)},
                     {QStringLiteral("Contents/Resources/large"), large}};
    test::UpdateSigning signing;
    test::makeBundle(app, signing, options);

    QFile manifestFile(app + QLatin1Char('/') + installer::CodeManifest::signatureFolder() + QLatin1Char('/') + installer::CodeManifest::manifestName());
    ASSERT_TRUE(manifestFile.open(QIODevice::ReadOnly));
    const installer::CodeManifest manifest = installer::CodeManifest::parse(manifestFile.readAll());
    int files = 0;
    for (const installer::CodeManifestEntry &entry : manifest.entries) {
        // Folders and links in the manifest have no file digest to compare.
        if (entry.kind != installer::CodeManifestEntry::Kind::File)
            continue;
        QFile file(app + QLatin1Char('/') + entry.path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << entry.path.toStdString();
        EXPECT_EQ(entry.sha256, QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex()))
            << entry.path.toStdString();
        ++files;
    }
    // At least the three added files must have been compared; the bundle holds others too.
    EXPECT_GE(files, 3);
}

TEST(ReleaseToolTest, SigningRefusesWhatVerificationWouldRefuse)
{
    struct Case { const char *name; std::function<void(const QString &app)> add; };
    // Each case adds one defect to a valid bundle: a link climbing out of it, an absolute link, a
    // setgid file, a FIFO, a group-writable file, or a bundle folder writable by everyone.
    const Case cases[] = {
        {"link out of the bundle", [](const QString &app) { ::symlink("../../..", QFile::encodeName(app + QStringLiteral("/Contents/up")).constData()); }},
        {"absolute link", [](const QString &app) { ::symlink("/etc", QFile::encodeName(app + QStringLiteral("/Contents/etc")).constData()); }},
        {"setgid file", [](const QString &app) { ::chmod(QFile::encodeName(app + QStringLiteral("/Contents/MacOS/Pylora")).constData(), 02755); }},
        {"FIFO", [](const QString &app) { ::mkfifo(QFile::encodeName(app + QStringLiteral("/Contents/fifo")).constData(), 0644); }},
        {"file writable by its group", [](const QString &app) { ::chmod(QFile::encodeName(app + QStringLiteral("/Contents/Info.json")).constData(), 0664); }},
        {"bundle folder writable by everyone", [](const QString &app) { ::chmod(QFile::encodeName(app).constData(), 0777); }},
    };
    test::UpdateSigning signing;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder and bundle for each case, so only one defect is present when signing runs.
        QTemporaryDir dir;
        const QString app = dir.path() + QStringLiteral("/Pylora.app");
        test::makeBundle(app, signing);
        c.add(app);
        EXPECT_THROW(release::signBundle(app, signing.appSigning.secretKey), release::ReleaseError);
    }
}
