// The acceptance edition's snapshot hook against real Python scripts: one script template that
// logs what it was given, builds the right snapshot on its own (the digest computed in Python)
// and lets each row spoil it, sleep, fail or die.
#include "update/AcceptanceSnapshot.h"

#include "common/Json.h"
#include "common/PosixError.h"
#include "installer/MacUpdateError.h"

#include "CoroTest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <ostream>

using namespace pylora;
using namespace pylora::update;
using namespace std::chrono;
using gateway::UpdateMaintenanceRequest;
using installer::MacUpdateError;

namespace {

const QString AcceptanceIdentifier = QStringLiteral("works.vandrelle.pylora.macos.acceptance");
const QString ScriptVariable = QStringLiteral("PYLORA_ACCEPTANCE_SNAPSHOT_SCRIPT");
const QString DirectoryVariable = QStringLiteral("PYLORA_ACCEPTANCE_SNAPSHOT_DIRECTORY");

// Every row's script: logs its arguments, request and pid as soon as it has read its input, then
// writes the right snapshot after the row's change (CHANGE) to it.
const char ScriptTemplate[] = R"PY(import hashlib, json, os, signal, subprocess, sys, time
request = json.loads(sys.stdin.read())
log = {'executable': sys.executable, 'argv': sys.argv, 'request': request, 'pid': os.getpid()}
def note(**entries):
    log.update(entries)
    with open(LOG, 'w') as f:
        json.dump(log, f)
note()
digest = hashlib.sha256(json.dumps(request['operationId']).encode()).hexdigest()
snapshot = {'snapshotVersion': 2, 'semantics': {'version': 1, 'source': 'test'}, 'appBuild': request['sourceBuild'],
            'writeGate': {'protected': True, 'phase': 'prepared', 'operationId': digest},
            'runtime': {'hostId': request['hostId'], 'instanceId': request['instanceId']}, 'sessions': []}
text = None
CHANGE
with open(sys.argv[2], 'w') as out:
    out.write(json.dumps(snapshot) if text is None else text)
)PY";

QString home() { return QDir::homePath(); }
QString logPath() { return home() + QStringLiteral("/script-log.json"); }

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

QString writeScript(const QString &change)
{
    const QString path = home() + QStringLiteral("/snapshot.py");
    QString text = QString::fromUtf8(ScriptTemplate);
    text.replace(QStringLiteral("LOG"), QStringLiteral("'%1'").arg(logPath()));
    text.replace(QStringLiteral("CHANGE"), change);
    writeFile(path, text.toUtf8());
    return path;
}

