// Stopping the Gateway for an app update and resuming it afterwards, over a fake login service,
// a real process running the bundle's Gateway executable and a fake admin server that keeps
// the maintenance hold.
#include "FakeGateway.h"
#include "FifoWatchdog.h"
#include "LifecycleModelFixture.h"
#include "LogCapture.h"

#include "common/Json.h"
#include "gateway_client/GatewayAdminError.h"
#include "installer/MacUpdateError.h"
#include "installer/UpdateFiles.h"
#include "installer/UpdateInstallLock.h"
#include "installer/UpdateSettings.h"
#include "lifecycle/GatewayOperationLock.h"
#include "lifecycle/GatewayStartupError.h"
#include "lifecycle/UpdateMaintenanceGuard.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QProcess>
#include <QUuid>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace pylora;
using namespace pylora::lifecycle;
using namespace std::chrono;
using gateway::UpdateMaintenanceRequest;
using gateway::UpdateMaintenanceStatus;
using gateway::UpdateMaintenanceTransaction;
using installer::MacUpdateTransaction;
using installer::UpdateProcess;
using platform::GatewayServiceStatus;
using Phase = MacUpdateTransaction::Phase;
using Action = UpdateMaintenanceRequest::Action;
using Fixture = test::LifecycleModelFixture;

namespace {

// The Gateway build that staged transactions carry and that `verifyApp` returns unless a test
// changes `verifiedBuild`.
const QString GatewayBuild = QString(64, QLatin1Char('c'));
// The lease granted on prepare. Later commit and cancel requests must carry it back.
const QString Lease = QStringLiteral("lease-1");

struct FakeUpdate : UpdateInstallation {
    // When set, `ensureAutomaticInstallAllowed` throws an update error carrying this text, so the
    // stop fails before it commits.
    std::optional<QString> refusal;
    bool committed = false;
    void ensureAutomaticInstallAllowed() override
    {
        if (refusal)
            throw installer::MacUpdateError(*refusal, false);
    }
    // Records the last value the stop passed, which tests check after a stop succeeds or is
    // refused.
    void setInstallationCommitted(bool value) override { committed = value; }
};

// A Gateway process: the bundle's runtime (a copy of sleep) leading a group of its own.
class GatewayProcess {
public:
    explicit GatewayProcess(const QString &executable)
    {
        m_process.setProgram(executable);
        m_process.setArguments({QStringLiteral("60")});
        m_process.setChildProcessModifier([] { ::setsid(); });
        m_process.start();
        // The start is awaited so that `pid()` is valid as soon as the constructor returns.
        m_process.waitForStarted();
    }
    ~GatewayProcess() { stop(); }
    qint32 pid() const { return qint32(m_process.processId()); }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    // Safe to call repeatedly: an ended process is skipped. `kill()` ends it at once and the wait
    // reaps it.
    void stop()
    {
        if (!running())
            return;
        m_process.kill();
        m_process.waitForFinished();
    }

private:
    QProcess m_process;
};

// How the fake Gateway answers the maintenance requests.
struct MaintenanceScript {
    // When set, every window's expiry is 1 s in the past instead of 60 s ahead.
    bool expired = false;
    // A lease that differs from the one the commit carried, returned in the commit's reply.
    std::optional<QString> commitLease; // another lease in the commit's reply
    int commitStatus = 200;
    int cancelStatus = 200;
    // The pid reported in each status reply; without it, the reply reports the started process's
    // pid, or 0 when none runs.
    std::optional<qint32> processId; // else the Gateway process's
    // The phase returned to a GET of the maintenance state. That reply never carries a window.
    UpdateMaintenanceStatus::Phase fetchedPhase = UpdateMaintenanceStatus::Phase::Stopping;
};

struct UpdateFixture : test::LifecycleModelFixture {
    test::FakeGateway gateway;
    FakeUpdate updateModel;
    MaintenanceScript script;
    std::optional<GatewayProcess> process;
    // What the probe reports as the running Gateway. Resetting it makes nothing answer.
    std::optional<GatewayRunningInstance> answering = test::runningGateway(Build, QStringLiteral("i-1"), HostId);
    // When true, unregistering the service also kills the Gateway process, as a login service
    // would.
    bool unregisterEndsGateway = true;
    // Returned by `setup.verifyApp` as the build of the Gateway in the installed app.
    QString verifiedBuild = GatewayBuild;
    // Written as `CFBundleVersion` into the bundle's info file. Staged transactions use 120 as the
    // source and 140 as the target.
    QString runningVersion = QStringLiteral("120");
    std::optional<UpdateMaintenanceRequest> lastRequest;
    // Runs as each maintenance request arrives, before the Gateway replies.
    std::function<void(Action)> onRequest;

    UpdateFixture()
    {
        // The install location the update record accepts, with a runtime that can be run.
        bundle = QDir::homePath() + QStringLiteral("/Applications/Pylora.app");
        const QString gatewayFolder = bundle + QStringLiteral("/Contents/Resources/Gateway");
        QDir().mkpath(gatewayFolder + QStringLiteral("/bin"));
        // The bundle records the fixture's build, so the probe's build matches by default.
        write(gatewayFolder + QStringLiteral("/build-id"), Build.toUtf8());
        // The runtime is a copy of `/bin/sleep`, made owner-executable so `GatewayProcess` can run
        // it.
        QFile::copy(QStringLiteral("/bin/sleep"), runtime());
        QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        writeInfo();
        writeConfiguration(gateway.port());
        // The admin token the model reads to authorize its maintenance requests.
        installer::UpdateFiles::writeRecord(folder + QStringLiteral("/local-admin-token"), QByteArray(64, 't'));
        gateway.on(QStringLiteral("POST"), QStringLiteral("v1/local/update-maintenance"),
                   [this](const test::FakeGateway::Request &request) { return answer(request); });
        gateway.on(QStringLiteral("GET"), QStringLiteral("v1/local/update-maintenance"),
                   [this](const test::FakeGateway::Request &) { return fetched(); });
    }

