// The settings model's drafts, validation, change detection, gate and synchronisation.
#include "SettingsModelFixture.h"

#include "gateway_client/GatewayAdminError.h"

#include <QNetworkReply>

#include <gtest/gtest.h>

using namespace pylora;
using namespace pylora::settings;
using namespace pylora::test;
using platform::GatewayServiceStatus;

namespace {

// The configuration file is written before the models are made, and the lifecycle model starts as
// not registered. Each test gets a fresh fixture, so no drafts carry over.
struct ModelFixture : SettingsModelFixture {
    ModelFixture(int port = 8787)
    {
        writeConfiguration(port);
        make(GatewayServiceStatus::NotRegistered, false);
        makeSettings();
    }
};

} // namespace

// Drafts are trimmed, may start with '+', and parse as signed 64-bit ASCII digits. Twenty digits
// overflow to no value, while `9223372036854775807` still parses. Saving needs 1024–65535 and a
// value other than the applied 8787, so "80" parses but cannot be saved. Any draft whose parsed
// value is not 8787 counts as unapplied, including one that does not parse.
TEST(HostSettingsModel, PortDraftsParseAndSaveByTheTable)
{
    ModelFixture f;
    const struct {
        const char *text;
        std::optional<qint64> parsed;
        bool canSave;
    } cases[] = {
        {" 8787 ", 8787, false}, // the applied port, padded
        {"+8788", 8788, true},
        {"-1", -1, false},
        {"80", 80, false},
        {"1024", 1024, true},
        {"65535", 65535, true},
        {"65536", 65536, false},
        {"9223372036854775807", 9223372036854775807LL, false},
        {"99999999999999999999", std::nullopt, false}, // twenty digits overflow
        {"8787a", std::nullopt, false},
        {"٨٧٨٧", std::nullopt, false}, // digits, but not ASCII ones
        {"+", std::nullopt, false},
        {"", std::nullopt, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        f.settings->setPortText(QString::fromUtf8(c.text));
        EXPECT_EQ(f.settings->parsedPort(), c.parsed);
        EXPECT_EQ(f.settings->canSavePort(), c.canSave);
        EXPECT_EQ(f.settings->hasUnappliedChanges(), c.parsed != 8787);
    }
}

TEST(HostSettingsModel, NamesAreCountedInCharactersAfterTrimming)
{
    ModelFixture f;
    // Eighty single-unit Han characters is the longest valid name. One more is rejected.
    const QString han(80, QChar(0x6C49));
    const struct {
        QString name;
        bool valid;
    } cases[] = {
        {han, true},
        {QStringLiteral("  ") + han + QStringLiteral("\n"), true},
        {han + QChar(0x6C49), false},
        {QStringLiteral("   "), false},
        {QStringLiteral("e\u0301").repeated(80), true}, // combining accents count with their letter
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        f.settings->setDeviceName(c.name);
        EXPECT_EQ(f.settings->nameValidationMessage().has_value(), !c.valid);
        EXPECT_EQ(f.settings->canSaveName(), c.valid);
    }
    f.settings->setDeviceName(QStringLiteral(" "));
    EXPECT_EQ(f.settings->nameValidationMessage(), QStringLiteral("名称去除前后空白后须为 1–80 个字符。"));
}

// Relay, enrollment and notification drafts never count as unapplied changes. Only the name, the
// port and the two API settings do.
TEST(HostSettingsModel, OnlyNamePortAndAPIDraftsCountAsUnapplied)
{
    ModelFixture f;
    auto &s = *f.settings;
    EXPECT_FALSE(s.hasUnappliedChanges());
    s.setRelayURL(QStringLiteral("https://relay.example"));
    s.setEnrollmentCode(QStringLiteral("abc"));
    s.setNotificationOrigin(QStringLiteral("https://push.example"));
    s.setNotificationEnrollmentCode(QStringLiteral("123"));
    EXPECT_FALSE(s.hasUnappliedChanges());

    // An invalid port draft of a switched-off API: not validated, but a change.
    s.setCodexAPIPort(QStringLiteral("45x"));
    EXPECT_FALSE(s.codexAPIValidationMessage().has_value());
    EXPECT_TRUE(s.hasCodexAPIChange());
    EXPECT_TRUE(s.hasUnappliedChanges());
    s.setCodexAPIEnabled(true);
    // The range message appears only once the API is on. Then 8787 passes the range check but
    // clashes with the Gateway's port.
    EXPECT_EQ(s.codexAPIValidationMessage(), QStringLiteral("端口必须是 1024–65535 的整数。"));
    s.setCodexAPIPort(QStringLiteral("8787"));
    EXPECT_EQ(s.codexAPIValidationMessage(), QStringLiteral("Codex API 端口不能与 Gateway 端口相同。"));

    s.discardUnappliedChanges();
    EXPECT_FALSE(s.hasUnappliedChanges());
    s.setGenerationAPIEnabled(true);
    EXPECT_TRUE(s.hasUnappliedChanges());
}

// Untouched drafts show no message. Plain http is rejected, while surrounding spaces and a bare
// trailing slash are accepted. The code must be exactly 64 hex digits, and uppercase passes, so
// registering becomes possible with a valid URL and code.
TEST(HostSettingsModel, RelayDraftsAreValidatedOnlyWhenTyped)
{
    ModelFixture f;
    auto &s = *f.settings;
    EXPECT_FALSE(s.relayURLValidationMessage().has_value());
    EXPECT_FALSE(s.enrollmentCodeValidationMessage().has_value());
    EXPECT_FALSE(s.canRegisterRelay());
    s.setRelayURL(QStringLiteral("http://relay.example"));
    EXPECT_EQ(s.relayURLValidationMessage(), QStringLiteral("Relay 地址必须是没有额外路径的 https:// 地址。"));
    s.setRelayURL(QStringLiteral(" https://relay.example/ "));
    EXPECT_FALSE(s.relayURLValidationMessage().has_value());
    s.setEnrollmentCode(QString(63, QLatin1Char('a')) + QLatin1Char('g'));
    EXPECT_EQ(s.enrollmentCodeValidationMessage(), QStringLiteral("注册码必须是 64 位十六进制字符串。"));
    EXPECT_FALSE(s.canRegisterRelay());
    s.setEnrollmentCode(QString(64, QLatin1Char('A')));
    EXPECT_TRUE(s.canRegisterRelay());
}

// An unedited draft follows applied settings read from the configuration. An edited one stays
// while its baseline moves, for example the baseline becomes 9300 while the draft keeps 9200.
// `discardUnappliedChanges` does nothing during an operation and afterwards resets drafts to the
// latest applied values.
TEST(HostSettingsModel, AppliedSettingsReplaceUneditedDraftsOnly)
{
    ModelFixture f;
    auto &s = *f.settings;
    // Another part of the app applies a new port and name.
    f.writeConfiguration(9100, QStringLiteral("Studio"));
    f.model->refresh();
    s.syncNetworkSettings();
    EXPECT_EQ(s.portText(), QStringLiteral("9100"));
    EXPECT_EQ(s.deviceName(), QStringLiteral("Studio"));

    s.setPortText(QStringLiteral("9200"));
    s.setDeviceName(QStringLiteral("Mine"));
    f.writeConfiguration(9300, QStringLiteral("Other"));
    f.model->refresh();
    s.syncNetworkSettings();
    EXPECT_EQ(s.baseline().port, 9300);
    EXPECT_EQ(s.portText(), QStringLiteral("9200"));
    EXPECT_EQ(s.deviceName(), QStringLiteral("Mine"));

    // Nothing moves while an operation runs.
    s.setOperation(HostSettingsModel::Operation::saveName);
    s.discardUnappliedChanges();
    EXPECT_EQ(s.portText(), QStringLiteral("9200"));
    s.setOperation(std::nullopt);
    s.discardUnappliedChanges();
    EXPECT_EQ(s.portText(), QStringLiteral("9300"));
    EXPECT_EQ(s.deviceName(), QStringLiteral("Other"));
}

// Each group of properties has its own signal, so an edit re-evaluates the bindings on the
// drafts and the derived values, not those on the applied values, the reads or the notices.
TEST(HostSettingsModel, EachChangeNotifiesOnlyTheGroupsItTouches)
{
    using Signal = void (HostSettingsModel::*)();
    // Each signal is connected under its group name. Names are recorded once and compared sorted,
    // so only which groups fired matters, not how often or in what order.
    const std::pair<QString, Signal> groups[] = {
        {QStringLiteral("drafts"), &HostSettingsModel::draftsChanged},
        {QStringLiteral("baselines"), &HostSettingsModel::baselinesChanged},
        {QStringLiteral("reads"), &HostSettingsModel::readsChanged},
        {QStringLiteral("notices"), &HostSettingsModel::noticesChanged},
        {QStringLiteral("confirmations"), &HostSettingsModel::confirmationsChanged},
        {QStringLiteral("operation"), &HostSettingsModel::operationChanged},
        {QStringLiteral("derived"), &HostSettingsModel::derivedChanged},
        {QStringLiteral("statusKeys"), &HostSettingsModel::statusKeysChanged},
    };
    const struct {
        const char *name;
        std::function<void(ModelFixture &)> change;
        QStringList expected;
    } cases[] = {
        {"a typed name", [](ModelFixture &f) { f.settings->setDeviceName(QStringLiteral("New")); }, {"drafts", "derived"}},
        {"a typed port", [](ModelFixture &f) { f.settings->setPortText(QStringLiteral("9100")); }, {"drafts", "derived"}},
        {"a typed API port", [](ModelFixture &f) { f.settings->setCodexAPIPort(QStringLiteral("4600")); }, {"drafts", "derived"}},
        {"a typed relay code", [](ModelFixture &f) { f.settings->setEnrollmentCode(QStringLiteral("abc")); }, {"drafts", "derived"}},
        {"a status read", [](ModelFixture &f) { runTask(f.settings->loadCodexAPIStatus()); }, {"reads", "derived"}},
        {"a notification read", [](ModelFixture &f) { runTask(f.settings->loadNotifications()); }, {"reads", "derived"}},
        {"a question", [](ModelFixture &f) { runTask(f.settings->requestCodexAPIApply(true)); }, {"confirmations", "derived"}},
        {"settings applied elsewhere",
         [](ModelFixture &f) {
             f.writeConfiguration(9100, QStringLiteral("Studio"));
             f.model->refresh();
             f.settings->syncNetworkSettings();
         },
         {"baselines", "derived", "drafts", "statusKeys"}},
    };
    for (const auto &c : cases) {
        ModelFixture f;
        QStringList notified;
        for (const auto &[name, signal] : groups)
            QObject::connect(f.settings.get(), signal, [&notified, name] {
                if (!notified.contains(name))
                    notified.append(name);
            });
        c.change(f);
        QStringList expected = c.expected;
        expected.sort();
        notified.sort();
        EXPECT_EQ(notified.join(QLatin1Char(' ')), expected.join(QLatin1Char(' '))) << c.name;
    }
}

// Each of three ways of closing the gate is paired with each of fourteen operations, giving 42
// runs. Valid drafts are typed first, so only the closed gate can stop an operation. A stopped
// operation must leave the operation unchanged, make no reads, keep the configuration bytes, and
// raise no notice or confirmation. With the gate closed, every `canSave`/`canApply` query reports
// false.
TEST(HostSettingsModel, EveryOperationWithAClosedGateDoesNothing)
{
    const std::function<void(SettingsModelFixture &)> closers[] = {
        [](SettingsModelFixture &f) { f.settings->setOperation(HostSettingsModel::Operation::notifications); },
        [](SettingsModelFixture &f) { f.model->setWorking(true); },
        [](SettingsModelFixture &f) { f.model->setStopping(true); },
    };
    const std::function<QCoro::Task<>(HostSettingsModel &)> operations[] = {
        [](HostSettingsModel &s) { return s.saveName(); },
        [](HostSettingsModel &s) { return s.checkPort(false); },
        [](HostSettingsModel &s) { return s.checkPort(true); },
        [](HostSettingsModel &s) { return s.savePort(9100); },
        [](HostSettingsModel &s) { return s.registerRelay(); },
        [](HostSettingsModel &s) { return s.removeRelay(); },
        [](HostSettingsModel &s) { return s.refreshCodexAPIStatus(); },
        [](HostSettingsModel &s) { return s.refreshGenerationAPIStatus(); },
        [](HostSettingsModel &s) { return s.requestCodexAPIApply(true); },
        [](HostSettingsModel &s) { return s.requestGenerationAPIApply(true); },
        [](HostSettingsModel &s) { return s.applyCodexAPI(lifecycle::CodexAPISettings{true, QStringLiteral("0.0.0.0"), 4600}, false); },
        [](HostSettingsModel &s) { return s.applyGenerationAPI(true, false); },
        [](HostSettingsModel &s) { return s.loadNotifications(); },
        [](HostSettingsModel &s) { return s.sendNotificationCommand(QStringLiteral("check"), std::nullopt); },
    };
    for (size_t closer = 0; closer < std::size(closers); ++closer) {
        for (size_t operation = 0; operation < std::size(operations); ++operation) {
            SCOPED_TRACE(testing::Message() << "closer " << closer << ", operation " << operation);
            ModelFixture f;
            auto &s = *f.settings;
            s.setDeviceName(QStringLiteral("New"));
            s.setPortText(QStringLiteral("9100"));
            s.setRelayURL(QStringLiteral("https://relay.example"));
            s.setEnrollmentCode(QString(64, QLatin1Char('a')));
            s.setGenerationAPIEnabled(true);
            const QByteArray before = f.configurationBytes();
            closers[closer](f);
            const auto operationBefore = s.operation();
            int changes = 0;
            QObject::connect(&s, &HostSettingsModel::operationChanged, [&] { ++changes; });
            runTask(operations[operation](s));
            EXPECT_EQ(changes, 0);
            EXPECT_EQ(s.operation(), operationBefore);
            EXPECT_EQ(f.readerCalls(), 0);
            EXPECT_EQ(f.configurationBytes(), before);
            for (const auto *notice : {&s.nameNotice(), &s.portNotice(), &s.relayNotice(), &s.notificationNotice(), &s.codexAPINotice(),
                                       &s.generationAPINotice()})
                EXPECT_FALSE(notice->has_value());
            EXPECT_FALSE(s.portConfirmationMessage() || s.codexAPIConfirmation() || s.generationAPIConfirmation());
            EXPECT_FALSE(s.canSaveName() || s.canSavePort() || s.canRegisterRelay() || s.canApplyCodexAPI() || s.canApplyGenerationAPI());
        }
    }
}

// A task is running when any session, in "sessions" or "retainedSessions", has status "running" or
// a non-null "activeTurnId". A result without "sessions" throws a `DecodingError` rather than
// reporting idle.
TEST(HostSettingsModel, TheRunningTaskCheckLooksAtBothSessionLists)
{
    const struct {
        const char *reply;
        bool running;
    } cases[] = {
        {R"({"result":{"sessions":[]}})", false},
        {R"({"result":{"sessions":[{"id":"a","status":"idle"}]}})", false},
        {R"({"result":{"sessions":[{"id":"a","status":"running"}]}})", true},
        {R"({"result":{"sessions":[{"id":"a","status":"idle","activeTurnId":"t"}]}})", true},
        {R"({"result":{"sessions":[],"retainedSessions":[{"id":"b","status":"running"}]}})", true},
        {R"({"result":{"sessions":[{"id":"a","status":"idle","activeTurnId":null}]}})", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(HostSettingsModel::sessionListHasRunningTask(c.reply), c.running);
    }
    EXPECT_THROW(HostSettingsModel::sessionListHasRunningTask(R"({"result":{}})"), json::DecodingError);
}

namespace {

// Suspends once and then fails, so the error arrives asynchronously, as it would from a real read.
QCoro::Task<gateway::GatewayNotificationStatus> failingRead(std::function<void()> fail)
{
    co_await sleepFor(std::chrono::milliseconds(0));
    fail();
    co_return gateway::GatewayNotificationStatus{};
}

} // namespace

// Only a cancelled notification read stays silent: a transfer that ran out of time ends, like
// any failure, in the warning.
TEST(HostSettingsModel, OnlyACancelledNotificationReadStaysSilent)
{
    // Time-outs and refusals both leave a notification notice. Only a `CancelledError` leaves
    // none. In every case the loading flag is cleared afterwards.
    const struct {
        const char *name;
        std::function<void()> fail;
        bool warns;
    } cases[] = {
        {"time-out", [] { throw gateway::GatewayTransportError(QNetworkReply::TimeoutError); }, true},
        {"refused", [] { throw gateway::GatewayTransportError(QNetworkReply::ConnectionRefusedError); }, true},
        {"cancelled", [] { throw CancelledError(); }, false},
    };
    for (const auto &c : cases) {
        ModelFixture f;
        // A separate model is built from a `Setup` carrying the fixture's lifecycle and status, so
        // only the notification reader is replaced. The reader ignores its integer argument.
        HostSettingsModel::Setup setup;
        setup.lifecycle = f.model.get();
        setup.status = f.status.get();
        setup.readNotificationStatus = [fail = c.fail](int) { return failingRead(fail); };
        HostSettingsModel model(std::move(setup));
        runTask(model.loadNotifications());
        EXPECT_EQ(model.notificationNotice().has_value(), c.warns) << c.name;
        EXPECT_FALSE(model.isLoadingNotifications()) << c.name;
    }
}