// What the script logged; empty when it never ran (or never read its input).
QJsonObject scriptLog()
{
    QFile file(logPath());
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

// A process's state letter; 0 once it is gone.
char processState(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = file.readAll();
    const qsizetype close = stat.lastIndexOf(')');
    return close < 0 || close + 2 >= stat.size() ? 0 : stat.at(close + 2);
}
// Gone, or a zombie waiting for a parent that is not ours.
bool ended(qint64 pid)
{
    const char state = processState(pid);
    return state == 0 || state == 'Z';
}

// A file system entry, a dangling link included.
bool present(const QString &path)
{
    const QFileInfo entry(path);
    return entry.exists() || entry.isSymLink();
}

struct Inputs {
    std::optional<QString> bundleIdentifier = AcceptanceIdentifier;
    UpdateMaintenanceRequest request;
    QProcessEnvironment environment;
    QString script;
    QString directory = home() + QStringLiteral("/snapshots");

    explicit Inputs(const QString &change) : script(writeScript(change))
    {
        request.action = UpdateMaintenanceRequest::Action::Prepare;
        request.operationId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        request.hostId = QStringLiteral("host_acceptance");
        request.instanceId = QStringLiteral("instance_before");
        request.sourceBuild = QStringLiteral("7");
        request.targetBuild = QStringLiteral("8");
        request.packageSHA256 = QString(64, QLatin1Char('c'));
        request.desiredRunning = true;
        request.lease = QStringLiteral("lease/1");
        QDir().mkpath(directory);
        environment.insert(ScriptVariable, script);
        environment.insert(DirectoryVariable, directory);
    }
    QString snapshot() const { return directory + QLatin1Char('/') + request.operationId + QStringLiteral("-before.json"); }
};

enum class Outcome {
    Taken,      // a valid snapshot: returns, the file stays
    NotAsked,   // returns at once, no script
    Refused,    // MacUpdateError with the row's text
    ParseError, // the snapshot is not JSON
    ReadError,  // there is no snapshot to read
    BrokenPipe, // the script ended before it took its request
};

struct SnapshotCase {
    const char *name;
    QString change = QStringLiteral("pass");
    std::function<void(Inputs &)> adjust;
    Outcome outcome = Outcome::Taken;
    QString text;
    bool scriptLogs = true; // the script started and logged (the template's right after reading its request)
    milliseconds limit = 20s;
};

void PrintTo(const SnapshotCase &row, std::ostream *out) { *out << row.name; }

// In place of the template: a script that never reads its request, which is made larger than a
// pipe holds; it logs its pid and then does `then`.
void ignoreRequest(Inputs &inputs, const char *then)
{
    writeFile(inputs.script, QStringLiteral("import json, os, sys, time\nwith open('%1', 'w') as f:\n    json.dump({'pid': os.getpid()}, f)\n%2\n")
                                 .arg(logPath(), QString::fromUtf8(then))
                                 .toUtf8());
    inputs.request.lease = QString(1 << 20, QLatin1Char('l'));
}

// A limit that the script outlives on purpose, yet long enough for Python to start and log on a
// loaded machine, and short enough to tell from waiting for its 30-second sleep.
constexpr milliseconds ScriptStart = 8s;

const QString Invalid = QStringLiteral("验收快照配置无效，尚未提交停服。");
const QString Exists = QStringLiteral("验收快照已存在，不能将旧证据用于本次更新。");
const QString TimedOut = QStringLiteral("验收快照超时，尚未提交停服。");
const QString Failed = QStringLiteral("验收快照失败，尚未提交停服。");
const QString Mismatch = QStringLiteral("验收快照与本次更新不匹配，尚未提交停服。");

SnapshotCase refused(const char *name, std::function<void(Inputs &)> adjust, const QString &text = Invalid)
{
    return {name, QStringLiteral("pass"), std::move(adjust), Outcome::Refused, text, false};
}
SnapshotCase notAsked(const char *name, std::function<void(Inputs &)> adjust)
{
    return {name, QStringLiteral("pass"), std::move(adjust), Outcome::NotAsked, {}, false};
}
SnapshotCase spoiled(const char *name, const char *change, const QString &text = Mismatch)
{
    return {name, QString::fromUtf8(change), {}, Outcome::Refused, text, true};
}

class AcceptanceSnapshotHook : public testing::TestWithParam<SnapshotCase> {};

} // namespace

