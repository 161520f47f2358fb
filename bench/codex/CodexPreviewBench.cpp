// A 5 MiB Codex reply from its arrival to the page's preview text (pretty-printed with sorted
// keys, then cut to 8,000 characters and 120 lines), against QJsonDocument::fromJson plus an
// indented toJson of the same bytes, in the same run. Goal: at most 2x.
// The same executable shows the page while that reply arrives (CodexPageFramesBench.cpp).
// Run it from a Release build without sanitizers:
//   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DPYLORA_BUILD_TESTS=OFF
//   ninja -C build/release -j2 codex_preview_bench
//   QT_QPA_PLATFORM=offscreen build/release/bench/codex/codex_preview_bench
#include "CodexBenchReply.h"
#include "codex/CodexRules.h"
#include "gateway_client/JsonText.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

using namespace pylora;

namespace {

QByteArray build()
{
    QJsonArray skills;
    for (int i = 0; skills.size() < 19000; ++i) {
        skills.append(QJsonObject{
            {QStringLiteral("name"), QStringLiteral("skill-%1").arg(i)},
            {QStringLiteral("description"), QStringLiteral("整理 /srv/app/%1 的发布说明，并检查 \"CHANGELOG\" 的格式（第 %2 项）").arg(i).arg(i % 13)},
            {QStringLiteral("path"), QStringLiteral("/home/user/.codex/skills/skill-%1/SKILL.md").arg(i)},
            {QStringLiteral("enabled"), i % 3 != 0},
            {QStringLiteral("scope"), i % 2 ? QStringLiteral("user") : QStringLiteral("repo")},
            {QStringLiteral("metadata"), QJsonObject{{QStringLiteral("version"), i % 7}, {QStringLiteral("size"), 1024.5 * i},
                                                     {QStringLiteral("tags"), QJsonArray{QStringLiteral("docs"), QStringLiteral("release")}}}},
        });
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("skills"), skills}, {QStringLiteral("models"), QJsonArray{QStringLiteral("gpt-5-codex")}}})
        .toJson(QJsonDocument::Compact);
}

const QByteArray &bytes() { return codexbench::reply(); }

void QtParseAndIndent(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(QJsonDocument::fromJson(bytes()).toJson(QJsonDocument::Indented));
}

void ArrivalToPreview(benchmark::State &state)
{
    for (auto _ : state) {
        const QString text = gateway::prettyPrintedJSON(bytes());
        benchmark::DoNotOptimize(codex::codexJSONPreview(text));
    }
}

BENCHMARK(QtParseAndIndent)->Unit(benchmark::kMillisecond);
BENCHMARK(ArrivalToPreview)->Unit(benchmark::kMillisecond);

// The console table, followed by the ratio of the two times of this run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs)
            if (!run.error_occurred && run.iterations > 0)
                m_times[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const auto reference = m_times.find("QtParseAndIndent");
        const auto preview = m_times.find("ArrivalToPreview");
        if (reference != m_times.end() && preview != m_times.end() && reference->second > 0)
            std::fprintf(stdout, "arrival to preview / Qt parse and indent: %.2fx (goal: at most 2x)\n",
                         preview->second / reference->second);
    }

private:
    std::map<std::string, double> m_times;
};

} // namespace

namespace pylora::codexbench {

const QByteArray &reply()
{
    static const QByteArray built = [] {
        const QByteArray body = build();
        std::fprintf(stderr, "reply: %.2f MiB\n", body.size() / 1048576.0);
        return body;
    }();
    return built;
}

} // namespace pylora::codexbench

int main(int argc, char **argv)
{
    // The page benchmark shows a window; without a display it is drawn offscreen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Built here, so that no benchmark's first iteration pays for it.
    codexbench::reply();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