    // The path of the Gateway runtime inside the bundle; processes started from it count as the
    // bundle's Gateway.
    QString runtime() const { return bundle + QStringLiteral("/Contents/Resources/Gateway/bin/node"); }

    static void write(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        // Truncates, so rewriting a file never leaves old bytes behind; write errors are not
        // checked.
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(bytes);
    }

    // Tests that change `runningVersion` call this again so the bundle reports the new version.
    void writeInfo()
    {
        const QJsonObject info{{QStringLiteral("CFBundleIdentifier"), QStringLiteral("works.vandrelle.pylora.macos")},
                               {QStringLiteral("CFBundleVersion"), runningVersion}};
        write(bundle + QStringLiteral("/Contents/Info.json"), QJsonDocument(info).toJson());
    }

    void startGateway() { process.emplace(runtime()); }

    qint64 nowMs() const { return QDateTime::currentMSecsSinceEpoch(); }

    // Echoes the request's identity fields back as the Gateway's window, with the given phase and
    // lease. The expiry is now + 60 000 ms, or now − 1 000 ms when the script says expired.
    UpdateMaintenanceTransaction windowFor(const UpdateMaintenanceRequest &request, UpdateMaintenanceTransaction::Phase phase,
                                           const QString &lease) const
    {
        return UpdateMaintenanceTransaction{request.operationId, request.hostId, request.instanceId, request.sourceBuild,
                                            request.targetBuild, request.packageSHA256, request.desiredRunning, lease,
                                            script.expired ? nowMs() - 1000 : nowMs() + 60000, phase};
    }

    test::FakeGateway::Reply reply(UpdateMaintenanceStatus::Phase phase, std::optional<UpdateMaintenanceTransaction> window, int status = 200) const
    {
        // The status reports instance `i-1` and the fixture's host, matching what the probe
        // reports by default.
        const UpdateMaintenanceStatus body{script.processId.value_or(process ? process->pid() : 0), QStringLiteral("i-1"), HostId, phase,
                                           std::move(window)};
        return test::FakeGateway::Reply{status, json::serialize(body.toJson()), {}, {}};
    }

    test::FakeGateway::Reply answer(const test::FakeGateway::Request &raw)
    {
        // Every POST is recorded before the reply, so `lastRequest` holds the latest request even
        // when the model then fails.
        const auto request = json::decodeRecord(raw.body, &UpdateMaintenanceRequest::decode);
        lastRequest = request;
        // The hook runs before the switch, so a test can act while the model waits on this exact
        // request.
        if (onRequest)
            onRequest(request.action);
        using WP = UpdateMaintenanceTransaction::Phase;
        using SP = UpdateMaintenanceStatus::Phase;
        switch (request.action) {
        case Action::Prepare:
            return reply(SP::Prepared, windowFor(request, WP::Prepared, Lease));
        case Action::Commit:
            // The commit echoes the request's lease unless the script supplies another one, and
            // replies with the scripted status.
            return reply(SP::Stopping, windowFor(request, WP::Stopping, script.commitLease.value_or(request.lease.value_or(QString()))),
                         script.commitStatus);
        case Action::Cancel:
            // The cancel echoes the lease and replies with the scripted status; any status other
            // than 200 leaves the cancel unconfirmed.
            return reply(SP::Cancelled, windowFor(request, WP::Cancelled, request.lease.value_or(QString())), script.cancelStatus);
        }
        // Only reached for an action value outside the three handled above.
        return {};
    }

    test::FakeGateway::Reply fetched() const { return reply(script.fetchedPhase, std::nullopt); }

    // Lists only POST actions, in the order sent; GETs of the state are skipped.
    QList<Action> actions() const
    {
        QList<Action> list;
        for (const auto &request : gateway.requestsTo(QStringLiteral("v1/local/update-maintenance"))) {
            if (request.method == QLatin1String("POST"))
                list.append(json::decodeRecord(request.body, &UpdateMaintenanceRequest::decode).action);
        }
        return list;
    }

    MacUpdateTransaction staged() const
    {
        const auto environment = installer::ReleaseEnvironment::current();
        MacUpdateTransaction t;
        // Each call generates fresh uppercase ids. Two `staged()` calls therefore differ in `id`
        // and `operationID`, though every other field is the same.
        t.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        t.operationID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        t.release = installer::MacUpdateRelease{QStringLiteral("1.4.0"),
                                                QStringLiteral("140"),
                                                QStringLiteral("1.0"),
                                                QUrl(QStringLiteral("https://") + environment.downloadHost + QStringLiteral("/linux/stable/1.4.0-")
                                                     + environment.architecture + QStringLiteral(".tar")),
                                                1000,
                                                installer::encodeBase64(QByteArray(64, 'x')),
                                                QStringLiteral("notes")};
        t.sha256 = QString(64, QLatin1Char('a'));
        t.gatewayBuild = GatewayBuild;
        t.sourceBuild = QStringLiteral("120");
        // The destination is the current `bundle`, so a test that changes `bundle` afterwards sees
        // the staged record keep the old path.
        t.destination = MacUpdateTransaction::destinationURL(bundle);
        t.bundleID = QStringLiteral("works.vandrelle.pylora.macos");
        t.desiredRunning = true;
        // `Ready` is the phase a stop starts from; the failure tests expect the record back in
        // this phase.
        t.phase = Phase::Ready;
        return t;
    }

    // Reads the update record from the state folder, so tests see what the model persisted rather
    // than what it returned.
    MacUpdateTransaction record() const { return MacUpdateTransaction::read(folder); }

    void setConfiguredHost(const QString &host)
    {
        // Rewrites only the host id, keeping the rest of the stored configuration.
        auto configuration = ManagedGatewayConfiguration::decode(configurationBytes());
        configuration.hostId = host;
        store.save(configuration);
    }