TEST_P(AcceptanceSnapshotHook, TakesOnlyAValidSnapshotOfThisUpdate)
{
    const SnapshotCase &row = GetParam();
    Inputs inputs(row.change);
    if (row.adjust)
        row.adjust(inputs);
    const QString snapshot = inputs.snapshot();
    const bool existedBefore = present(snapshot);

    QElapsedTimer timer;
    timer.start();
    std::optional<QString> refusal;
    bool parseError = false;
    bool readError = false;
    std::optional<int> writeError;
    try {
        test::runTask(runAcceptanceSnapshot(inputs.bundleIdentifier, inputs.request, inputs.environment, row.limit));
    } catch (const MacUpdateError &error) {
        EXPECT_TRUE(error.needsAttention());
        refusal = error.message();
    } catch (const json::DecodingError &) {
        parseError = true;
    } catch (const PosixError &error) {
        readError = error.code() == ENOENT;
        writeError = error.code();
    }
    const qint64 took = timer.elapsed();
    const QJsonObject log = scriptLog();
    EXPECT_EQ(!log.isEmpty(), row.scriptLogs);

    switch (row.outcome) {
    case Outcome::Taken: {
        EXPECT_FALSE(refusal) << refusal->toStdString();
        EXPECT_TRUE(QFile::exists(snapshot));
        EXPECT_EQ(log.value(QStringLiteral("executable")).toString(), QStringLiteral("/usr/bin/python3"));
        const QJsonArray expectedArguments{inputs.script, QStringLiteral("--output"), snapshot, QStringLiteral("--require-maintenance"),
                                           QStringLiteral("--maintenance-request-stdin")};
        EXPECT_EQ(log.value(QStringLiteral("argv")).toArray(), expectedArguments);
        // The prepared request with its lease, whole.
        EXPECT_EQ(log.value(QStringLiteral("request")).toObject(), inputs.request.toJson());
        break;
    }
    case Outcome::NotAsked:
        EXPECT_FALSE(refusal) << refusal->toStdString();
        EXPECT_FALSE(QFile::exists(snapshot));
        break;
    case Outcome::Refused:
        EXPECT_EQ(refusal, row.text);
        break;
    case Outcome::ParseError:
        EXPECT_TRUE(parseError);
        break;
    case Outcome::ReadError:
        EXPECT_TRUE(readError);
        break;
    case Outcome::BrokenPipe:
        EXPECT_EQ(writeError, EPIPE);
        break;
    }
    // A snapshot is evidence: the one found before and the one the script wrote both stay.
    const bool written = row.outcome == Outcome::Taken || row.outcome == Outcome::ParseError || row.text == Mismatch;
    if (existedBefore || written) {
        EXPECT_TRUE(present(snapshot));
    }
    // Whatever happened, the script and what it started are gone, and a script past the
    // limit was not waited for.
    if (log.contains(QStringLiteral("pid"))) {
        EXPECT_EQ(processState(log.value(QStringLiteral("pid")).toInteger()), 0) << "script not reaped";
    }
    // SIGKILL was sent to the child's group, but a busy machine may not have run its end yet.
    if (log.contains(QStringLiteral("child"))) {
        const qint64 child = log.value(QStringLiteral("child")).toInteger();
        EXPECT_TRUE(test::spinUntil([child] { return ended(child); }, 30s)) << "the script's child still runs";
    }
    EXPECT_LT(took, 15'000);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AcceptanceSnapshotHook,
    testing::Values(
        SnapshotCase{"RightSnapshot"},
        // Who is asked.
        notAsked("ReleaseEditionWithBothVariables",
                 [](Inputs &i) { i.bundleIdentifier = QStringLiteral("works.vandrelle.pylora.macos"); }),
        notAsked("NoBundleIdentifier", [](Inputs &i) { i.bundleIdentifier.reset(); }),
        notAsked("AcceptanceWithNeitherVariable", [](Inputs &i) { i.environment = QProcessEnvironment(); }),
        // Configuration.
        refused("OnlyTheScriptVariable", [](Inputs &i) { i.environment.remove(DirectoryVariable); }),
        refused("OnlyTheDirectoryVariable", [](Inputs &i) { i.environment.remove(ScriptVariable); }),
        refused("BothVariablesEmpty",
                [](Inputs &i) {
                    i.environment.insert(ScriptVariable, QString());
                    i.environment.insert(DirectoryVariable, QString());
                }),
        refused("RelativeDirectory", [](Inputs &i) { i.environment.insert(DirectoryVariable, QStringLiteral("snapshots")); }),
        refused("RelativeScript", [](Inputs &i) { i.environment.insert(ScriptVariable, QStringLiteral("snapshot.py")); }),
        refused("MissingScript", [](Inputs &i) { i.environment.insert(ScriptVariable, home() + QStringLiteral("/none.py")); }),
        refused("ScriptIsAFolder", [](Inputs &i) { i.environment.insert(ScriptVariable, i.directory); }),
        refused("CommitRequest", [](Inputs &i) { i.request.action = UpdateMaintenanceRequest::Action::Commit; }),
        refused("RequestWithoutLease", [](Inputs &i) { i.request.lease.reset(); }),
        refused("OperationNotAUuid", [](Inputs &i) { i.request.operationId = QStringLiteral("{") + i.request.operationId + QStringLiteral("}"); }),
        // An earlier attempt's evidence.
        refused("SnapshotAlreadyThere", [](Inputs &i) { writeFile(i.snapshot(), "{}"); }, Exists),
        refused("DanglingLinkAlreadyThere",
                [](Inputs &i) { QFile::link(home() + QStringLiteral("/nowhere"), i.snapshot()); }, Exists),
        // The script.
        SnapshotCase{"SleepsPastTheLimit", QStringLiteral("child = subprocess.Popen(['sleep', '30'])\nnote(child=child.pid)\ntime.sleep(30)"),
                     {}, Outcome::Refused, TimedOut, true, ScriptStart},
        SnapshotCase{"NeverReadsItsRequest", {}, [](Inputs &i) { ignoreRequest(i, "time.sleep(30)"); }, Outcome::Refused, TimedOut, true,
                     ScriptStart},
        SnapshotCase{"EndsWithoutReadingItsRequest", {}, [](Inputs &i) { ignoreRequest(i, "sys.exit(0)"); }, Outcome::BrokenPipe, {}, true},
        spoiled("ExitsWithStatus1", "sys.exit(1)", Failed),
        spoiled("EndedByASignal", "os.kill(os.getpid(), signal.SIGKILL)", Failed),
        SnapshotCase{"WritesNoSnapshot", QStringLiteral("sys.exit(0)"), {}, Outcome::ReadError, {}, true},
        SnapshotCase{"WritesNoJson", QStringLiteral("text = '{\"snapshotVersion\": 2'"), {}, Outcome::ParseError, {}, true},
        // The snapshot, key by key.
        spoiled("TopLevelNotAnObject", "snapshot = [snapshot]"),
        spoiled("SnapshotVersion1", "snapshot['snapshotVersion'] = 1"),
        spoiled("SnapshotVersionAsText", "snapshot['snapshotVersion'] = '2'"),
        spoiled("NoSemantics", "del snapshot['semantics']"),
        spoiled("SemanticsVersion2", "snapshot['semantics']['version'] = 2"),
        spoiled("AnotherAppBuild", "snapshot['appBuild'] = request['targetBuild']"),
        spoiled("WriteGateNotAnObject", "snapshot['writeGate'] = True"),
        spoiled("NotProtected", "snapshot['writeGate']['protected'] = False"),
        spoiled("ProtectedAsNumber", "snapshot['writeGate']['protected'] = 1"),
        spoiled("PhaseStopping", "snapshot['writeGate']['phase'] = 'stopping'"),
        spoiled("PlainOperationId", "snapshot['writeGate']['operationId'] = request['operationId']"),
        spoiled("UpperCaseDigest", "snapshot['writeGate']['operationId'] = digest.upper()"),
        spoiled("NoRuntime", "del snapshot['runtime']"),
        spoiled("AnotherHost", "snapshot['runtime']['hostId'] = 'host_other'"),
        spoiled("AnotherGatewayInstance", "snapshot['runtime']['instanceId'] = 'instance_after'")),
    [](const testing::TestParamInfo<SnapshotCase> &info) { return std::string(info.param.name); });

TEST(AcceptanceSnapshotCancellation, EndsBeforeTheStartOrKillsTheRunningScript)
{
    {
        Inputs inputs(QStringLiteral("pass"));
        Cancellation token;
        token.cancel();
        EXPECT_THROW(test::runTask(runAcceptanceSnapshot(inputs.bundleIdentifier, inputs.request, inputs.environment, 20s, token)),
                     CancelledError);
        EXPECT_TRUE(scriptLog().isEmpty()) << "a script was started";
    }
    Inputs inputs(QStringLiteral("time.sleep(30)"));
    Cancellation token;
    QElapsedTimer timer;
    timer.start();
    auto running = runAcceptanceSnapshot(inputs.bundleIdentifier, inputs.request, inputs.environment, 20s, token);
    ASSERT_TRUE(test::spinUntil([] { return scriptLog().contains(QStringLiteral("pid")); }, 15s));
    token.cancel();
    EXPECT_THROW(test::runTask(std::move(running)), CancelledError);
    EXPECT_LT(timer.elapsed(), 15'000);
    EXPECT_EQ(processState(scriptLog().value(QStringLiteral("pid")).toInteger()), 0) << "script not reaped";
    EXPECT_FALSE(QFile::exists(inputs.snapshot()));
}
