// The sleep-prevention wish: its file, the Gateway's report and the two loops that follow it.
#include "settings/HostPowerModel.h"

#include "CoroTest.h"
#include "LogCapture.h"
#include "gateway_client/GatewayAdminError.h"

#include <QCoroSignal>
#include <QDir>
#include <QFile>

#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace pylora;
using namespace pylora::settings;
using namespace pylora::test;
using namespace std::chrono_literals;
using gateway::GatewayPowerStatus;

namespace {

// The settings folder handed to the store. `filePath` asks the store itself, so the file name
// comes from the store's code.
QString folder() { return QDir::homePath() + QStringLiteral("/support"); }
QString filePath() { return HostPowerSettingsStore{folder()}.filePath(); }

// Makes the folder owner-only, then writes the bytes, truncating any earlier file. Permissions are
// applied after writing, so each case can set modes the store must refuse. An `ASSERT` here
// returns only from this helper.
void write(const QByteArray &bytes, QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner)
{
    QDir().mkpath(folder());
    QFile::setPermissions(folder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile file(filePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    file.setPermissions(permissions);
}

// Carries the one signal that held reads wait on.
class Gate : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void opened();
};

// A Gateway whose power replies the test scripts, one per read (the last one repeats).
struct ScriptedGateway {
    // One reply per read in order. The index is clamped to the last reply, so a list of one
    // answers every read with it.
    QList<std::function<GatewayPowerStatus()>> replies;
    int reads = 0;
    // While set, each new read waits for `gate.opened()` before replying.
    bool hold = false;
    int held = 0; // reads waiting at the gate now
    Gate gate;
    // Every cancellation token handed to a read, kept so tests can check it was cancelled.
    QList<Cancellation> tokens;

    HostPowerModel::ReadStatus reader()
    {
        // The integer argument is ignored. The lambda captures `this`, so the gateway must outlive
        // any model that reads through it.
        return [this](int, Cancellation token) { return read(this, std::move(token)); };
    }
    static QCoro::Task<GatewayPowerStatus> read(ScriptedGateway *gateway, Cancellation token)
    {
        gateway->tokens.append(token);
        // The reply is chosen by the order in which reads start, not by the order in which they
        // finish.
        const int index = gateway->reads++;
        if (gateway->hold) {
            ++gateway->held;
            // One emit of `opened` resumes every held read at once.
            co_await qCoro(&gateway->gate, &Gate::opened);
            --gateway->held;
        } else {
            // Suspends once, so even an unheld read completes later rather than inside its caller.
            co_await sleepFor(0ms);
        }
        // Checked after the wait, so a read cancelled while held throws instead of returning a
        // reply.
        token.throwIfCancelled();
        co_return gateway->replies.value(std::min<qsizetype>(index, gateway->replies.size() - 1))();
    }
};

// The short intervals (5 ms between apply reads, 50 ms between polls) keep the loops fast in
// tests. With no gateway the model gets an empty reader, and `canManage` defaults to allowing
// changes.
std::unique_ptr<HostPowerModel> makeModel(ScriptedGateway *gateway = nullptr, std::function<bool()> canManage = [] { return true; })
{
    HostPowerModel::Timing timing;
    timing.applyInterval = 5ms;
    timing.pollInterval = 50ms;
    return std::make_unique<HostPowerModel>(HostPowerSettingsStore{folder()}, 8787, std::move(canManage),
                                            gateway ? gateway->reader() : HostPowerModel::ReadStatus(), timing);
}

} // namespace

// Only a regular owner-only file within the size cap, holding version 1 with a boolean "enabled",
// is read. Extra keys are ignored. A missing file means off with no error. Every other case means
// off plus the unreadable message, exactly one log line naming the file, and the "not saved"
// status.
TEST(HostPowerModel, TheFileIsReadOnlyWhenItIsPlainOwnerOnlyAndSmall)
{
    const QString unreadable = QStringLiteral("无法读取保持唤醒设置，请重新保存开关。");
    const struct {
        const char *name;
        std::function<void()> prepare;
        bool enabled;
        bool error;
    } cases[] = {
        {"missing", [] { QDir().mkpath(folder()); }, false, false},
        {"on", [] { write(R"({"version":1,"enabled":true})"); }, true, false},
        {"other keys ignored", [] { write(R"({"enabled":true,"version":1,"extra":0})"); }, true, false},
        {"other version", [] { write(R"({"version":2,"enabled":true})"); }, false, true},
        {"not JSON", [] { write(R"({"version":1,"enabled":tru)"); }, false, true},
        {"wrong type", [] { write(R"({"version":1,"enabled":"yes"})"); }, false, true},
        {"missing key", [] { write(R"({"enabled":true})"); }, false, true},
        {"a link", [] {
             write(R"({"version":1,"enabled":true})");
             QFile::rename(filePath(), folder() + QStringLiteral("/real.json"));
             QFile::link(folder() + QStringLiteral("/real.json"), filePath());
         }, false, true},
        {"over the cap", [] { write(R"({"version":1,"enabled":true})" + QByteArray(HostPowerSettingsStore::MaximumSize, ' ')); }, false, true},
        {"readable by others", [] { write(R"({"version":1,"enabled":true})", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther); },
         false, true},
        {"a folder", [] { QDir().mkpath(filePath()); }, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder()).removeRecursively();
        c.prepare();
        // Capturing starts after `prepare`, so only messages from loading are counted.
        LogCapture log("pylora.settings");
        auto power = makeModel();
        power->loadSettings();
        EXPECT_EQ(power->isEnabled(), c.enabled);
        EXPECT_EQ(power->errorMessage(), c.error ? unreadable : QString());
        EXPECT_EQ(power->statusText(), c.error ? QStringLiteral("设置未保存") : c.enabled ? QStringLiteral("已开启 · 等待服务确认")
                                                                                          : QStringLiteral("未启用"));
        if (c.error) {
            ASSERT_EQ(log.messages().size(), 1);
            EXPECT_TRUE(log.text().contains(QLatin1String("power-settings.json"))) << log.text().toStdString();
        }
    }
}

// The file is checked immediately after `setSleepPrevention` returns, with no event spinning, so
// the write happens within the call. `lstat` reads the modes of the paths themselves without
// following links: 0600 for the file, 0700 for the folder. The single scripted reply then lets the
// apply loop reach "已生效".
TEST(HostPowerModel, SavingWritesTheExactBytesOwnerOnly)
{
    QDir(folder()).removeRecursively();
    ScriptedGateway gateway;
    gateway.replies = {[] { return GatewayPowerStatus{true, true, std::nullopt}; }};
    auto power = makeModel(&gateway);
    power->setSleepPrevention(true);
    QFile file(filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArrayLiteral("{\"version\":1,\"enabled\":true}"));
    struct stat info {};
    ASSERT_EQ(::lstat(QFile::encodeName(filePath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(::lstat(QFile::encodeName(folder()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_TRUE(spinUntil([&] { return !power->isApplying(); }));
    EXPECT_EQ(power->statusText(), QStringLiteral("已生效"));
    EXPECT_TRUE(power->confirmedInEffect());
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{QStringLiteral("power-settings.json")});
}

TEST(HostPowerModel, ARefusedOrFailedChangeLeavesTheWish)
{
    QDir(folder()).removeRecursively();
    // A refused change writes nothing and leaves the wish off. It still emits `changed` once, so
    // bound controls read the state again.
    auto refused = makeModel(nullptr, [] { return false; });
    int changes = 0;
    QObject::connect(refused.get(), &HostPowerModel::changed, [&] { ++changes; });
    refused->setSleepPrevention(true);
    EXPECT_FALSE(refused->isEnabled());
    EXPECT_FALSE(QFile::exists(filePath()));
    EXPECT_EQ(changes, 1); // told, so that a switch that moved springs back

    // A file where the folder should be: nothing can be written (permissions would not stop root).
    QDir().mkpath(QDir::homePath());
    // A plain file at the folder's path makes the write fail even for root.
    QFile blocker(folder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto failing = makeModel();
    failing->setSleepPrevention(true);
    // The blocker is removed before the checks, so the failure being tested is the earlier write.
    QFile::remove(folder());
    EXPECT_FALSE(failing->isEnabled());
    EXPECT_EQ(failing->detailText(), QStringLiteral("无法保存保持唤醒设置，请重试。"));
    EXPECT_FALSE(failing->isApplying());
}

// A reply that never confirms makes the apply loop stop after eight reads. The status is left at
// "正在应用设置…", with the wish still on.
TEST(HostPowerModel, TheApplyLoopReadsAtMostEightTimes)
{
    QDir(folder()).removeRecursively();
    ScriptedGateway gateway;
    gateway.replies = {[] { return GatewayPowerStatus{false, false, std::nullopt}; }};
    auto power = makeModel(&gateway);
    power->setSleepPrevention(true);
    EXPECT_EQ(power->statusText(), QStringLiteral("已开启 · 等待服务确认"));
    ASSERT_TRUE(spinUntil([&] { return !power->isApplying(); }));
    EXPECT_EQ(gateway.reads, 8);
    EXPECT_EQ(power->statusText(), QStringLiteral("正在应用设置…"));

    // A reason from the Gateway ends the loop and is shown.
    gateway.reads = 0;
    gateway.replies = {[] { return GatewayPowerStatus{true, false, QStringLiteral("logind 不可用")}; }};
    power->setSleepPrevention(true);
    ASSERT_TRUE(spinUntil([&] { return !power->isApplying(); }));
    // A reply that carries a reason ends the loop after its first read, shows the reason as
    // detail, and turns the indicator to the warning colour.
    EXPECT_EQ(gateway.reads, 1);
    EXPECT_EQ(power->statusText(), QStringLiteral("尚未生效"));
    EXPECT_EQ(power->detailText(), QStringLiteral("logind 不可用"));
    EXPECT_EQ(power->indicatorColor(), pylora::ColorRole::Warning);
}

// Only an error status or a reply the client rejects says "cannot confirm"; a body that does
// not decode reads as no report at all, like an unreachable Gateway, and its cause is logged.
TEST(HostPowerModel, OnlyAnErrorStatusOrInvalidReplySaysTheStateCannotBeConfirmed)
{
    QDir(folder()).removeRecursively();
    const struct {
        const char *name;
        std::function<GatewayPowerStatus()> reply;
        QString statusText;
    } cases[] = {
        {"undecodable body", [] () -> GatewayPowerStatus { throw json::DecodingError(json::DecodingError::Kind::Missing, QStringLiteral("active")); },
         QStringLiteral("已开启 · 等待服务确认")},
        {"error status", [] () -> GatewayPowerStatus { throw gateway::GatewayAdminError::server(QStringLiteral("boom")); },
         QStringLiteral("无法确认状态")},
        {"invalid reply", [] () -> GatewayPowerStatus { throw gateway::GatewayAdminError::invalidResponse(); },
         QStringLiteral("无法确认状态")},
        {"not reachable", [] () -> GatewayPowerStatus { throw gateway::GatewayTransportError(QNetworkReply::ConnectionRefusedError); },
         QStringLiteral("已开启 · 等待服务确认")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedGateway gateway;
        gateway.replies = {c.reply};
        LogCapture log("pylora.settings");
        auto power = makeModel(&gateway);
        power->setSleepPrevention(true);
        ASSERT_TRUE(spinUntil([&] { return !power->isApplying(); }));
        EXPECT_EQ(power->statusText(), c.statusText);
        EXPECT_FALSE(power->hasStatus());
        if (QString::fromUtf8(c.name) == QLatin1String("undecodable body")) {
            EXPECT_TRUE(log.text().contains(QLatin1String("does not decode"))) << log.text().toStdString();
        }
    }
}

// The read is held at the gate while the port changes, then released. The reply it returns belongs
// to the old port, so the model must not keep it as its status.
TEST(HostPowerModel, APortChangeDropsTheReadInFlight)
{
    QDir(folder()).removeRecursively();
    ScriptedGateway gateway;
    gateway.replies = {[] { return GatewayPowerStatus{false, false, std::nullopt}; }};
    gateway.hold = true;
    auto power = makeModel(&gateway);
    auto read = TaskHandle<>::start([&](Cancellation token) { return power->refreshStatus(token); });
    power->setPort(9100);
    gateway.hold = false;
    emit gateway.gate.opened();
    runTask(read.wait());
    EXPECT_FALSE(power->hasStatus());
}

// With polling and the apply loop both reading, the model is destroyed while a read is held. Every
// token must already be cancelled when `reset` returns. After the gate opens, the held reads throw
// on their tokens, and the 120 ms spin is longer than the 50 ms poll interval, so a surviving loop
// would have read again.
TEST(HostPowerModel, TheLoopsEndWithTheModel)
{
    QDir(folder()).removeRecursively();
    ScriptedGateway gateway;
    gateway.replies = {[] { return GatewayPowerStatus{false, false, std::nullopt}; }};
    auto power = makeModel(&gateway);
    power->startPolling();
    power->setSleepPrevention(true);
    ASSERT_TRUE(spinUntil([&] { return gateway.reads >= 2; }));
    // The model goes while a read is in flight.
    gateway.hold = true;
    ASSERT_TRUE(spinUntil([&] { return gateway.held > 0; }));
    const int readsBefore = gateway.reads;
    power.reset();
    // Every token the loops handed out is cancelled, and no read starts afterwards.
    for (const auto &token : gateway.tokens)
        EXPECT_TRUE(token.isCancelled());
    emit gateway.gate.opened();
    spinFor(120ms);
    EXPECT_EQ(gateway.reads, readsBefore);

    // Stopping waits for both loops.
    auto stopped = makeModel(&gateway);
    gateway.hold = false;
    stopped->startPolling();
    stopped->setSleepPrevention(false);
    runTask(stopped->stopPollingAndWait());
    EXPECT_FALSE(stopped->isPolling());
    EXPECT_FALSE(stopped->isApplying());
    EXPECT_FALSE(stopped->hasStatus());
}

#include "HostPowerModelTest.moc"