    GatewayLifecycleModel &makeModel(bool desired = true, GatewayServiceStatus status = GatewayServiceStatus::Enabled)
    {
        // Set before the model is made, so the first unregistration already ends the process when
        // `unregisterEndsGateway` is true.
        service->onUnregister = [this] {
            if (process && unregisterEndsGateway)
                process->stop();
        };
        return make(status, desired, [this](GatewayLifecycleModel::Setup &setup) {
            // Not a coroutine lambda: a probe still in flight when the model goes must not read
            // the model's copy of this closure.
            setup.probe = [this](int, milliseconds) { return probeAnswer(this); };
            const QString state = folder;
            // The folder is captured by value, so the check reads the state folder directly.
            setup.isUpdateMaintenanceActive = [state] { return update::isUpdateMaintenanceActive(state); };
            setup.verifyApp = [this](QString, QString, QString) { return verifiedBuild; };
            // Keeps the wait for proof that the Gateway's processes are gone to at most 2 s in
            // these tests.
            setup.stopProofLimit = 2s;
        });
    }

    // Static, taking the fixture by pointer, so the returned task holds no part of the model. It
    // yields nothing when nothing answers or when the started process has died.
    static QCoro::Task<std::optional<GatewayRunningInstance>> probeAnswer(UpdateFixture *f)
    {
        // The answer always comes on a later event-loop turn.
        co_await sleepFor(0ms);
        if (!f->answering || (f->process && !f->process->running()))
            co_return std::nullopt;
        co_return f->answering;
    }

    // The model goes first: what it left in flight still finds this fixture whole.
    ~UpdateFixture()
    {
        model.reset();
        // The 20 ms spin lets tasks the model left behind finish while the fixture's members still
        // exist.
        test::spinFor(20ms);
    }

