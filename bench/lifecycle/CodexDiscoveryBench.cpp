// Codex CLI discovery over ten PATH folders and three nvm versions, none hanging: every
// candidate is a small script, only the last nvm one answers like a Codex CLI, so all
// thirteen are probed. Reports the whole lookup and, as the reference, the thirteen
// "--version" probes run directly; the ratio shows what the lookup adds around them.
#include "lifecycle/CodexDiscovery.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace pylora::lifecycle;

namespace {

struct Fixture {
    QTemporaryDir dir;
    CodexDiscovery::Environment environment;
    QStringList probed;

    Fixture()
    {
        QStringList path;
        for (int i = 0; i < 10; ++i) {
            const QString folder = dir.path() + QStringLiteral("/path%1").arg(i);
            write(folder + QStringLiteral("/codex"), "echo 'not codex'");
            path.append(folder);
        }
        const QString home = dir.path() + QStringLiteral("/home");
        for (const char *version : {"v18.20.4", "v20.11.1", "v22.1.0"}) {
            const bool answers = QLatin1String(version) == QLatin1String("v18.20.4"); // sorted last
            write(home + QStringLiteral("/.nvm/versions/node/") + QLatin1String(version) + QStringLiteral("/bin/codex"),
                  answers ? "echo 'codex-cli 0.0.0'" : "echo 'not codex'");
        }
        environment = {path.join(QLatin1Char(':')), home, dir.path() + QStringLiteral("/Pylora.app/Contents/Resources/Gateway/bin")};
        for (const QString &candidate : CodexDiscovery::candidatePaths(environment)) {
            if (QFile::exists(candidate))
                probed.append(candidate);
        }
    }
    static void write(const QString &path, const QByteArray &body)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("#!/bin/sh\n" + body + "\n");
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
};

Fixture &fixture()
{
    static Fixture instance;
    return instance;
}

void BM_LocateCodex(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(CodexDiscovery::locate(fixture().environment));
}

void BM_VersionProbesOnly(benchmark::State &state)
{
    for (auto _ : state) {
        for (const QString &candidate : fixture().probed)
            benchmark::DoNotOptimize(CodexDiscovery::probeVersion(candidate, CodexDiscovery::ProbeLimit, fixture().environment));
    }
}

BENCHMARK(BM_VersionProbesOnly)->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly(true);
BENCHMARK(BM_LocateCodex)->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
