// Recomputing the sessions page's visible rows over 10,000 sessions (filter, order by pin and
// instant, diff into the list model) against std::stable_sort of the same rows on a
// precomputed key, in the same run; then the resident memory of the model holding those
// sessions against the idle figure. Run it from a Release build without sanitizers:
//   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DPYLORA_BUILD_TESTS=ON
//   ninja -C build/release sessions_bench && QT_QPA_PLATFORM=offscreen build/release/bench/projects/sessions_bench
#include "CoroTest.h"
#include "FakeGateway.h"
#include "projects/GatewaySessionModel.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

using namespace pylora;
using namespace pylora::projects;

namespace {

constexpr int sessionCount = 10000;

// Stamps in the Gateway's mixed forms: whole seconds, fractions, offsets, and a few unreadable.
QString stampOf(int i)
{
    const int minute = (i * 7919) % (60 * 24 * 30);
    const QString base = QStringLiteral("2026-01-%1T%2:%3:%4").arg(1 + minute / (60 * 24), 2, 10, QLatin1Char('0'))
                             .arg((minute / 60) % 24, 2, 10, QLatin1Char('0'))
                             .arg(minute % 60, 2, 10, QLatin1Char('0'))
                             .arg(i % 60, 2, 10, QLatin1Char('0'));
    switch (i % 4) {
    case 0: return base + QStringLiteral("Z");
    case 1: return base + QStringLiteral(".%1Z").arg(i % 1000, 3, 10, QLatin1Char('0'));
    case 2: return base + QStringLiteral("+00:00");
    default: return i % 97 == 3 ? QStringLiteral("昨天") : base + QStringLiteral(".5Z");
    }
}

ManagedSession sessionOf(int i)
{
    ManagedSession s;
    s.id = QStringLiteral("sess_%1").arg(i);
    s.projectId = QStringLiteral("proj_%1").arg(i % 10 == 0 ? 2 : 1);
    s.title = QStringLiteral("会话 %1：整理发布说明").arg(i);
    s.updatedAt = stampOf(i);
    s.lastActivity = QStringLiteral("运行了 %1 条命令").arg(i % 17);
    s.status = i % 13 == 0 ? QStringLiteral("running") : QStringLiteral("idle");
    s.pendingApprovalCount = i % 29 == 0 ? 2 : 0;
    s.origin = QStringLiteral("pylora");
    s.isPinned = i % 500 == 0;
    return s;
}

QList<SessionEntry> &entries()
{
    static QList<SessionEntry> list = [] {
        QList<SessionEntry> built;
        for (int i = 0; i < sessionCount; ++i)
            built.append(SessionEntry::from(sessionOf(i)));
        return built;
    }();
    return list;
}

// Each round one session becomes the newest (as after a rename), the rest stay: the diff has
// one row to move, the order and the filter run over everything.
void Recompute(benchmark::State &state)
{
    SessionRowsModel rows;
    rows.replaceRows(orderVisibleSessions(entries(), QStringLiteral("proj_1")));
    int round = 0;
    for (auto _ : state) {
        auto &moved = entries()[(round++ * 37) % sessionCount];
        moved.session.updatedAt = QStringLiteral("2027-01-01T00:00:%1Z").arg(round % 60, 2, 10, QLatin1Char('0'));
        moved.updated = parseGatewayStamp(moved.session.updatedAt);
        moved.updated->seconds += round;
        rows.replaceRows(orderVisibleSessions(entries(), QStringLiteral("proj_1")));
        benchmark::DoNotOptimize(rows.rowCount());
    }
}

// The reference: the same visible rows, already filtered, sorted by a key computed beforehand.
void StableSortReference(benchmark::State &state)
{
    struct Keyed {
        bool pinned;
        std::optional<StampInstant> updated;
        ManagedSession session;
    };
    std::vector<Keyed> rows;
    for (const auto &entry : entries())
        if (entry.session.projectId == QStringLiteral("proj_1"))
            rows.push_back({entry.session.isPinned, entry.updated, entry.session});
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::rotate(rows.begin(), rows.begin() + (++round * 37) % rows.size(), rows.end());
        state.ResumeTiming();
        std::stable_sort(rows.begin(), rows.end(), [](const Keyed &a, const Keyed &b) {
            if (a.pinned != b.pinned)
                return a.pinned;
            return newerFirst(a.updated, b.updated);
        });
        benchmark::DoNotOptimize(rows.data());
    }
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration) {
                times[run.run_name.function_name] = run.GetAdjustedRealTime();
                cpuTimes[run.run_name.function_name] = run.GetAdjustedCPUTime();
            }
    }
    std::map<std::string, double> times;
    std::map<std::string, double> cpuTimes;
};

double residentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    return 0;
}

// The model fed one page of 10,000 sessions through the real client and a loopback server.
void measureMemory()
{
    QJsonArray page;
    for (int i = 0; i < sessionCount; ++i) {
        const auto s = sessionOf(i);
        page.append(QJsonObject{{"id", s.id}, {"projectId", *s.projectId}, {"title", *s.title}, {"updatedAt", s.updatedAt},
                                {"lastActivity", *s.lastActivity}, {"status", s.status},
                                {"pendingApprovalCount", s.pendingApprovalCount}, {"origin", s.origin}, {"isPinned", s.isPinned}});
    }
    test::FakeGateway server;
    server.on("POST", "v1/local/sessions", 200,
              QJsonDocument(QJsonObject{{"result", QJsonObject{{"sessions", page}}}}).toJson(QJsonDocument::Compact));
    page = {};
    gateway::GatewayAdminClient::Options options;
    options.readCredential = [] { return QString(64, QLatin1Char('t')); };
    gateway::GatewayAdminClient client(gateway::GatewayAdminClient::loopbackUrl(server.port()), options);
    GatewaySessionModel model(&client);
    test::runTask(model.loadSessions(false)); // warms the client and the connection
    model.replaceClient(&client);
    const double idle = residentMiB();
    test::runTask(model.loadSessions(false));
    test::spinFor(std::chrono::milliseconds(200));
    const double loaded = residentMiB();
    std::printf("resident memory: %.1f MiB with %lld sessions loaded and listed, %.1f MiB idle (+%.1f MiB)\n", loaded,
                qlonglong(model.sessions().size()), idle, loaded - idle);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("StableSortReference", StableSortReference)->Unit(benchmark::kMillisecond)->MinTime(1.0);
    benchmark::RegisterBenchmark("Recompute", Recompute)->Unit(benchmark::kMillisecond)->MinTime(1.0);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (reporter.times.count("Recompute") && reporter.times.count("StableSortReference"))
        std::printf("visible rows over %d sessions (filter, order, diff) / std::stable_sort on a precomputed key: "
                    "%.2fx real, %.2fx CPU (goal at most 3x)\n",
                    sessionCount, reporter.times["Recompute"] / reporter.times["StableSortReference"],
                    reporter.cpuTimes["Recompute"] / reporter.cpuTimes["StableSortReference"]);
    benchmark::Shutdown();
    measureMemory();
    return 0;
}