    // A stop that went through, leaving app-update.json in phase stopped.
    MacUpdateTransaction stopped()
    {
        startGateway();
        auto &m = makeModel();
        // The record on disk and the transaction passed in are separate `staged()` results, so
        // their ids differ.
        staged().save(folder);
        return test::runTask(m.stopGatewayForUpdate(staged(), updateModel));
    }
};

// Runs a task and returns its failure text: an `Error`'s description, else `what()` of a standard
// exception, else an empty string when nothing was thrown. The task's result is discarded.
template <typename Task>
QString failureOf(Task task)
{
    try {
        test::runTask(std::move(task));
    } catch (const Error &error) {
        // `Error` is caught first, so its description is preferred over the generic `what()`
        // branch.
        return error.description();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

// Expected texts taken from the error types themselves, so the tests do not depend on their
// wording.
const QString WrongInstance = GatewayStartupError::wrongInstance().description();
const QString InvalidResponse = gateway::GatewayAdminError::invalidResponse().description();
const QString AnotherOperation = GatewayStartupError::anotherOperation().description();

} // namespace

TEST(GatewayLifecycleUpdate, StopHoldsTheGatewayAndProvesItsProcessesGone)
{
    UpdateFixture f;
    f.startGateway();
    const qint32 pid = f.process->pid();
    auto &model = f.makeModel();
    f.staged().save(f.folder);

    // The stop gets a fresh `staged()` transaction, whose ids differ from the record saved just
    // before.
    const MacUpdateTransaction result = test::runTask(model.stopGatewayForUpdate(f.staged(), f.updateModel));

    EXPECT_EQ(result.phase, Phase::Stopped);
    EXPECT_EQ(f.record(), result);
    // The stop records a new operation id in uppercase UUID form, 36 characters with hyphens.
    EXPECT_EQ(result.operationID.size(), 36);
    EXPECT_EQ(result.operationID, result.operationID.toUpper());
    EXPECT_EQ(result.hostID, Fixture::HostId);
    // The previous instance comes from the probe's `i-1`.
    EXPECT_EQ(result.previousInstance, QStringLiteral("i-1"));
    // The group is the process's own pid, because `GatewayProcess` made it a session leader.
    EXPECT_EQ(result.gatewayGroup, pid);
    ASSERT_FALSE(result.processes.isEmpty());
    EXPECT_EQ(result.processes.first().pid, pid);
    // Exactly a prepare and then a commit; no cancel follows a stop that went through.
    EXPECT_EQ(f.actions(), (QList<Action>{Action::Prepare, Action::Commit}));
    ASSERT_TRUE(f.lastRequest);
    EXPECT_EQ(f.lastRequest->lease, Lease);
    EXPECT_EQ(f.lastRequest->operationId, result.operationID);
    EXPECT_EQ(f.lastRequest->targetBuild, QStringLiteral("140"));
    // The update model is told the installation is committed only after a successful stop.
    EXPECT_TRUE(f.updateModel.committed);
    EXPECT_EQ(f.service->unregistrations, 1);
    EXPECT_FALSE(f.process->running());
    EXPECT_TRUE(model.managementSuspended());
    EXPECT_EQ(model.state(), GatewayServiceStatus::NotRegistered);
    EXPECT_FALSE(model.isWorking());
    EXPECT_FALSE(model.gatewayReachable());
    // The suspended model shows the stop-for-update phase as its startup phase.
    EXPECT_EQ(model.startupPhase(), QStringLiteral("正在为更新停止 Gateway"));
    EXPECT_TRUE(model.errorMessage().isEmpty());
}

TEST(GatewayLifecycleUpdate, StopRefusesWhileAnythingElseHoldsTheGateway)
{
    // Declared outside the cases so the last case's lambda can capture it by reference; it is
    // reset after each case to release the lock.
    std::optional<GatewayOperationLock> held;
    struct Case {
        const char *name;
        std::function<void(UpdateFixture &, GatewayLifecycleModel &)> arrange;
    };
    const Case cases[] = {
        {"working", [](UpdateFixture &, GatewayLifecycleModel &m) { m.setWorking(true); }},
        {"stopping", [](UpdateFixture &, GatewayLifecycleModel &m) { m.setStopping(true); }},
        {"an update holds the Gateway",
         [](UpdateFixture &f, GatewayLifecycleModel &) {
             // A record already in `Stopping` means an earlier update still holds the Gateway.
             auto t = f.staged();
             t.phase = Phase::Stopping;
             t.save(f.folder);
         }},
        {"another copy holds the lock",
         [&](UpdateFixture &f, GatewayLifecycleModel &) { held.emplace(acquireGatewayOperationLock(f.folder)); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        UpdateFixture f;
        auto &model = f.makeModel();
        c.arrange(f, model);
        EXPECT_EQ(failureOf(model.stopGatewayForUpdate(f.staged(), f.updateModel)), AnotherOperation);
        // Each refusal happens before any request reaches the Gateway.
        EXPECT_TRUE(f.gateway.requests().isEmpty());
        EXPECT_FALSE(model.managementSuspended());
        EXPECT_FALSE(f.updateModel.committed);
        // Releasing the lock here keeps it from leaking into the next case's fixture.
        held.reset();
    }
}

TEST(GatewayLifecycleUpdate, StopRefusesAnUnprovenGatewayBeforeAnyRequest)
{
    struct Case {
        const char *name;
        std::function<void(UpdateFixture &)> arrange;
        QString expected;
    };
    // The first four cases fail the identity check before any request and give the wrong-instance
    // error. The expired window is only seen in the prepare's reply and gives an invalid response.
    const Case cases[] = {
        {"another build", [](UpdateFixture &f) { f.answering = test::runningGateway(QStringLiteral("b2"), QStringLiteral("i-1"), Fixture::HostId); },
         WrongInstance},
        {"not managed",
         [](UpdateFixture &f) { f.answering = test::runningGateway(Fixture::Build, QStringLiteral("i-1"), Fixture::HostId, false); },
         WrongInstance},
        {"another host", [](UpdateFixture &f) { f.answering = test::runningGateway(Fixture::Build, QStringLiteral("i-1"), QStringLiteral("h2")); },
         WrongInstance},
        {"no gateway.json", [](UpdateFixture &f) { QFile::remove(f.store.filePath(QStringLiteral("gateway.json"))); }, WrongInstance},
        {"a window that has already expired", [](UpdateFixture &f) { f.script.expired = true; }, InvalidResponse},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        UpdateFixture f;
        f.startGateway();
        auto &model = f.makeModel();
        // The arrangement runs after the model exists, so the stop must re-read the probe and
        // configuration when it starts.
        c.arrange(f);
        f.staged().save(f.folder);
        EXPECT_EQ(failureOf(model.stopGatewayForUpdate(f.staged(), f.updateModel)), c.expected);
        // At most the prepare went out; no cancel follows it.
        EXPECT_FALSE(f.actions().contains(Action::Cancel));
        // The record stays `Ready`, and the Gateway keeps running and managed.
        EXPECT_EQ(f.record().phase, Phase::Ready);
        EXPECT_TRUE(f.process->running());
        EXPECT_FALSE(model.managementSuspended());
        EXPECT_FALSE(model.isWorking());
    }
}

TEST(GatewayLifecycleUpdate, StopCancelsTheWindowWhenItCannotCommit)
{
    struct Case {
        const char *name;
        std::function<void(UpdateFixture &)> arrange;
        QString expected;
        Phase left; // app-update.json afterwards
    };
    const QString refusal = QStringLiteral("自动安装已暂停，更新包已保留。请点击“安装并重启”继续。");
    // The test's own pid is reported, a process that is not the bundle's runtime, so the identity
    // check after the prepare fails.
    const Case cases[] = {
        {"the process is not the bundle's Gateway", [](UpdateFixture &f) { f.script.processId = qint32(::getpid()); },
         QStringLiteral("无法验证 Gateway 进程身份，尚未停服。"), Phase::Ready},
        {"the update model refuses", [&](UpdateFixture &f) { f.updateModel.refusal = refusal; }, refusal, Phase::Ready},
        {"the commit grants another lease", [](UpdateFixture &f) { f.script.commitLease = QStringLiteral("lease-2"); }, InvalidResponse,
         Phase::Ready},
        {"the commit is refused", [](UpdateFixture &f) { f.script.commitStatus = 500; }, QString(), Phase::Ready},
        {"the cancel is not confirmed",
         [&](UpdateFixture &f) {
             f.updateModel.refusal = refusal;
             f.script.cancelStatus = 500;
         },
         refusal, Phase::Stopping},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        UpdateFixture f;
        f.startGateway();
        auto &model = f.makeModel();
        c.arrange(f);
        const auto staged = f.staged();
        staged.save(f.folder);
        const QString failure = failureOf(model.stopGatewayForUpdate(staged, f.updateModel));
        EXPECT_FALSE(failure.isEmpty());
        // The refused commit's text is not pinned; it only has to be non-empty.
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(failure, c.expected);
        }
        EXPECT_EQ(f.actions().last(), Action::Cancel);
        ASSERT_TRUE(f.lastRequest);
        // The cancel carries the lease granted on prepare.
        EXPECT_EQ(f.lastRequest->lease, Lease);
        const auto left = f.record();
        EXPECT_EQ(left.phase, c.left);
        if (c.left == Phase::Ready) {
            // A confirmed cancel clears the recorded processes and group from the record.
            EXPECT_TRUE(left.processes.isEmpty());
            EXPECT_FALSE(left.gatewayGroup);
            EXPECT_NE(left.operationID, staged.operationID) << "the attempt's operation stays recorded";
        }
        EXPECT_TRUE(f.process->running());
        // None of these failures unregistered the service, and the Gateway still runs.
        EXPECT_EQ(f.service->unregistrations, 0);
        EXPECT_FALSE(model.isWorking());
    }
}

// The update model goes away while the commit is on its way: the Gateway has accepted the
// stop, so the stop ends without a cancel and the hold stays for the resume.
TEST(GatewayLifecycleUpdate, NoCancelFollowsAnAcceptedCommit)
{
    // Adds a `QObject` base to `FakeUpdate` so the same object can be destroyed mid-stop.
    struct TrackedUpdate : QObject, FakeUpdate {};
    UpdateFixture f;
    f.startGateway();
    auto &model = f.makeModel();
    auto update = std::make_unique<TrackedUpdate>();
    // The update model is destroyed on the commit's arrival, before the Gateway's reply reaches
    // the model.
    f.onRequest = [&update](Action action) {
        if (action == Action::Commit)
            update.reset();
    };
    const auto staged = f.staged();
    staged.save(f.folder);
    EXPECT_FALSE(failureOf(model.stopGatewayForUpdate(staged, *update)).isEmpty());
    EXPECT_EQ(f.actions(), (QList<Action>{Action::Prepare, Action::Commit}));
    EXPECT_EQ(f.record().phase, Phase::Stopping);
    // The maintenance hold remains for a later resume to release.
    EXPECT_TRUE(update::isUpdateMaintenanceActive(f.folder));
    EXPECT_EQ(model.startupPhase(), QStringLiteral("更新维护尚未结束"));
    EXPECT_FALSE(model.isWorking());
}

TEST(GatewayLifecycleUpdate, StopWithoutAnAnsweringGatewayProvesTheLastOneGone)
{
    struct Case {
        const char *name;
        bool desired;
        std::function<void(UpdateFixture &)> arrange;
        QString expected; // empty: stopped
    };
    const QString unconfirmed = QStringLiteral("Gateway 状态尚未确认，请恢复服务后重试。");
    const QString badRecord = QStringLiteral("历史 Gateway 进程身份无效，尚未停服。");
    // Writes the process record the stop checks when no Gateway answers.
    auto recordOf = [](UpdateFixture &f, UpdateProcess process) {
        installer::UpdateFiles::writeRecord(f.folder + QStringLiteral("/gateway-process.json"), json::serialize(process.toJson()));
    };
    // A Gateway that ran and ended: its record names a process that is gone.
    auto endedGateway = [&](UpdateFixture &f) {
        // Starts a real runtime process, captures its identity, then kills it, leaving a record
        // that names a process that is gone.
        GatewayProcess ended(f.runtime());
        const auto process = UpdateProcess::inspect(ended.pid());
        ended.stop();
        ASSERT_TRUE(process);
        recordOf(f, *process);
    };
    // With nothing answering, a stop succeeds only when the service is neither wanted nor
    // registered and no recorded Gateway process still runs. A recorded process that is invalid by
    // the case's name gives its own message.
    const Case cases[] = {
        {"nothing to prove", false, [](UpdateFixture &) {}, {}},
        {"the last Gateway has ended", false, endedGateway, {}},
        {"still wanted", true, [](UpdateFixture &) {}, unconfirmed},
        {"still registered", false, [](UpdateFixture &f) { f.service->current = GatewayServiceStatus::Enabled; }, unconfirmed},
        {"the bundle's Gateway runs", false, [](UpdateFixture &f) { f.startGateway(); }, unconfirmed},
        {"the record names process 1", false,
         [&](UpdateFixture &f) { recordOf(f, UpdateProcess{1, 0, 1, 1, 0, f.runtime()}); }, badRecord},
        {"the record's process leads no group", false,
         [&](UpdateFixture &f) { recordOf(f, UpdateProcess{4242, 1, 4243, 1, 0, f.runtime()}); }, badRecord},
        {"the record names another program", false,
         [&](UpdateFixture &f) { recordOf(f, UpdateProcess{4242, 1, 4242, 1, 0, QStringLiteral("/usr/bin/sleep")}); }, badRecord},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        UpdateFixture f;
        // Nothing answers the probe in any case.
        f.answering.reset();
        auto &model = f.makeModel(c.desired, GatewayServiceStatus::NotRegistered);
        c.arrange(f);
        f.staged().save(f.folder);
        if (c.expected.isEmpty()) {
            const auto result = test::runTask(model.stopGatewayForUpdate(f.staged(), f.updateModel));
            EXPECT_EQ(result.phase, Phase::Stopped);
            EXPECT_EQ(f.record().phase, Phase::Stopped);
            EXPECT_TRUE(f.updateModel.committed);
        } else {
            EXPECT_EQ(failureOf(model.stopGatewayForUpdate(f.staged(), f.updateModel)), c.expected);
            EXPECT_EQ(f.record().phase, Phase::Ready);
            EXPECT_FALSE(model.managementSuspended());
        }
        // Without an answering Gateway, no maintenance request is ever sent.
        EXPECT_TRUE(f.gateway.requests().isEmpty());
    }
}

// The bundle reached through a link: /proc names the real file, the model the linked path;
// only resolved paths tell that they are the same.
TEST(GatewayLifecycleUpdate, StopComparesExecutablesWithTheirLinksResolved)
{
    UpdateFixture f;
    const QString link = f.dir.path() + QStringLiteral("/linked.app");
    // The link points at the real bundle; the process started next runs the real file's path.
    ASSERT_TRUE(QFile::link(f.bundle, link));
    f.startGateway();
    const auto staged = f.staged();
    // The record is saved while `bundle` still names the real path, so its destination is the
    // resolved one.
    staged.save(f.folder);
    // From here the model is given the linked path for the bundle.
    f.bundle = link;
    auto &model = f.makeModel();
    const auto result = test::runTask(model.stopGatewayForUpdate(staged, f.updateModel));
    EXPECT_EQ(result.phase, Phase::Stopped);
}

TEST(GatewayLifecycleUpdate, FailedStopSaysWhyTheGatewayIsDownAndResumesOnWake)
{
    UpdateFixture f;
    f.startGateway();
    // The process outlives the unregistration, so the proof that it is gone never comes within the
    // 2 s limit.
    f.unregisterEndsGateway = false; // the Gateway outlives its unregistration
    auto &model = f.makeModel();
    f.staged().save(f.folder);

    EXPECT_EQ(failureOf(model.stopGatewayForUpdate(f.staged(), f.updateModel)), QStringLiteral("旧 Gateway 或子进程仍在退出，尚未替换 App。"));
    // The record stays `Stopping` because the commit was accepted before the failure.
    EXPECT_EQ(f.record().phase, Phase::Stopping);
    EXPECT_TRUE(model.managementSuspended());
    EXPECT_EQ(model.startupPhase(), QStringLiteral("更新维护尚未结束"));
    // The message prefixes the stop's failure with a note that the background service is paused.
    EXPECT_EQ(model.errorMessage(), QStringLiteral("为更新停止 Gateway 未完成，后台服务已暂停：旧 Gateway 或子进程仍在退出，尚未替换 App。"));

    // The Gateway has ended meanwhile; the wake resumes and starts it again.
    f.process->stop();
    model.handleSystemWake();
    // The wake starts a resume that cancels the install and registers the service again.
    ASSERT_TRUE(test::spinUntil([&] { return !model.updateResumeRunning() && f.service->registrations > 0; }));
    EXPECT_EQ(f.record().phase, Phase::Recovered);
    EXPECT_EQ(f.record().detail, QStringLiteral("App 未替换，已取消安装。"));
    EXPECT_FALSE(model.managementSuspended());
    EXPECT_TRUE(model.errorMessage().isEmpty());
}

// The processes are gone, but the login service still reports the registration.
TEST(GatewayLifecycleUpdate, StopFailsWhileTheLoginServiceStillReportsTheRegistration)
{
    UpdateFixture f;
    f.startGateway();
    f.service->stayRegistered = true;
    auto &model = f.makeModel();
    f.staged().save(f.folder);

    EXPECT_EQ(failureOf(model.stopGatewayForUpdate(f.staged(), f.updateModel)), QStringLiteral("系统尚未确认后台服务已注销。"));
    EXPECT_EQ(f.service->unregistrations, 1);
    EXPECT_FALSE(f.process->running());
    EXPECT_EQ(f.record().phase, Phase::Stopping);
    EXPECT_TRUE(model.managementSuspended());
}

TEST(GatewayLifecycleUpdate, LeftOverUpdateResumesOnTheNextStartOrSaysWhyNot)
{
    struct Case {
        const char *name;
        std::function<void(UpdateFixture &)> arrange;
        QString error; // empty: resumed and started
    };
    const Case cases[] = {
        {"resumable", [](UpdateFixture &) {}, {}},
        {"another host in gateway.json", [](UpdateFixture &f) { f.setConfiguredHost(QStringLiteral("h2")); },
         QStringLiteral("更新后恢复后台服务未完成：更新后的 App 或 Host 身份不匹配，已暂停恢复。")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        UpdateFixture f;
        // A record left in `Stopping` by an earlier run, with the fixture's host.
        auto t = f.staged();
        t.hostID = Fixture::HostId;
        t.phase = Phase::Stopping;
        t.save(f.folder);
        c.arrange(f);
        f.answering.reset();
        // The model is made after the record exists, so it shows the unfinished maintenance from
        // the start.
        auto &model = f.makeModel(true, GatewayServiceStatus::NotRegistered);
        EXPECT_EQ(model.startupPhase(), QStringLiteral("更新维护尚未结束"));
        model.startMonitoring();
        if (c.error.isEmpty()) {
            ASSERT_TRUE(test::spinUntil([&] { return f.service->registrations > 0; }));
            EXPECT_EQ(f.record().phase, Phase::Recovered);
        } else {
            ASSERT_TRUE(test::spinUntil([&] { return !model.updateResumeRunning(); }));
            EXPECT_EQ(model.errorMessage(), c.error);
            EXPECT_EQ(model.startupPhase(), QStringLiteral("更新维护尚未结束"));
            // On a host mismatch the record stays `Stopping` and nothing is registered.
            EXPECT_EQ(f.record().phase, Phase::Stopping);
            EXPECT_EQ(f.service->registrations, 0);
        }
    }
}

TEST(GatewayLifecycleUpdate, ResumeReleasesTheHoldAndRestoresManagement)
{
    UpdateFixture f;
    // A full stop runs first, leaving the record `Stopped` and the model suspended.
    const auto stopped = f.stopped();
    auto &model = *f.model;
    // The Gateway's own record of the window it entered on commit.
    const UpdateMaintenanceTransaction window{stopped.operationID, Fixture::HostId, QStringLiteral("i-1"), QStringLiteral("120"),
                                              QStringLiteral("140"), stopped.sha256, true, Lease, f.nowMs() + 60000,
                                              UpdateMaintenanceTransaction::Phase::Stopping};
    const QString windowPath = f.folder + QStringLiteral("/update-maintenance.json");
    installer::UpdateFiles::writeRecord(windowPath, json::serialize(window.toJson()));
    // Set before resuming: the resume must clear the paused flag and restore the wish to run from
    // the record.
    f.preferences.setValue(QStringLiteral("gateway.recoveryPaused"), true);
    f.preferences.setValue(QStringLiteral("gateway.desiredRunning"), false);

    const auto result = test::runTask(model.resumeAfterUpdate());

    EXPECT_EQ(result, QStringLiteral("App 未替换，已取消安装。"));
    EXPECT_EQ(f.record().phase, Phase::Recovered);
    EXPECT_EQ(f.record().detail, result);
    // The resume rewrote the Gateway's window record in place, claiming it as cancelled.
    const auto claimed = json::decodeRecord(installer::UpdateFiles::readRecord(windowPath), &UpdateMaintenanceTransaction::decode);
    EXPECT_EQ(claimed.phase, UpdateMaintenanceTransaction::Phase::Cancelled);
    EXPECT_FALSE(update::isUpdateMaintenanceActive(f.folder));
    EXPECT_FALSE(model.managementSuspended());
    // The wish to run comes back from the transaction's `desiredRunning`, overriding the `false`
    // just written to preferences.
    EXPECT_TRUE(model.desiredRunning());
    EXPECT_EQ(f.preferences.boolValue(QStringLiteral("gateway.desiredRunning")), true);
    EXPECT_FALSE(f.preferences.contains(QStringLiteral("gateway.recoveryPaused")));
    EXPECT_EQ(model.startupPhase(), QStringLiteral("正在恢复"));
    EXPECT_FALSE(model.isWorking());
    // Nothing is started here.
    EXPECT_EQ(f.service->registrations, 0);
    // Once finished, there is nothing left to resume.
    EXPECT_EQ(test::runTask(model.resumeAfterUpdate()), std::nullopt);
}

TEST(GatewayLifecycleUpdate, ResumeChecksTheRunningAppAndHost)
{
    // Kept outside the cases so one case can hold the installer lock; it is reset after each
    // failing case.
    std::optional<installer::UpdateInstallLock> installerLock;
    struct Case {
        const char *name;
        std::function<void(UpdateFixture &, MacUpdateTransaction &)> arrange;
        QString expected;
    };
    const QString mismatch = QStringLiteral("更新后的 App 或 Host 身份不匹配，已暂停恢复。");
    const Case cases[] = {
        {"the new build", [](UpdateFixture &f, MacUpdateTransaction &) { f.runningVersion = QStringLiteral("140"); },
         QStringLiteral("App 已更新至 1.4.0。")},
        {"the new build with another Gateway",
         [](UpdateFixture &f, MacUpdateTransaction &) {
             f.runningVersion = QStringLiteral("140");
             f.verifiedBuild = QString(64, QLatin1Char('d'));
         },
         WrongInstance},
        {"a third build", [](UpdateFixture &f, MacUpdateTransaction &) { f.runningVersion = QStringLiteral("130"); }, mismatch},
        {"another place",
         [](UpdateFixture &, MacUpdateTransaction &t) { t.destination = MacUpdateTransaction::destinationURL(QStringLiteral("/opt/Pylora.app")); },
         mismatch},
        {"another host", [](UpdateFixture &, MacUpdateTransaction &t) { t.hostID = QStringLiteral("h2"); }, mismatch},
        {"the installer runs", [&](UpdateFixture &f, MacUpdateTransaction &) { installerLock.emplace(f.folder); },
         QStringLiteral("安装助手仍在运行，请等待安装结束。")},
        {"a Gateway that holds no window",
         [](UpdateFixture &f, MacUpdateTransaction &) {
             f.startGateway();
             f.answering = test::runningGateway(Fixture::Build, QStringLiteral("i-2"), Fixture::HostId);
             f.script.fetchedPhase = UpdateMaintenanceStatus::Phase::Idle;
         },
         QStringLiteral("Gateway 维护状态无法确认，已暂停恢复。")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        UpdateFixture f;
        auto t = f.staged();
        // Each case starts from an `Installed` record for the fixture's host; the arrangement may
        // alter the record before it is saved.
        t.hostID = Fixture::HostId;
        t.phase = Phase::Installed;
        f.answering.reset();
        c.arrange(f, t);
        t.save(f.folder);
        // Rewrites the info file so a changed `runningVersion` reaches the bundle.
        f.writeInfo();
        auto &model = f.makeModel(true, GatewayServiceStatus::NotRegistered);
        const bool resumes = c.expected.startsWith(QStringLiteral("App "));
        // Success cases only check the returned message and skip the unchanged-state checks below.
        if (resumes) {
            EXPECT_EQ(test::runTask(model.resumeAfterUpdate()), c.expected);
            continue;
        }
        EXPECT_EQ(failureOf(model.resumeAfterUpdate()), c.expected);
        // A refused resume leaves the record `Installed` and unregisters nothing.
        EXPECT_EQ(f.record().phase, Phase::Installed);
        EXPECT_EQ(f.service->unregistrations, 0);
        EXPECT_FALSE(model.isWorking());
        installerLock.reset();
    }
}

// Something other than a file in gateway.json's place names no host: the resume refuses, and
// neither the model nor the resume waits on it.
TEST(GatewayLifecycleUpdate, ResumeTakesAFifoInPlaceOfTheConfigurationForAnUnknownHost)
{
    UpdateFixture f;
    auto t = f.staged();
    t.hostID = Fixture::HostId;
    t.phase = Phase::Installed;
    f.answering.reset();
    t.save(f.folder);
    const QString configuration = f.store.filePath(QStringLiteral("gateway.json"));
    ASSERT_TRUE(QFile::remove(configuration));
    // A FIFO replaces the configuration. Opening it for reading would wait for a writer, so any
    // plain read of the file would block.
    ASSERT_EQ(::mkfifo(QFile::encodeName(configuration).constData(), 0600), 0);

    // The lifecycle log is captured quietly so the resume's complaints do not reach the test
    // output.
    const test::LogCapture capture("pylora.lifecycle", test::LogCapture::Output::Quiet);
    QString failure;
    // Both making the model and the resume run inside the check, so a blocking read at either step
    // fails the test.
    EXPECT_FALSE(test::blockedOnFifo(configuration, [&] {
        auto &model = f.makeModel(true, GatewayServiceStatus::NotRegistered);
        failure = failureOf(model.resumeAfterUpdate());
    })) << "the resume hung on the FIFO";
    EXPECT_EQ(failure, QStringLiteral("更新后的 App 或 Host 身份不匹配，已暂停恢复。"));
    // The record stays `Installed` when the host cannot be read.
    EXPECT_EQ(f.record().phase, Phase::Installed);
}

// A stop that failed after its commit: the Gateway still runs in its window.
TEST(GatewayLifecycleUpdate, ResumeStopsAGatewayStillInItsWindow)
{
    UpdateFixture f;
    f.startGateway();
    const qint32 pid = f.process->pid();
    auto t = f.staged();
    t.hostID = Fixture::HostId;
    t.phase = Phase::Stopping;
    t.save(f.folder);
    // The Gateway's own window record for this stop, still `Stopping` and valid for 60 s.
    const UpdateMaintenanceTransaction window{t.operationID, Fixture::HostId, QStringLiteral("i-1"), QStringLiteral("120"),
                                              QStringLiteral("140"), t.sha256, true, Lease, f.nowMs() + 60000,
                                              UpdateMaintenanceTransaction::Phase::Stopping};
    installer::UpdateFiles::writeRecord(f.folder + QStringLiteral("/update-maintenance.json"), json::serialize(window.toJson()));
    // The service is still registered and the Gateway runs, but the wish to run is off.
    auto &model = f.makeModel(false, GatewayServiceStatus::Enabled);

    EXPECT_EQ(test::runTask(model.resumeAfterUpdate()), QStringLiteral("App 未替换，已取消安装。"));
    // The resume unregisters the service and waits for the process to end before cancelling.
    EXPECT_EQ(f.service->unregistrations, 1);
    EXPECT_FALSE(f.process->running());
    const auto recorded = f.record();
    ASSERT_FALSE(recorded.processes.isEmpty());
    // The resume records the processes it stopped, with the group led by the Gateway's pid.
    EXPECT_EQ(recorded.processes.first().pid, pid);
    EXPECT_EQ(recorded.gatewayGroup, pid);
    EXPECT_FALSE(update::isUpdateMaintenanceActive(f.folder));
    EXPECT_EQ(model.startupPhase(), QStringLiteral("正在恢复"));
}

// A wake or a start-up while the stop runs finds the record no longer ready, but nothing is
// left over: the stop goes through and the Gateway stays held for the installer.
TEST(GatewayLifecycleUpdate, AWakeOrStartDuringTheStopLeavesTheHoldInPlace)
{
    enum class Step { prepare, commit, unregister };
    enum class Event { wake, start };
    struct Case {
        const char *name;
        Step step;
        Event event;
    };
    const Case cases[] = {
        {"wake at the prepare", Step::prepare, Event::wake},
        {"wake at the commit", Step::commit, Event::wake},
        {"start-up at the commit", Step::commit, Event::start},
        {"wake while unregistering", Step::unregister, Event::wake},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        UpdateFixture f;
        f.startGateway();
        auto &model = f.makeModel();
        int events = 0;
        auto arrive = [&] {
            ++events;
            if (c.event == Event::wake)
                model.handleSystemWake();
            else
                model.startMonitoring();
        };
        // The event fires while the model waits for the prepare or commit reply.
        f.onRequest = [&](Action action) {
            if ((action == Action::Prepare && c.step == Step::prepare) || (action == Action::Commit && c.step == Step::commit))
                arrive();
        };
        // The fixture's unregistration hook is copied first, so the wrapper still ends the Gateway
        // after the event fires.
        const auto endGateway = f.service->onUnregister;
        f.service->onUnregister = [&, endGateway] {
            if (c.step == Step::unregister)
                arrive();
            endGateway();
        };
        f.staged().save(f.folder);

        const auto result = test::runTask(model.stopGatewayForUpdate(f.staged(), f.updateModel));
        ASSERT_EQ(events, 1);
        // Gives any resume the event started time to run before checking that it ended.
        test::spinFor(50ms);
        ASSERT_TRUE(test::spinUntil([&] { return !model.updateResumeRunning(); }));

        EXPECT_EQ(result.phase, Phase::Stopped);
        EXPECT_EQ(f.record().phase, Phase::Stopped);
        EXPECT_TRUE(update::isUpdateMaintenanceActive(f.folder));
        // The event's resume finds the record no longer `Ready` but leaves the stop's hold and
        // suspension in place.
        EXPECT_TRUE(model.managementSuspended());
        EXPECT_EQ(f.service->registrations, 0);
        EXPECT_EQ(model.startupPhase(), QStringLiteral("正在为更新停止 Gateway"));
    }
}

// A left-over resume that waits for another operation to end must look again once it has:
// the operation it waited for may have been a stop for an update.
TEST(GatewayLifecycleUpdate, AResumeWaitingForAnotherOperationDoesNotUndoAStopThatBeganMeanwhile)
{
    UpdateFixture f;
    f.startGateway();
    // While true, maintenance looks active even though this update has not stopped anything yet.
    bool heldElsewhere = true; // an earlier update's window, as the Gateway still reports it
    auto &model = f.make(GatewayServiceStatus::Enabled, true, [&](GatewayLifecycleModel::Setup &setup) {
        setup.probe = [&f](int, milliseconds) { return UpdateFixture::probeAnswer(&f); };
        const QString state = f.folder;
        // Active while the earlier window is reported or a record in the state folder says so.
        setup.isUpdateMaintenanceActive = [state, &heldElsewhere] { return heldElsewhere || update::isUpdateMaintenanceActive(state); };
        setup.verifyApp = [&f](QString, QString, QString) { return f.verifiedBuild; };
        setup.stopProofLimit = 2s;
        // The resume's wait must outlast the stop, however many steps the clock takes meanwhile.
        setup.operationWaitLimit = 24h;
    });
    // Every unregistration kills the process, so the stop can prove it gone.
    f.service->onUnregister = [&f] { f.process->stop(); };
    f.staged().save(f.folder);

    // The resume finds the model busy and waits.
    model.setWorking(true);
    model.handleSystemWake();
    // The resume has begun and is waiting for the busy operation to end.
    ASSERT_TRUE(model.updateResumeRunning());
    test::spinFor(20ms);

    // The busy operation ends and, in the same turn, the update model begins its stop.
    heldElsewhere = false;
    // No event-loop turn separates this line from the start of the stop on the next line.
    model.setWorking(false);
    const auto result = test::runTask(model.stopGatewayForUpdate(f.staged(), f.updateModel));
    // The waiting resume must look again once it may run, find the new stop's hold, and leave it
    // in place.
    ASSERT_TRUE(test::spinUntil([&] { return !model.updateResumeRunning(); }));

    EXPECT_EQ(result.phase, Phase::Stopped);
    EXPECT_EQ(f.record().phase, Phase::Stopped);
    EXPECT_TRUE(model.managementSuspended());
    // Nothing was registered, so the resume did not undo the stop.
    EXPECT_EQ(f.service->registrations, 0);
}
