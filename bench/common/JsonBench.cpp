// json::prettyPrinted against Qt's own indented writer over the same reply-like document
// (about 3 MiB: sessions with texts, paths, numbers and nested settings) in the same run.
// Run it from a Release build without sanitizers:
//   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DPYLORA_BUILD_TESTS=OFF
//   ninja -C build/release json_bench && build/release/bench/common/json_bench
#include "common/Json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

using namespace pylora;

namespace {

QJsonValue document()
{
    QJsonArray sessions;
    for (int i = 0; i < 4000; ++i) {
        QJsonArray messages;
        for (int m = 0; m < 3; ++m)
            messages.append(QJsonObject{{QStringLiteral("role"), m % 2 ? QStringLiteral("assistant") : QStringLiteral("user")},
                                        {QStringLiteral("text"), QStringLiteral("请检查 /srv/app/%1 的配置，然后回复 \"ok\"\t(第 %2 步)").arg(i).arg(m)},
                                        {QStringLiteral("tokens"), 120 + i % 77 + m}});
        sessions.append(QJsonObject{
            {QStringLiteral("id"), QStringLiteral("session-%1").arg(i)},
            {QStringLiteral("cwd"), QStringLiteral("/home/user/projects/repo-%1/src").arg(i % 50)},
            {QStringLiteral("createdAt"), 1765000000000.0 + i * 1000.5},
            {QStringLiteral("archived"), i % 7 == 0},
            {QStringLiteral("model"), i % 3 ? QJsonValue(QStringLiteral("gpt-5")) : QJsonValue()},
            {QStringLiteral("usage"), QJsonObject{{QStringLiteral("input"), qint64(i) * 1000003},
                                                  {QStringLiteral("cost"), 0.0125 * i},
                                                  {QStringLiteral("ratio"), 1.0 / (i + 3)}}},
            {QStringLiteral("messages"), messages},
        });
    }
    return QJsonObject{{QStringLiteral("sessions"), sessions}, {QStringLiteral("next"), QJsonValue()}};
}

const QJsonValue &value()
{
    static const QJsonValue built = document();
    return built;
}

void QtIndented(benchmark::State &state)
{
    const QJsonDocument document(value().toObject());
    for (auto _ : state)
        benchmark::DoNotOptimize(document.toJson(QJsonDocument::Indented));
}

void PrettyPrinted(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(json::prettyPrinted(value()));
}

// Keeps each benchmark's real and CPU time per iteration so that the ratios can be printed at
// the end; on a busy machine the CPU time is the steadier of the two.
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

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    const double mebibytes = double(json::prettyPrinted(value()).size()) / (1024 * 1024);
    benchmark::RegisterBenchmark("QtIndented", QtIndented)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
    benchmark::RegisterBenchmark("PrettyPrinted", PrettyPrinted)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (reporter.times.count("PrettyPrinted") && reporter.times.count("QtIndented"))
        std::printf("prettyPrinted / QJsonDocument::toJson(Indented), %.1f MiB: %.2fx real, %.2fx CPU (goal at most 1.5x)\n",
                    mebibytes, reporter.times["PrettyPrinted"] / reporter.times["QtIndented"],
                    reporter.cpuTimes["PrettyPrinted"] / reporter.cpuTimes["QtIndented"]);
    benchmark::Shutdown();
    return 0;
}
