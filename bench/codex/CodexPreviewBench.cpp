// A 5 MiB Codex reply from its arrival to the page's preview text (pretty-printed with sorted
// keys, then cut to 8,000 characters and 120 lines), against QJsonDocument::fromJson plus an
// indented toJson of the same bytes, in the same run. Goal: at most 2x.
// Run it from a Release build without sanitizers:
//   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DPYLORA_BUILD_TESTS=OFF
//   ninja -C build/release codex_preview_bench && build/release/bench/codex/codex_preview_bench
#include "codex/CodexRules.h"
#include "gateway_client/JsonText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <benchmark/benchmark.h>

using namespace pylora;

namespace {

// A catalog-like reply of about 5 MiB: skills, apps and MCP servers with texts and settings.
QByteArray reply()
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

const QByteArray &bytes()
{
    static const QByteArray built = [] {
        const QByteArray body = reply();
        std::fprintf(stderr, "reply: %.2f MiB\n", body.size() / 1048576.0);
        return body;
    }();
    return built;
}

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

} // namespace

BENCHMARK_MAIN();
