// Cost of the local diagnostics export (tail reads, UTF-8 decoding, redaction, report) of two
// 512 KiB logs dense with secrets, as a ratio to a plain read of the same two files. A ratio
// that grows with the log size would show a redaction gone quadratic.
#include "management/LocalDiagnosticLogExporter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

using namespace pylora::management;

namespace {

constexpr qint64 LogBytes = 512 * 1024;
const QString Home = QStringLiteral("/home/lin");
const QByteArray Token = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Every line carries a home path, a bearer header, secret JSON members (one with an escaped
// quote), a key=value secret, the live token and a plain word or two.
QByteArray denseLog(int seed)
{
    QByteArray log;
    int line = seed;
    for (; log.size() < LogBytes; ++line) {
        log += "2026-01-02T03:04:05Z http.request GET /v1/local/devices?line=" + QByteArray::number(line)
            + " cwd=/home/lin/Projects/demo-" + QByteArray::number(line % 97) + "/src Authorization: Bearer "
            + Token.left(40) + " body={\"token\":\"" + Token + "\",\"secret\":\"a\\\"b c\",\"name\":\"iPhone\"} password=hunter2&next=1 "
            + Token + " 完成\n";
    }
    log.truncate(LogBytes);
    return log;
}

struct Environment {
    QTemporaryDir support;
    QStringList files;
    Environment()
    {
        QDir().mkpath(support.path() + QStringLiteral("/Logs"));
        int seed = 0;
        for (const char *name : {"gateway.diagnostics.log.1", "gateway.diagnostics.log"}) {
            const QString path = support.path() + QStringLiteral("/Logs/") + QLatin1String(name);
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write(denseLog(seed));
            seed += 100000;
            files.append(path);
        }
    }
};

Environment *environment = nullptr;

void PlainRead(benchmark::State &state)
{
    for (auto _ : state) {
        for (const QString &path : std::as_const(environment->files)) {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            benchmark::DoNotOptimize(file.readAll());
        }
    }
}

void LocalExport(benchmark::State &state)
{
    LocalDiagnosticLogExporter::Setup setup;
    setup.supportFolder = environment->support.path();
    setup.homePath = Home;
    setup.liveSecrets = {QString::fromLatin1(Token)};
    const LocalDiagnosticLogExporter exporter(setup);
    for (auto _ : state) {
        const QString text = exporter.exportLog();
        if (text.contains(QString::fromLatin1(Token)))
            state.SkipWithError("the token leaked");
        benchmark::DoNotOptimize(text);
    }
}

BENCHMARK(PlainRead)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(LocalExport)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const auto &run : runs)
            if (run.aggregate_name == "median")
                medians[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Environment env;
    environment = &env;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (reporter.medians.count("PlainRead") && reporter.medians.count("LocalExport"))
        std::printf("local export / plain read median ratio: %.2f (goal <= 3)\n",
                    reporter.medians["LocalExport"] / reporter.medians["PlainRead"]);
    benchmark::Shutdown();
    return 0;
}
