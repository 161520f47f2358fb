// The settings saves: what is written, whether and how the service restarts, and what the
// caller is told when a step fails.
#include "LifecycleModelFixture.h"

#include "lifecycle/GatewayStartupError.h"

#include <QCryptographicHash>
#include <QJsonArray>

#include <gtest/gtest.h>

using namespace pylora;
using namespace pylora::lifecycle;
using platform::GatewayServiceStatus;
using Fixture = test::LifecycleModelFixture;

namespace {

// The test sets this preference before saving and checks whether the save removes it; it is
// cleared only when the save fully succeeds.
const QString RecoveryPaused = QStringLiteral("gateway.recoveryPaused");

} // namespace

TEST(GatewayLifecycleSettings, PortSaveWritesThenRestartsOnlyAWantedService)
{
    // Each value injects one fault into the port save; `none` runs the save under the status and
    // wish given by the case.
    enum class Trouble { none, codexAPIOnNewPort, noCodex, neverReady, missingResource };
    struct Case {
        const char *name;
        GatewayServiceStatus status;
        bool desired;
        Trouble trouble;
        bool result;
        // `written` says whether the new port and name reach the configuration file; when false,
        // the file must be unchanged byte for byte.
        bool written;
        // `registrations` and `unregistrations` count service calls, showing whether the save
        // restarted, only started, or did nothing.
        int registrations;
        int unregistrations;
        QString error;
        // Whether the paused-recovery preference is gone afterwards.
        bool recoveryCleared;
    };
    // A service that is switched off or awaiting approval gets the write without a restart. A
    // running service is unregistered and registered once. A wanted but unregistered service is
    // only registered. The port clash and the missing CLI are refused before writing. A
    // never-ready restart and a missing resource keep the write and return true, but report an
    // error.
    const Case cases[] = {
        {"switched off", GatewayServiceStatus::Enabled, false, Trouble::none, true, true, 0, 0, {}, true},
        {"awaiting approval", GatewayServiceStatus::RequiresApproval, true, Trouble::none, true, true, 0, 0, {}, true},
        {"running", GatewayServiceStatus::Enabled, true, Trouble::none, true, true, 1, 1, {}, true},
        {"wanted but not registered", GatewayServiceStatus::NotRegistered, true, Trouble::none, true, true, 1, 0, {}, true},
        {"Codex API on the new port", GatewayServiceStatus::Enabled, true, Trouble::codexAPIOnNewPort, false, false, 0, 0,
         QStringLiteral("Codex API 端口不能与 Gateway 端口相同。"), false},
        {"no Codex CLI", GatewayServiceStatus::Enabled, true, Trouble::noCodex, false, false, 0, 0,
         GatewayLifecycleError::codexNotFound().description(), false},
        {"restart never ready", GatewayServiceStatus::Enabled, true, Trouble::neverReady, true, true, 1, 1,
         GatewayStartupError::timedOut().description(), false},
        {"bundle resource missing", GatewayServiceStatus::Enabled, true, Trouble::missingResource, true, true, 0, 0,
         GatewayStartupError::missingResource(QStringLiteral("bin/node")).description(), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.writeConfiguration(8787);
        if (c.trouble == Trouble::codexAPIOnNewPort) {
            // This configuration already claims port 9100, the port the save asks for, so the
            // clash check refuses before anything is written.
            const QString api = QStringLiteral(R"({"enabled":true,"host":"0.0.0.0","port":9100,"key":"%1"})").arg(QString(64, QLatin1Char('a')));
            QFile file(f.store.filePath(QStringLiteral("codex-api.json")));
            file.open(QIODevice::WriteOnly);
            file.write(api.toUtf8());
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        }
        f.codexInstalled = c.trouble != Trouble::noCodex;
        // With the Gateway never answering, the restart registers the service but never sees it
        // ready, which leads to the timed-out error.
        f.gatewayAnswers = c.trouble != Trouble::neverReady;
        if (c.trouble == Trouble::missingResource)
            f.preflight = [] { throw GatewayStartupError::missingResource(QStringLiteral("bin/node")); };
        auto &model = f.make(c.status, c.desired);
        // The preference is set after the model is made, so only the save can clear it.
        f.preferences.setValue(RecoveryPaused, true);
        // The bytes from before the save are kept for the cases that must leave the file
        // untouched.
        const QByteArray before = f.configurationBytes();

        EXPECT_EQ(test::runTask(model.saveNetworkSettings(QStringLiteral("  Studio\n"), 9100)), c.result);
        const auto stored = ManagedGatewayConfiguration::decode(f.configurationBytes());
        if (c.written) {
            EXPECT_EQ(stored.port, 9100);
            EXPECT_EQ(stored.deviceName, QStringLiteral("Studio"));
        } else {
            EXPECT_EQ(f.configurationBytes(), before);
        }
        EXPECT_EQ(f.service->registrations, c.registrations);
        EXPECT_EQ(f.service->unregistrations, c.unregistrations);
        EXPECT_EQ(model.errorMessage(), c.error);
        EXPECT_EQ(f.preferences.contains(RecoveryPaused), !c.recoveryCleared);
        // The working flag is cleared on every path, including refusals and failed restarts.
        EXPECT_FALSE(model.isWorking());
    }
}

TEST(GatewayLifecycleSettings, RefusedWhileAnotherOperationRunsWithoutTouchingTheMessage)
{
    Fixture f;
    f.writeConfiguration(8787);
    auto &model = f.make(GatewayServiceStatus::Enabled, true);
    // An earlier message is set up front; a refused save must neither replace it nor clear it.
    model.setErrorMessage(QStringLiteral("earlier"));
    model.setWorking(true);
    // A save that cannot start because another operation runs returns false without doing
    // anything.
    EXPECT_FALSE(test::runTask(model.saveNetworkSettings(QStringLiteral("Studio"), 9100)));
    EXPECT_FALSE(test::runTask(model.saveCodexAPISettings(CodexAPISettings{true, QStringLiteral("0.0.0.0"), 4500}, false)));
    model.setWorking(false);
    // Stopping blocks saves just as working does.
    model.setStopping(true);
    EXPECT_FALSE(test::runTask(model.saveGenerationAPISettings(true, false)));
    EXPECT_EQ(model.errorMessage(), QStringLiteral("earlier"));
    EXPECT_EQ(ManagedGatewayConfiguration::decode(f.configurationBytes()).port, 8787);
    // The refused generation save did not create its configuration file.
    EXPECT_FALSE(QFile::exists(f.store.filePath(QStringLiteral("generation-api.json"))));
    EXPECT_EQ(f.service->registrations, 0);
}

// The fingerprint is of the key's text; switching off keeps the key, rotating replaces it.
TEST(GatewayLifecycleSettings, APISavesKeepOrRotateTheKeyAndRestart)
{
    enum class API { codex, generation };
    for (API api : {API::codex, API::generation}) {
        SCOPED_TRACE(api == API::codex ? "Codex API" : "generation API");
        Fixture f;
        f.writeConfiguration(8787);
        auto &model = f.make(GatewayServiceStatus::Enabled, true);
        auto save = [&](bool enabled, bool rotate) {
            return api == API::codex ? test::runTask(model.saveCodexAPISettings(CodexAPISettings{enabled, QStringLiteral("0.0.0.0"), 4500}, rotate))
                                     : test::runTask(model.saveGenerationAPISettings(enabled, rotate));
        };
        auto fingerprint = [&] { return api == API::codex ? model.codexAPIKeyFingerprint() : model.generationAPIKeyFingerprint(); };
        auto storedKey = [&] {
            // The stored key is optional; `value_or` turns an absent key into an empty string.
            const auto key = api == API::codex ? f.store.loadStoredCodexAPIConfiguration()->key : f.store.loadStoredGenerationAPIConfiguration()->key;
            return key.value_or(QString());
        };
        // No fingerprint exists before the first save has generated a key.
        EXPECT_EQ(fingerprint(), std::nullopt);

        ASSERT_TRUE(save(true, false));
        const QString key = storedKey();
        // Enabling for the first time generates a 64-character key.
        ASSERT_EQ(key.size(), 64);
        const auto first = fingerprint();
        // The fingerprint is the lowercase hex SHA-256 of the key's UTF-8 bytes.
        EXPECT_EQ(first, QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex()));
        EXPECT_EQ(f.service->registrations, 1);
        EXPECT_EQ(model.errorMessage(), QString());
        EXPECT_TRUE(api == API::codex ? model.codexAPISettings().enabled : model.generationAPISettings().enabled);

        ASSERT_TRUE(save(false, false));
        // Switching the API off keeps the key, so re-enabling later restores the same fingerprint.
        EXPECT_EQ(storedKey(), key);
        EXPECT_EQ(fingerprint(), first);

        ASSERT_TRUE(save(true, true));
        // Rotating while enabling replaces the key, and with it the fingerprint.
        EXPECT_NE(storedKey(), key);
        EXPECT_NE(fingerprint(), first);
        EXPECT_EQ(f.service->registrations, 3);
    }
}

TEST(GatewayLifecycleSettings, NameChangeBeforeAnyStartCreatesTheFileAndRestartsNothing)
{
    Fixture f;
    auto &model = f.make(GatewayServiceStatus::Enabled, true);
    // No configuration file exists yet, so the save has to create one.
    ASSERT_FALSE(QFile::exists(f.store.filePath(QStringLiteral("gateway.json"))));
    // The body is passed as a `std::function` so `performOperation` can run it as the operation's
    // work.
    std::function<QCoro::Task<>()> body = [&model] { return model.saveDeviceName(QStringLiteral(" Studio ")); };
    EXPECT_TRUE(test::runTask(model.performOperation(false, body)));
    const auto stored = ManagedGatewayConfiguration::decode(f.configurationBytes());
    EXPECT_EQ(stored.deviceName, QStringLiteral("Studio"));
    // The created file gets the fixture's host id as well as the trimmed name.
    EXPECT_EQ(stored.hostId, Fixture::HostId);
    EXPECT_EQ(model.deviceName(), QStringLiteral("Studio"));
    // Neither a registration nor an unregistration happens; a name change before any start
    // restarts nothing.
    EXPECT_EQ(f.service->registrations + f.service->unregistrations, 0);
}
