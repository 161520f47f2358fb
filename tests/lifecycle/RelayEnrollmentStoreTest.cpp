#include "lifecycle/GatewayLifecycleError.h"
#include "lifecycle/ManagedGatewayConfigurationStore.h"
#include "lifecycle/RelayCredentialFile.h"

#include "common/Json.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>
#include <sys/stat.h>

using namespace pylora;
using namespace pylora::lifecycle;

namespace {

const QString oldCredential = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
const QString newCredential = QStringLiteral("FEDCBA9876543210fedcba9876543210FEDCBA9876543210fedcba9876543210");

class RelayEnrollmentStoreTest : public testing::Test {
protected:
    QString folder() const { return m_dir.path() + QStringLiteral("/Pylora"); }
    QString path(const QString &name) const { return folder() + QLatin1Char('/') + name; }
    ManagedGatewayConfigurationStore store() const { return {folder(), false}; }

    void write(const QString &name, const QByteArray &bytes) const
    {
        QDir().mkpath(folder());
        QFile::setPermissions(folder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    std::optional<QByteArray> read(const QString &name) const
    {
        QFile file(path(name));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return file.readAll();
    }
    QStringList entries() const { return QDir(folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name); }
    static mode_t modeOf(const QString &file)
    {
        struct stat info {};
        EXPECT_EQ(::stat(QFile::encodeName(file).constData(), &info), 0);
        return info.st_mode & 0777;
    }

    ManagedGatewayConfiguration configuration(std::optional<GatewayRelaySettings> relay = std::nullopt) const
    {
        ManagedGatewayConfiguration result;
        result.hostId = QStringLiteral("host_1");
        result.codexExecutable = QStringLiteral("/usr/bin/codex");
        result.codexVersion = QStringLiteral("codex-cli 1.0.0");
        result.deviceName = QStringLiteral("书房");
        result.relay = std::move(relay);
        return result;
    }
    ManagedGatewayConfiguration stored() const { return ManagedGatewayConfiguration::decode(read(QStringLiteral("gateway.json")).value()); }
    GatewayRelaySettings oldRelay() const
    {
        return {QStringLiteral("https://old.example.com"), QStringLiteral("route-old"), path(QStringLiteral("relay-credential"))};
    }

    QTemporaryDir m_dir;
};

TEST_F(RelayEnrollmentStoreTest, StoringWritesThePrivateCredentialAndNamesItInGatewayJson)
{
    write(QStringLiteral("gateway.json"), configuration().encode());
    QFile::setPermissions(folder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup);

    const GatewayRelaySettings relay = store().storeRelayEnrollment(QStringLiteral("https://relay.example.com:8443"), QStringLiteral("route-1"), newCredential);

    EXPECT_EQ(relay, (GatewayRelaySettings{QStringLiteral("https://relay.example.com:8443"), QStringLiteral("route-1"), path(QStringLiteral("relay-credential"))}));
    EXPECT_EQ(stored(), configuration(relay));
    EXPECT_EQ(read(QStringLiteral("relay-credential")), newCredential.toUtf8()); // as sent, no line end
    EXPECT_EQ(modeOf(path(QStringLiteral("relay-credential"))), 0600u);
    EXPECT_EQ(modeOf(folder()), 0700u);
    EXPECT_EQ(entries(), (QStringList{QStringLiteral("gateway.json"), QStringLiteral("relay-credential")}));
}

TEST_F(RelayEnrollmentStoreTest, StoringOverAnEnrollmentReplacesBoth)
{
    write(QStringLiteral("gateway.json"), configuration(oldRelay()).encode());
    write(QStringLiteral("relay-credential"), oldCredential.toUtf8());

    const GatewayRelaySettings relay = store().storeRelayEnrollment(QStringLiteral("https://new.example.com"), QStringLiteral("route-new"), newCredential);

    EXPECT_EQ(stored().relay, relay);
    EXPECT_EQ(read(QStringLiteral("relay-credential")), newCredential.toUtf8());
    EXPECT_EQ(entries(), (QStringList{QStringLiteral("gateway.json"), QStringLiteral("relay-credential")}));
}

TEST_F(RelayEnrollmentStoreTest, StoringRefusalsLeaveTheEnrollmentOnDisk)
{
    struct Case {
        const char *name;
        QByteArray gatewayJson; // empty: no file
        QString credential;
        std::optional<GatewayLifecycleError::Kind> kind; // nothing: the decoder's error
    };
    const Case cases[] = {
        {"credential with a g", configuration(oldRelay()).encode(), newCredential.left(63) + u'g', GatewayLifecycleError::Kind::InvalidRelayResponse},
        {"credential of 65 digits", configuration(oldRelay()).encode(), newCredential + u'0', GatewayLifecycleError::Kind::InvalidRelayResponse},
        {"no gateway.json", {}, newCredential, GatewayLifecycleError::Kind::ConfigurationUnavailable},
        {"undecodable gateway.json", R"({"version":1})", newCredential, std::nullopt},
    };
    for (const Case &c : cases) {
        QDir(folder()).removeRecursively();
        write(QStringLiteral("relay-credential"), oldCredential.toUtf8());
        if (!c.gatewayJson.isEmpty())
            write(QStringLiteral("gateway.json"), c.gatewayJson);
        try {
            store().storeRelayEnrollment(QStringLiteral("https://new.example.com"), QStringLiteral("route-new"), c.credential);
            ADD_FAILURE() << c.name << ": stored";
        } catch (const GatewayLifecycleError &error) {
            EXPECT_EQ(c.kind, error.kind()) << c.name;
        } catch (const json::DecodingError &) {
            EXPECT_FALSE(c.kind) << c.name;
        }
        EXPECT_EQ(read(QStringLiteral("relay-credential")), oldCredential.toUtf8()) << c.name;
        EXPECT_EQ(read(QStringLiteral("gateway.json")).value_or(QByteArray()), c.gatewayJson) << c.name;
    }
}

// The credential and the configuration naming it change together or not at all.
TEST_F(RelayEnrollmentStoreTest, AFailedStepPutsThePreviousCredentialBack)
{
    const auto failingCommit = [] { throw std::runtime_error("gateway.json not saved"); };
    const QString credentialPath = path(QStringLiteral("relay-credential"));

    // The configuration's save fails after the new credential is in place.
    write(QStringLiteral("relay-credential"), oldCredential.toUtf8());
    EXPECT_THROW(replaceRelayCredential(credentialPath, newCredential.toUtf8(), failingCommit), std::runtime_error);
    EXPECT_EQ(read(QStringLiteral("relay-credential")), oldCredential.toUtf8());
    EXPECT_EQ(entries(), QStringList{QStringLiteral("relay-credential")});

    // The same with no earlier enrollment: no credential is left behind.
    QFile::remove(credentialPath);
    EXPECT_THROW(replaceRelayCredential(credentialPath, newCredential.toUtf8(), failingCommit), std::runtime_error);
    EXPECT_TRUE(entries().isEmpty()) << entries().join(u' ').toStdString();

    // The credential's own write fails (the folder is not private): the commit never runs.
    write(QStringLiteral("relay-credential"), oldCredential.toUtf8());
    QFile::setPermissions(folder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    bool committed = false;
    EXPECT_THROW(replaceRelayCredential(credentialPath, newCredential.toUtf8(), [&] { committed = true; }), Error);
    EXPECT_FALSE(committed);
    EXPECT_EQ(read(QStringLiteral("relay-credential")), oldCredential.toUtf8());
    EXPECT_EQ(entries(), QStringList{QStringLiteral("relay-credential")});

    // A copy left by an interrupted replacement does not survive the next one.
    QFile::setPermissions(folder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    write(QStringLiteral(".relay-credential.previous"), "stale");
    replaceRelayCredential(credentialPath, newCredential.toUtf8(), [&] {
        // While the configuration is saved, the new credential is already in place.
        EXPECT_EQ(read(QStringLiteral("relay-credential")), newCredential.toUtf8());
    });
    EXPECT_EQ(read(QStringLiteral("relay-credential")), newCredential.toUtf8());
    EXPECT_EQ(modeOf(credentialPath), 0600u);
    EXPECT_EQ(entries(), QStringList{QStringLiteral("relay-credential")});
}

TEST_F(RelayEnrollmentStoreTest, RemovalDropsTheRelayBeforeTheCredential)
{
    // Without gateway.json nothing is touched, not even a credential file.
    write(QStringLiteral("relay-credential"), oldCredential.toUtf8());
    store().removeRelayEnrollment();
    EXPECT_EQ(entries(), QStringList{QStringLiteral("relay-credential")});

    write(QStringLiteral("gateway.json"), configuration(oldRelay()).encode());
    store().removeRelayEnrollment();
    EXPECT_EQ(stored(), configuration());
    EXPECT_FALSE(json::parseObject(*read(QStringLiteral("gateway.json"))).contains(QStringLiteral("relay")));
    EXPECT_EQ(entries(), QStringList{QStringLiteral("gateway.json")});

    // Again, with the credential already gone.
    store().removeRelayEnrollment();
    EXPECT_EQ(stored(), configuration());

    // An undecodable file is left as it is, and so is the credential.
    write(QStringLiteral("gateway.json"), "{");
    write(QStringLiteral("relay-credential"), oldCredential.toUtf8());
    EXPECT_THROW(store().removeRelayEnrollment(), json::DecodingError);
    EXPECT_EQ(read(QStringLiteral("relay-credential")), oldCredential.toUtf8());
}

} // namespace
