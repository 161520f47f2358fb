// The update model against the streaming Node server of the whole-cycle test, reached under the
// update hosts' own names: a release made and signed with the release code is found in the
// feed, downloaded, verified and staged, as the first half of an update runs in the app.
#include "update/MacUpdateModel.h"
#include "update/UpdateNetwork.h"

#include "common/Preferences.h"
#include "installer/UpdateFiles.h"
#include "installer/UpdateVerification.h"
#include "release/ReleaseTool.h"

#include "CoroTest.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace pylora;
using namespace pylora::update;
using Phase = MacUpdateModel::Phase;

namespace {

// The bundle identifier written into both bundles and given to the model and verifier, which they
// compare.
const QString BundleID = QStringLiteral("works.vandrelle.pylora.macos");

// Creates parent folders, replaces any earlier contents and then applies the permissions, owner
// read-write by default.
void writeFile(const QString &path, const QByteArray &bytes, QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
    file.setPermissions(permissions);
}

// Runs openssl with output merged and waits up to 30 s; a failure or non-zero exit fails the test
// and prints what openssl wrote.
void openssl(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    ASSERT_TRUE(process.waitForFinished(30'000) && process.exitCode() == 0) << process.readAll().toStdString();
}

// A CA and a certificate for the given host names, made now; only this test trusts the CA.
void makeCertificates(const QString &folder, const QStringList &hosts)
{
    QStringList names;
    for (const QString &host : hosts)
        names.append(QStringLiteral("DNS:") + host);
    // Extensions for the server certificate: one DNS subject name per host, not a CA, and for
    // server authentication only.
    writeFile(folder + QStringLiteral("/san.cnf"), "subjectAltName=" + names.join(QLatin1Char(',')).toLatin1() +
                                                       "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    // An unencrypted P-256 key, shared by both key requests.
    const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    // A self-signed CA valid for two days.
    openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
            QStringList{QStringLiteral("-keyout"), folder + QStringLiteral("/ca.key"), QStringLiteral("-out"), folder + QStringLiteral("/ca.pem"),
                        QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=Pylora Update Test CA")});
    // A request for the server key, with the first host as common name.
    openssl(QStringList{QStringLiteral("req")} + ec +
            QStringList{QStringLiteral("-keyout"), folder + QStringLiteral("/server.key"), QStringLiteral("-out"),
                        folder + QStringLiteral("/server.csr"), QStringLiteral("-subj"), QStringLiteral("/CN=") + hosts.first()});
    // Signs the request with the CA and applies the extensions from san.cnf; -CAcreateserial
    // writes a serial file beside the CA.
    openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), folder + QStringLiteral("/server.csr"), QStringLiteral("-CA"),
             folder + QStringLiteral("/ca.pem"), QStringLiteral("-CAkey"), folder + QStringLiteral("/ca.key"), QStringLiteral("-CAcreateserial"),
             QStringLiteral("-out"), folder + QStringLiteral("/server.pem"), QStringLiteral("-days"), QStringLiteral("2"),
             QStringLiteral("-extfile"), folder + QStringLiteral("/san.cnf")});
}

// A small bundle of the given build, signed with the app-signing key.
void makeBundle(const QString &path, const QString &version, const QString &build, const release::KeyPair &update,
                const release::KeyPair &appSigning)
{
    // The update and app-signing public keys go into each bundle, so the installed app and the
    // candidate check against the same keys.
    const QJsonObject info{{QStringLiteral("CFBundleIdentifier"), BundleID},
                           {QStringLiteral("CFBundleShortVersionString"), version},
                           {QStringLiteral("CFBundleVersion"), build},
                           {QStringLiteral("SUPublicEDKey"), update.publicKey},
                           {QStringLiteral("PyloraAppSigningPublicKey"), appSigning.publicKey}};
    const auto readable = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    writeFile(path + QStringLiteral("/Contents/Info.json"), QJsonDocument(info).toJson(), readable);
    writeFile(path + QStringLiteral("/Contents/MacOS/Pylora"), "#!/bin/sh\n",
              readable | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
    // Build "1" gets 64 'a' characters and any other build 64 'b's, so the staged candidate's
    // Gateway build is told apart from the installed one.
    writeFile(path + QStringLiteral("/Contents/Resources/Gateway/build-id"),
              QByteArray(64, build == QLatin1String("1") ? 'a' : 'b') + '\n', readable);
    // Signs only after every file is written.
    release::signBundle(path, appSigning.secretKey);
}

} // namespace

TEST(UpdateFromServer, AReleaseFromTheStreamingServerIsFoundDownloadedAndStaged)
{
    QTemporaryDir work;
    const QString served = work.path() + QStringLiteral("/served");
    const UpdateNetwork configured = UpdateNetwork::configured();
    const auto environment = installer::ReleaseEnvironment::current();
    const release::KeyPair update = release::generateKeyPair();
    const release::KeyPair appSigning = release::generateKeyPair();
    const installer::UpdateKeys keys{update.publicKey, appSigning.publicKey};

    // Build 2, packed, signed and announced as a release is published.
    const QString next = work.path() + QStringLiteral("/next/Pylora.app");
    makeBundle(next, QStringLiteral("1.0.1"), QStringLiteral("2"), update, appSigning);
    // The package path the server serves and the release URL names, for the current architecture.
    const QString urlPath = QStringLiteral("/linux/stable/1.0.1-") + environment.architecture + QStringLiteral(".tar");
    QDir().mkpath(served + QStringLiteral("/linux/stable"));
    release::packBundle(next, served + urlPath);
    // The release built from this signature records the package's signed size and signature, as
    // the feed will announce them.
    const auto signature = release::signPackage(served + urlPath, update.secretKey);
    const installer::MacUpdateRelease offered{QStringLiteral("1.0.1"), QStringLiteral("2"), QStringLiteral("1.0"),
                                              QUrl(QStringLiteral("https://") + environment.downloadHost + urlPath), signature.size,
                                              signature.signature, QString()};
    // Places the feed at the path of the built-in feed URL under the served root.
    writeFile(served + QUrl(configured.builtInFeedURL).path(), release::feed(offered, environment.architecture));

    makeCertificates(work.path(), configured.feedHosts);
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The server takes the certificate, key and folder to serve.
    server.start(QStringLiteral(PYLORA_NODE), {QStringLiteral(PYLORA_UPDATE_SERVER_SCRIPT), work.path() + QStringLiteral("/server.pem"),
                                              work.path() + QStringLiteral("/server.key"), served});
    QByteArray serverLog;
    // Waits up to 30 s for the server's first line.
    ASSERT_TRUE(test::spinUntil([&] { serverLog += server.readAllStandardOutput(); return serverLog.contains('\n'); }, std::chrono::seconds(30)));
    ASSERT_TRUE(serverLog.startsWith("listening ")) << serverLog.toStdString();

    // The running app: build 1, installed, with automatic updates on while it is in use.
    const QString installed = QDir::homePath() + QStringLiteral("/Applications/Pylora.app");
    makeBundle(installed, QStringLiteral("1.0.0"), QStringLiteral("1"), update, appSigning);
    Preferences preferences(QDir::homePath() + QStringLiteral("/preferences.json"));
    // The schedule is saved as enabled before the model is built, so the scheduled check downloads
    // at once.
    preferences.setValue(QStringLiteral("appUpdate.schedule"), QJsonObject{{QStringLiteral("enabled"), true}});
    MacUpdateModel::Setup setup;
    setup.directory = QDir::homePath() + QStringLiteral("/support");
    setup.bundlePath = installed;
    setup.bundleIdentifier = BundleID;
    setup.currentBuild = QStringLiteral("1");
    setup.canManage = [] { return true; };
    setup.isApplicationActive = [] { return true; };
    setup.installationProblem = [] { return std::nullopt; };
    setup.preferences = &preferences;
    setup.network = configured;
    // Trusts only the test CA besides the defaults and routes the update hosts to the local
    // server.
    setup.network.extraCertificates = QSslCertificate::fromPath(work.path() + QStringLiteral("/ca.pem"));
    setup.network.localServerHost = QStringLiteral("127.0.0.1");
    // The port follows the ten-character "listening " prefix up to the newline; for "listening
    // 4433\n" this reads mid(10, 4) = "4433".
    setup.network.localServerPort = serverLog.mid(10, serverLog.indexOf('\n') - 10).toInt();
    // Real verification: the package hash from verifyPackage and the Gateway build from extracting
    // the candidate.
    setup.verifyDownload = [keys](QString package, QString folder, installer::MacUpdateRelease release, QString bundleID) {
        QString sha = installer::UpdateFiles::verifyPackage(package, release, keys);
        return std::pair{sha, installer::UpdateFiles::extract(package, folder, release, bundleID, keys)};
    };
    MacUpdateModel model(setup);
    model.restore();

    // A scheduled check finds build 2 and, automatic updates being on, the schedule downloads
    // it at once; in use, the download stops once the package is staged.
    model.start();
    // Waits up to 120 s until the check and download are done and the model has left checking and
    // available.
    ASSERT_TRUE(test::spinUntil([&] { return !model.isWorking() && model.phase() != Phase::checking && model.phase() != Phase::available; },
                                std::chrono::seconds(120)));
    EXPECT_EQ(model.phase(), Phase::ready) << model.message().toStdString();
    EXPECT_EQ(model.message(), QStringLiteral("更新包已准备好。为避免打断使用，请点击“安装并重启”继续。"));
    ASSERT_TRUE(model.release());
    EXPECT_EQ(*model.release(), offered);
    ASSERT_TRUE(model.staged());
    const auto staged = installer::MacUpdateTransaction::read(setup.directory, environment);
    EXPECT_EQ(staged.id, model.staged()->id);
    EXPECT_EQ(staged.gatewayBuild, QString(64, QLatin1Char('b')));
    // The recorded hash matches a fresh verification of the staged package against the offered
    // release.
    EXPECT_EQ(staged.sha256, installer::UpdateFiles::verifyPackage(staged.package(setup.directory), offered, keys));
    struct stat package {};
    ASSERT_EQ(::stat(QFile::encodeName(staged.package(setup.directory)).constData(), &package), 0);
    EXPECT_EQ(package.st_mode & 07777, 0400u);
    EXPECT_EQ(installer::UpdateFiles::verifyApp(staged.candidate(setup.directory), BundleID, QStringLiteral("2"), keys), staged.gatewayBuild);
    serverLog += server.readAllStandardOutput();
    // The feed and the package must each be fetched exactly once.
    EXPECT_EQ(serverLog.count("GET " + QUrl(configured.builtInFeedURL).path().toLatin1() + ' '), 1) << serverLog.toStdString();
    EXPECT_EQ(serverLog.count("GET " + urlPath.toLatin1() + ' '), 1) << serverLog.toStdString();
    // Stops the model's tasks before killing the server, so no request is left running against it.
    test::runTask(model.stop());
    server.kill();
    server.waitForFinished();
}
