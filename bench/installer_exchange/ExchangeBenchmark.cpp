// The installer swaps the new app with the installed one in one renameat2(RENAME_EXCHANGE): its
// cost must not depend on how many files the bundle holds. The reference is what a copy-based
// replacement would cost for the same bundle, measured in the same run.
#include "installer/AppExchange.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <filesystem>

namespace {

// A bundle-like tree: files spread over folders of 100, 1 KiB each.
void makeBundle(const QString &root, int files)
{
    for (int i = 0; i < files; ++i) {
        const QString folder = root + QStringLiteral("/Contents/Resources/d%1").arg(i / 100);
        QDir().mkpath(folder);
        QFile file(folder + QStringLiteral("/f%1").arg(i));
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(1024, 'x'));
    }
}

void exchange(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString installed = dir.filePath(QStringLiteral("Pylora.app"));
    const QString replacement = dir.filePath(QStringLiteral(".Pylora-update.app"));
    makeBundle(installed, int(state.range(0)));
    makeBundle(replacement, int(state.range(0)));
    for (auto _ : state)
        pylora::installer::AppExchange::exchange(replacement, installed);
    state.counters["files"] = double(state.range(0));
}

void copyReference(benchmark::State &state)
{
    QTemporaryDir dir;
    const std::filesystem::path source = dir.filePath(QStringLiteral("Pylora.app")).toStdString();
    const std::filesystem::path target = dir.filePath(QStringLiteral("copy.app")).toStdString();
    makeBundle(QString::fromStdString(source.string()), int(state.range(0)));
    for (auto _ : state) {
        std::filesystem::copy(source, target, std::filesystem::copy_options::recursive);
        state.PauseTiming();
        std::filesystem::remove_all(target);
        state.ResumeTiming();
    }
    state.counters["files"] = double(state.range(0));
}

} // namespace

BENCHMARK(exchange)->Arg(10)->Arg(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(copyReference)->Arg(10)->Arg(3000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
