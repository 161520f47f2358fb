/*
 * Exercises ManagedGatewayConfigurationStore and the settings validators against a temporary
 * folder: loading and preparing gateway.json, reading and writing the Codex and generation API
 * files with their privacy checks, and logging files that cannot be used. Each test writes raw
 * bytes or a fake Codex script into the folder, calls a freshly made store, then compares results,
 * file modes and captured log text. A new store is built for each call, so what one call leaves on
 * disk is the only state the next call sees. Expected errors are compared by description text
 * taken from the same factory functions the code under test uses.
 */
#include "lifecycle/GatewayLifecycleError.h"
#include "lifecycle/GatewayLifecycleModel.h"
#include "lifecycle/ManagedGatewayConfigurationStore.h"

#include "CoroTest.h"
#include "LogCapture.h"
#include "common/Json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pylora;
using namespace pylora::lifecycle;
using namespace std::chrono_literals;

namespace {

// All paths sit under a QTemporaryDir that is removed with the fixture, and the lifecycle log
// category is captured so tests can search it.
class ConfigurationStoreTest : public testing::Test {
protected:
    QString folder() const { return m_dir.path() + QStringLiteral("/Pylora"); }
    // The acceptance flag selects the other edition's defaults: the tests below get port 18787
    // with it and 8787 without it.
    ManagedGatewayConfigurationStore store(bool acceptance = false) const { return {folder(), acceptance}; }
    // Bytes are written as given, valid JSON or not, so that decoding failures can be staged; the
    // ASSERT here returns only from this helper, not from the test.
    void writeGatewayFile(const QByteArray &bytes)
    {
        QDir().mkpath(folder());
        QFile file(folder() + QStringLiteral("/gateway.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    // Returns the path so that a test can link to it; the default owner read and write permission
    // is mode 0600, the mode the store itself writes.
    QString writeFile(const QString &name, const QByteArray &bytes, QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner)
    {
        QDir().mkpath(folder());
        const QString path = folder() + QLatin1Char('/') + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.setPermissions(permissions);
        return path;
    }
    QJsonObject readJson(const QString &name) const
    {
        QFile file(folder() + QLatin1Char('/') + name);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return json::parseObject(file.readAll());
    }
    // Uses stat so the result is the raw permission bits; masking with 0777 drops the file-type
    // and special bits, so a private file compares equal to 0600 and a folder to 0700.
    static mode_t modeOf(const QString &path)
    {
        struct stat info {};
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
        return info.st_mode & 0777;
    }
    // A fake Codex CLI alone on the lookup's PATH.
    CodexDiscovery::Environment codex(const QByteArray &version = "codex-cli 0.9.0")
    {
        // The returned Environment has this bin folder as its whole PATH, a home inside the
        // temporary folder and an empty bundle folder, so this script is the first candidate the
        // lookup tries.
        const QString bin = m_dir.path() + QStringLiteral("/bin");
        QDir().mkpath(bin);
        QFile file(bin + QStringLiteral("/codex"));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The version is placed unescaped inside single quotes, so it must not contain a quote; a
        // value without the codex-cli form, such as codex 1, makes discovery fail.
        file.write("#!/bin/sh\necho '" + version + "'\n");
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return {bin, m_dir.path() + QStringLiteral("/home"), QString()};
    }
    // Turns any thrown Error into its description and a normal return into nullopt, so one
    // EXPECT_EQ can compare an expected message or the absence of one; exceptions not derived from
    // Error still propagate.
    static std::optional<QString> errorText(const std::function<void()> &call)
    {
        try {
            call();
        } catch (const Error &error) {
            return error.description();
        }
        return std::nullopt;
    }

    QTemporaryDir m_dir;
    test::LogCapture m_log{"pylora.lifecycle", test::LogCapture::Output::Quiet}; // the broken files that tests write are expected, not worth a warning
};

TEST_F(ConfigurationStoreTest, NetworkSettingsFallBackToEditionDefaults)
{
    // Only the default name's non-emptiness is checked, so the test holds whatever
    // defaultNetworkSettings returns on this machine.
    const QString defaultName = defaultNetworkSettings(false).deviceName;
    EXPECT_FALSE(defaultName.isEmpty());
    EXPECT_EQ(store(false).loadNetworkSettings(), (GatewayNetworkSettings{defaultName, 8787}));
    EXPECT_EQ(store(true).loadNetworkSettings(), (GatewayNetworkSettings{defaultName, 18787}));

    // A decodable file without deviceName or port still yields the edition defaults for those
    // fields, here the acceptance port 18787.
    writeGatewayFile(R"({"version": 1, "hostId": "host_x", "codexExecutable": "/c", "codexVersion": "codex-cli 1"})");
    EXPECT_EQ(store(true).loadNetworkSettings(), (GatewayNetworkSettings{defaultName, 18787}));

    // Stored values come back as stored, even when they would not pass validation.
    writeGatewayFile(R"({"version": 7, "hostId": "host_x", "codexExecutable": "/c", "codexVersion": "codex-cli 1",
                         "deviceName": "  ", "port": 80})");
    // Version 7 is read too; loading does not reject an unknown version.
    EXPECT_EQ(store().loadNetworkSettings(), (GatewayNetworkSettings{QStringLiteral("  "), 80}));

    // Undecodable files give the defaults.
    writeGatewayFile(R"({"version": 1, "hostId": "host_x", "codexExecutable": "/c", "deviceName": "Desk", "port": 9000})");
    // A missing codexVersion makes the whole file undecodable, not just that field absent, so its
    // name Desk and port 9000 are ignored.
    EXPECT_EQ(store().loadNetworkSettings(), (GatewayNetworkSettings{defaultName, 8787}));
    writeGatewayFile("not json");
    EXPECT_EQ(store().loadNetworkSettings(), (GatewayNetworkSettings{defaultName, 8787}));
}

TEST(GatewaySettingsTest, NetworkSettingsTrimTheNameAndRefuseBlankOrLongNamesAndPortsOutOfRange)
{
    // Eighty characters is the longest name accepted; the list below shows that one more is
    // refused.
    const QString eighty(80, QLatin1Char('a'));
    EXPECT_EQ(validateNetworkSettings(QStringLiteral("  Desk \n"), 1024), (GatewayNetworkSettings{QStringLiteral("Desk"), 1024}));
    EXPECT_EQ(validateNetworkSettings(eighty, 65535).deviceName, eighty);
    // Counted as user-perceived characters: 80 flags of two code points each pass.
    EXPECT_NO_THROW(validateNetworkSettings(QString::fromUtf8("\xF0\x9F\x87\xA8\xF0\x9F\x87\xB3").repeated(80), 8787));
    // Each pair is just past a bound: blank after trimming, 81 characters, port 1023 below the
    // 1024 floor, and 65536 above 65535.
    const std::pair<QString, qint64> invalid[] = {
        {QStringLiteral("   "), 8787}, {eighty + QLatin1Char('a'), 8787}, {QStringLiteral("Desk"), 1023}, {QStringLiteral("Desk"), 65536}};
    for (const auto &[name, port] : invalid)
        EXPECT_THROW(validateNetworkSettings(name, port), GatewayLifecycleError) << name.toStdString() << port;
}

TEST(GatewaySettingsTest, CodexAPIValidation)
{
    // The expected errors are descriptions built from the same problem objects, so the test
    // follows any change of wording.
    const QString listen = CodexAPIProblem::listenAddress();
    const QString range = GatewayLifecycleError::invalidPort().description();
    struct Case {
        CodexAPISettings settings;
        std::optional<QString> error;
    };
    // The Gateway port passed to validate is 8787: the Codex API clashes with it only when
    // enabled, yet address and port-range errors apply even when disabled, and only dotted IPv4
    // without leading zeros, padding, signs or names passes.
    const Case cases[] = {
        {{false, QStringLiteral("0.0.0.0"), 4500}, std::nullopt},
        {{true, QStringLiteral("192.168.1.20"), 4500}, std::nullopt},
        {{false, QStringLiteral("00.0.0.0"), 4500}, listen},
        {{false, QStringLiteral("1.2.3.4.5"), 4500}, listen},
        {{false, QStringLiteral("256.1.1.1"), 4500}, listen},
        {{false, QStringLiteral(" 1.2.3.4"), 4500}, listen},
        {{false, QStringLiteral("1..2.3"), 4500}, listen},
        {{false, QStringLiteral("+1.2.3.4"), 4500}, listen},
        {{false, QStringLiteral("::1"), 4500}, listen},
        {{true, QStringLiteral("localhost"), 4500}, listen},
        {{false, QStringLiteral("0.0.0.0"), 1023}, range},
        {{false, QStringLiteral("0.0.0.0"), 65536}, range},
        {{true, QStringLiteral("0.0.0.0"), 8787}, CodexAPIProblem::portClash()},
        {{false, QStringLiteral("0.0.0.0"), 8787}, std::nullopt},
    };
    // Only GatewayLifecycleError is caught; any other exception fails the test instead of being
    // compared.
    for (const Case &testCase : cases) {
        std::optional<QString> error;
        try {
            testCase.settings.validate(8787);
        } catch (const GatewayLifecycleError &failure) {
            error = failure.description();
        }
        EXPECT_EQ(error, testCase.error) << testCase.settings.host.toStdString() << " " << testCase.settings.port;
    }
}

TEST_F(ConfigurationStoreTest, PreparationWritesAndKeepsIdentity)
{
    // No gateway.json exists yet, so preparation creates a new identity, probes the fake CLI and
    // writes the file with the acceptance port 18787.
    const auto first = store(true).prepareManagedConfiguration(std::nullopt, codex());
    EXPECT_EQ(first.version, 1);
    // The host id must be host_ followed by 36 lowercase hex digits and hyphens, the length of a
    // UUID string.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\Ahost_[0-9a-f-]{36}\\z")).match(first.hostId).hasMatch()) << first.hostId.toStdString();
    EXPECT_EQ(first.codexVersion, QStringLiteral("codex-cli 0.9.0"));
    EXPECT_EQ(first.codexExecutable, m_dir.path() + QStringLiteral("/bin/codex"));
    EXPECT_EQ(first.port, 18787);
    EXPECT_FALSE(first.relay);
    // Folder 0700 and file 0600 leave the stored identity readable and writable by the owner
    // alone.
    EXPECT_EQ(modeOf(folder()), 0700u);
    EXPECT_EQ(modeOf(folder() + QStringLiteral("/gateway.json")), 0600u);
    const QJsonObject written = readJson(QStringLiteral("gateway.json"));
    // With no relay set, the key is left out of the file, and decoding the pretty-printed text
    // gives back a configuration equal to the returned one.
    EXPECT_FALSE(written.contains(QStringLiteral("relay")));
    EXPECT_EQ(ManagedGatewayConfiguration::decode(json::prettyPrinted(written)), first);

    // Relay, identity, name and port stay; the Codex lookup is refreshed.
    auto stored = first;
    // Version 7 and a relay are saved so that the next preparation can show it resets the version
    // to 1 while carrying the relay over.
    stored.version = 7;
    stored.relay = GatewayRelaySettings{QStringLiteral("https://relay.example"), QStringLiteral("r1"), QStringLiteral("/c")};
    stored.deviceName = QStringLiteral("Desk");
    stored.port = 9000;
    store(true).save(stored);
    const auto second = store(true).prepareManagedConfiguration(std::nullopt, codex("codex-cli 1.0.0"));
    EXPECT_EQ(second.version, 1);
    EXPECT_EQ(second.hostId, first.hostId);
    EXPECT_EQ(second.relay, stored.relay);
    EXPECT_EQ(second.deviceName, QStringLiteral("Desk"));
    EXPECT_EQ(second.port, 9000);
    EXPECT_EQ(second.codexVersion, QStringLiteral("codex-cli 1.0.0"));

    // Given settings replace name and port, trimmed.
    const auto third = store(true).prepareManagedConfiguration(GatewayNetworkSettings{QStringLiteral(" Office "), 9100}, codex());
    EXPECT_EQ(third.deviceName, QStringLiteral("Office"));
    EXPECT_EQ(third.port, 9100);

    // updateDeviceName trims and stores only the name; the port read back is the 9100 that the
    // previous preparation wrote.
    EXPECT_EQ(store().updateDeviceName(QStringLiteral(" Lab ")).deviceName, QStringLiteral("Lab"));
    EXPECT_EQ(store().loadNetworkSettings(), (GatewayNetworkSettings{QStringLiteral("Lab"), 9100}));
}

TEST_F(ConfigurationStoreTest, PreparationFailuresWriteNothing)
{
    // With no gateway.json at all, updating the name fails with configurationUnavailable instead
    // of creating a file.
    EXPECT_EQ(errorText([&] { store().updateDeviceName(QStringLiteral("Desk")); }), GatewayLifecycleError::configurationUnavailable().description());

    // A file without codexVersion blocks every preparation, but readers still get defaults.
    const QByteArray damaged = R"({"version": 1, "hostId": "host_x", "codexExecutable": "/c", "port": 9000})";
    writeGatewayFile(damaged);
    // prepare rethrows the decoding error instead of replacing the file, while readers fall back
    // to defaults; the bytes are compared afterwards to show the file was left untouched.
    EXPECT_THROW(store().prepareManagedConfiguration(std::nullopt, codex()), json::DecodingError);
    EXPECT_EQ(store().loadNetworkSettings().port, 8787);
    QFile file(folder() + QStringLiteral("/gateway.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), damaged);
    file.close();

    QFile::remove(folder() + QStringLiteral("/gateway.json"));
    // The next failures run with no file present: port 80, a CLI whose version line lacks
    // codex-cli, and a cancelled token; the existence check after them shows that none of them
    // wrote.
    EXPECT_EQ(errorText([&] { store().prepareManagedConfiguration(GatewayNetworkSettings{QStringLiteral("Desk"), 80}, codex()); }),
              GatewayLifecycleError::invalidPort().description());
    EXPECT_EQ(errorText([&] { store().prepareManagedConfiguration(std::nullopt, codex("codex 1")); }),
              GatewayLifecycleError::codexNotFound().description());
    Cancellation token;
    token.cancel();
    // The token is cancelled before prepare starts, so the task ends with CancelledError and
    // leaves no file behind.
    EXPECT_THROW(test::runTask(store().prepare(std::nullopt, codex(), token)), CancelledError);
    EXPECT_FALSE(QFileInfo::exists(folder() + QStringLiteral("/gateway.json")));

    // The same call without a token then succeeds with the non-acceptance port 8787, so the
    // earlier failures left nothing that blocks a later preparation.
    EXPECT_EQ(test::runTask(store().prepare(std::nullopt, codex())).port, 8787);
}

TEST_F(ConfigurationStoreTest, CancelledPreparationEndsOnlyAfterItsWorker)
{
    // The caller cancels while the worker waits for a Codex probe. The caller's lock ends with
    // the preparation, so the worker (and the probe it runs) must be gone when it returns.
    const CodexDiscovery::Environment environment = codex();
    // The probe script writes its own pid and then replaces itself with sleep, so that pid is the
    // process that must be gone once prepare has thrown.
    const QString pidFile = m_dir.path() + QStringLiteral("/probe.pid");
    QFile script(environment.pathVariable + QStringLiteral("/codex"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
    script.write("#!/bin/sh\necho $$ > '" + QFile::encodeName(pidFile) + "'\nexec sleep 5\n");
    script.close();

    Cancellation token;
    // Polls every 5 ms and cancels only once the pid file has content, so the cancellation lands
    // while the probe runs, not before it starts.
    QTimer cancelOnceProbing;
    cancelOnceProbing.callOnTimeout([&] {
        if (QFileInfo(pidFile).size() > 0)
            token.cancel();
    });
    cancelOnceProbing.start(5ms);

    EXPECT_THROW(test::runTask(store().prepare(std::nullopt, environment, token)), CancelledError);
    QFile pid(pidFile);
    ASSERT_TRUE(pid.open(QIODevice::ReadOnly));
    const pid_t probe = pid.readAll().trimmed().toInt();
    ASSERT_GT(probe, 0);
    // kill with signal 0 sends nothing and only reports whether the pid still exists; a nonzero
    // result means the probe has ended.
    EXPECT_NE(::kill(probe, 0), 0) << "the worker's probe still runs";
    // Lets any task left on the global thread pool finish before the fixture removes the temporary
    // folder.
    QThreadPool::globalInstance()->waitForDone();
}

TEST_F(ConfigurationStoreTest, UnusableFilesAreLoggedWithTheirCauseButNoKey)
{
    // Missing codexVersion makes the file unusable; the log must name both the file and the
    // missing field.
    writeGatewayFile(R"({"version": 1, "hostId": "host_x", "codexExecutable": "/c", "port": 9000})");
    EXPECT_EQ(store().loadNetworkSettings().port, 8787);
    EXPECT_TRUE(m_log.text().contains(QStringLiteral("gateway.json")) && m_log.text().contains(QStringLiteral("codexVersion")))
        << m_log.text().toStdString();

    // A 63-character key, one short of the 64 characters a generated key has, is rejected as
    // invalid.
    const QByteArray shortKey(63, 'a');
    writeFile(QStringLiteral("codex-api.json"), R"({"enabled": true, "host": "0.0.0.0", "port": 4500, "key": ")" + shortKey + "\"}");
    // The generation API file is group-readable, which is enough for it to be ignored, so the
    // model reads it as not enabled.
    writeFile(QStringLiteral("generation-api.json"), R"({"enabled": true})", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    // Reading the settings through the model is what produces the log lines checked below.
    const GatewayLifecycleModel model({store(), nullptr, {}, {}, {}, {}, platform::GatewayServiceStatus::NotRegistered});
    EXPECT_EQ(model.codexAPISettings(), CodexAPISettings{});
    EXPECT_FALSE(model.generationAPISettings().enabled);
    EXPECT_TRUE(m_log.text().contains(GatewayLifecycleError::invalidCodexAPI(CodexAPIProblem::invalidKey()).description())) << m_log.text().toStdString();
    EXPECT_TRUE(m_log.text().contains(QStringLiteral("generation-api.json"))) << m_log.text().toStdString();
    // The rejected key itself must never appear in the log.
    EXPECT_FALSE(m_log.text().contains(QString::fromLatin1(shortKey)));
}

TEST_F(ConfigurationStoreTest, APIFilesAreReadOnlyWhenPrivateAndValid)
{
    const QString insecure = CodexAPIProblem::insecureFile();
    const QByteArray key(64, 'a');
    const QByteArray valid = R"({"enabled": true, "host": "0.0.0.0", "port": 4500, "key": ")" + key + R"("})";
    // With no file at all, the store returns an empty optional rather than an error.
    EXPECT_FALSE(store().loadStoredCodexAPIConfiguration());

    struct Case {
        const char *name;
        std::function<void()> arrange;
        std::optional<QString> error;
    };
    // Each case starts from a removed file: mode 0700 passes while 0640 fails, padding to 4097
    // bytes makes the file too large, and a link is refused even when its target is private.
    const Case cases[] = {
        {"private file", [&] { writeFile(QStringLiteral("codex-api.json"), valid); }, std::nullopt},
        {"mode 0700", [&] { writeFile(QStringLiteral("codex-api.json"), valid, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); }, std::nullopt},
        {"mode 0640", [&] { writeFile(QStringLiteral("codex-api.json"), valid, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup); }, insecure},
        {"larger than 4096 bytes", [&] { writeFile(QStringLiteral("codex-api.json"), valid + QByteArray(4097 - valid.size(), ' ')); }, insecure},
        {"link to a private file",
         [&] {
             const QString target = writeFile(QStringLiteral("target.json"), valid);
             QFile::remove(folder() + QStringLiteral("/codex-api.json"));
             QFile::link(target, folder() + QStringLiteral("/codex-api.json"));
         },
         insecure},
        {"upper-case key", [&] { writeFile(QStringLiteral("codex-api.json"), QByteArray(valid).replace(key, key.toUpper())); }, CodexAPIProblem::invalidKey()},
        {"short key", [&] { writeFile(QStringLiteral("codex-api.json"), QByteArray(valid).replace(key, key.left(63))); }, CodexAPIProblem::invalidKey()},
        {"enabled without key", [&] { writeFile(QStringLiteral("codex-api.json"), R"({"enabled": true, "host": "0.0.0.0", "port": 4500})"); }, CodexAPIProblem::missingKey()},
        {"disabled without key", [&] { writeFile(QStringLiteral("codex-api.json"), R"({"enabled": false, "host": "0.0.0.0", "port": 4500})"); }, std::nullopt},
        {"enabled on the Gateway port", [&] { writeFile(QStringLiteral("codex-api.json"), QByteArray(valid).replace("4500", "8787")); }, CodexAPIProblem::portClash()},
        {"host name", [&] { writeFile(QStringLiteral("codex-api.json"), QByteArray(valid).replace("0.0.0.0", "example.com")); }, CodexAPIProblem::listenAddress()},
    };
    for (const Case &testCase : cases) {
        QFile::remove(folder() + QStringLiteral("/codex-api.json"));
        testCase.arrange();
        EXPECT_EQ(errorText([&] { store().loadStoredCodexAPIConfiguration(); }), testCase.error) << testCase.name;
    }

    QFile::remove(folder() + QStringLiteral("/codex-api.json"));
    // A link whose target does not exist reads as no file at all, not as an insecure one.
    QFile::link(folder() + QStringLiteral("/nothing"), folder() + QStringLiteral("/codex-api.json"));
    EXPECT_FALSE(store().loadStoredCodexAPIConfiguration());
}

TEST_F(ConfigurationStoreTest, APIFileKeysAreMadeKeptAndRotated)
{
    // Disabled with no file: no key.
    store().writeGenerationAPIConfiguration(false, false);
    // Even a disabled write creates the file at mode 0600, and without enabling no key is
    // generated.
    EXPECT_FALSE(readJson(QStringLiteral("generation-api.json")).contains(QStringLiteral("key")));
    EXPECT_EQ(modeOf(folder() + QStringLiteral("/generation-api.json")), 0600u);

    const CodexAPISettings enabled{true, QStringLiteral("127.0.0.1"), 4600};
    // The second argument asks for a new key; with false an existing key is kept, and enabling
    // with no key present creates one.
    store().writeCodexAPIConfiguration(enabled, false);
    const auto created = store().loadStoredCodexAPIConfiguration();
    ASSERT_TRUE(created && created->key);
    EXPECT_EQ(created->settings(), enabled);
    EXPECT_EQ(modeOf(folder() + QStringLiteral("/codex-api.json")), 0600u);

    // Disabling keeps the stored key, so enabling again reuses it; only the rotate flag replaces
    // it with a new 64-character key.
    store().writeCodexAPIConfiguration({false, QStringLiteral("0.0.0.0"), 4600}, false);
    EXPECT_EQ(store().loadStoredCodexAPIConfiguration()->key, created->key);
    store().writeCodexAPIConfiguration(enabled, true);
    const auto rotated = store().loadStoredCodexAPIConfiguration();
    EXPECT_NE(rotated->key, created->key);
    EXPECT_EQ(rotated->key->size(), 64);

    // An insecure file blocks saving until the key is reset.
    QFile::setPermissions(folder() + QStringLiteral("/codex-api.json"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    // A world-readable file makes a plain save fail with insecureFile, but a save that rotates the
    // key rewrites the file and restores mode 0600.
    EXPECT_EQ(errorText([&] { store().writeCodexAPIConfiguration(enabled, false); }), CodexAPIProblem::insecureFile());
    store().writeCodexAPIConfiguration(enabled, true);
    EXPECT_EQ(modeOf(folder() + QStringLiteral("/codex-api.json")), 0600u);

    // Refused settings write nothing.
    EXPECT_THROW(store().writeCodexAPIConfiguration({true, QStringLiteral("0.0.0.0"), 8787}, false), GatewayLifecycleError);
    // Port 8787 clashes with the Gateway port, so the write above threw and the file still holds
    // port 4600.
    EXPECT_EQ(store().loadStoredCodexAPIConfiguration()->port, 4600);
}

} // namespace
