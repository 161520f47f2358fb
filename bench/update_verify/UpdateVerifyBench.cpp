// Update verification against the system tools over the same data in the same run:
// verifyPackage vs sha256sum on a 256 MiB package, verifyApp vs sha256sum over a bundle of
// 3,000 files and 150 MiB, and extraction of that bundle's package vs tar -x.
// The data is made in a temporary folder at start and removed at the end. Run it from a
// Release build without sanitizers:
//   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
//   ninja -C build/release update_verify_bench && build/release/bench/update_verify/update_verify_bench
#include "installer/PackageArchive.h"
#include "installer/UpdateFiles.h"
#include "installer/UpdateVerification.h"
#include "release/ReleaseTool.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace pylora;

namespace {

constexpr qint64 MiB = 1024 * 1024;

// Every input, built once by makeData: the update key signs the packages, the appSigning key signs
// the bundle, and keys() hands both public keys to the verification calls in that order.
struct Data {
    QTemporaryDir root{QDir::tempPath() + QStringLiteral("/pylora-bench-XXXXXX")};
    release::KeyPair update = release::generateKeyPair();
    release::KeyPair appSigning = release::generateKeyPair();
    QString largePackage;
    installer::MacUpdateRelease largeRelease;
    QString bundle;
    QStringList bundleFiles;
    QString bundlePackage;
    installer::MacUpdateRelease bundleRelease;

    installer::UpdateKeys keys() const { return {update.publicKey, appSigning.publicKey}; }
};

// Set by makeData before the runs and deleted at the end, which also removes the temporary folder.
Data *data = nullptr;

// Writes random bytes in chunks of up to 4 MiB, cutting the last one short: 10 MiB goes out as 4,
// 4 and 2 MiB; a size of 0 leaves an empty file. Parent folders are made first.
void writeRandomFile(const QString &path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    QByteArray chunk(qMin<qint64>(size, 4 * MiB), Qt::Uninitialized);
    for (qint64 left = size; left > 0; left -= chunk.size()) {
        if (left < chunk.size())
            chunk.truncate(left);
        randombytes_buf(chunk.data(), size_t(chunk.size()));
        file.write(chunk);
    }
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
}

// Signs the package with the update secret key; the release carries the signature and its size,
// with the same version strings that Info.json gets.
installer::MacUpdateRelease releaseFor(const QString &package)
{
    const auto signature = release::signPackage(package, data->update.secretKey);
    return {QStringLiteral("1.4.0"), QStringLiteral("140"), QStringLiteral("6.1"), QUrl(), signature.size, signature.signature, QString()};
}

void makeData()
{
    data = new Data;
    // Paths are built from the resolved form of the temporary folder, as freshFolder also does, so
    // every path names the folder the same way.
    const QString root = QDir(data->root.path()).canonicalPath();

    data->largePackage = root + QStringLiteral("/large.tar");
    writeRandomFile(data->largePackage, 256 * MiB);
    data->largeRelease = releaseFor(data->largePackage);

    // 3,000 files, 150 MiB in all: a few large files and many small ones, in 30 folders.
    data->bundle = root + QStringLiteral("/source/Pylora.app");
    const QString contents = data->bundle + QStringLiteral("/Contents");
    const QJsonObject info{{QStringLiteral("CFBundleIdentifier"), QStringLiteral("works.vandrelle.pylora.macos")},
                           {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.4.0")},
                           {QStringLiteral("CFBundleVersion"), QStringLiteral("140")},
                           {QStringLiteral("SUPublicEDKey"), data->update.publicKey},
                           {QStringLiteral("PyloraAppSigningPublicKey"), data->appSigning.publicKey}};
    QDir().mkpath(contents + QStringLiteral("/Resources/Gateway"));
    QFile infoFile(contents + QStringLiteral("/Info.json"));
    infoFile.open(QIODevice::WriteOnly);
    infoFile.write(QJsonDocument(info).toJson());
    infoFile.close();
    QFile buildId(contents + QStringLiteral("/Resources/Gateway/build-id"));
    buildId.open(QIODevice::WriteOnly);
    buildId.write(QByteArray(64, 'a') + '\n');
    buildId.close();
    // These paths are what sha256sum reads, so Info.json and build-id count toward the 3,000.
    data->bundleFiles << infoFile.fileName() << buildId.fileName();
    const qint64 largeFiles = 10, largeSize = 10 * MiB;
    // 3000 - 10 - 2 = 2,988 small files of (150 MiB - 100 MiB) / 2988 = 17,546 bytes each, with
    // integer division.
    const qint64 smallFiles = 3000 - largeFiles - data->bundleFiles.size();
    const qint64 smallSize = (150 * MiB - largeFiles * largeSize) / smallFiles;
    for (qint64 i = 0; i < largeFiles + smallFiles; ++i) {
        // i % 30 spreads the files over the folders m0 to m29, and the index keeps each name
        // unique.
        const QString file = contents + QStringLiteral("/Resources/Gateway/node_modules/m%1/f%2.js").arg(i % 30).arg(i);
        writeRandomFile(file, i < largeFiles ? largeSize : smallSize);
        data->bundleFiles << file;
    }
    // Signs only after every file is written, and the bundle is packed only after it is signed, so
    // the package holds the signed bundle.
    release::signBundle(data->bundle, data->appSigning.secretKey);

    data->bundlePackage = root + QStringLiteral("/bundle.tar");
    release::packBundle(data->bundle, data->bundlePackage);
    QFile::setPermissions(data->bundlePackage, QFile::ReadOwner | QFile::WriteOwner);
    data->bundleRelease = releaseFor(data->bundlePackage);
}

// A reference tool, run the way the update code runs its tools.
void run(const QString &program, const QStringList &arguments)
{
    // Runs the tool through UpdateFiles::command, as the update code does; any Error ends the
    // process with the tool's name and the description.
    try {
        benchmark::DoNotOptimize(installer::UpdateFiles::command(program, arguments));
    } catch (const Error &error) {
        qFatal("%s failed: %s", qPrintable(program), qPrintable(error.description()));
    }
}

// The reference for VerifyPackage: one sha256sum over the same 256 MiB file.
void Sha256sumPackage(benchmark::State &state)
{
    for (auto _ : state)
        run(QStringLiteral("/usr/bin/sha256sum"), {data->largePackage});
}

void VerifyPackage(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(installer::UpdateFiles::verifyPackage(data->largePackage, data->largeRelease, data->keys()));
}

void Sha256sumBundle(benchmark::State &state)
{
    // All 3,000 paths go to one sha256sum process, so a process start is paid once per iteration,
    // as in VerifyApp.
    for (auto _ : state)
        run(QStringLiteral("/usr/bin/sha256sum"), data->bundleFiles);
}

void VerifyApp(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(installer::UpdateFiles::verifyApp(data->bundle, QStringLiteral("works.vandrelle.pylora.macos"),
                                                                   QStringLiteral("140"), data->keys()));
}

// Removes any earlier tree and makes the folder again, so each extraction starts empty; callers
// run it with timing paused.
QString freshFolder(const QString &name)
{
    const QString folder = QDir(data->root.path()).canonicalPath() + QLatin1Char('/') + name;
    installer::UpdateFiles::removeTree(folder);
    installer::UpdateFiles::secureDirectory(folder);
    return folder;
}

void TarExtract(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        const QString folder = freshFolder(QStringLiteral("tar"));
        state.ResumeTiming();
        run(QStringLiteral("/usr/bin/tar"), {QStringLiteral("-xf"), data->bundlePackage, QStringLiteral("-C"), folder});
    }
}

void Unpack(benchmark::State &state)
{
    QFile file(data->bundlePackage);
    file.open(QIODevice::ReadOnly);
    // Reads the package once, outside the loop, so only unpacking is timed, while tar reads the
    // file in every iteration.
    const QByteArray bytes = file.readAll();
    for (auto _ : state) {
        state.PauseTiming();
        const QString folder = freshFolder(QStringLiteral("unpack"));
        state.ResumeTiming();
        installer::PackageArchive::unpack(bytes, folder);
    }
}

void Extract(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        // Times the whole extraction path against the same package, into its own folder.
        const QString folder = freshFolder(QStringLiteral("transaction"));
        state.ResumeTiming();
        benchmark::DoNotOptimize(installer::UpdateFiles::extract(data->bundlePackage, folder, data->bundleRelease,
                                                                 QStringLiteral("works.vandrelle.pylora.macos"), data->keys()));
    }
}

// Keeps each benchmark's real time per iteration so that the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Keeps only per-iteration runs, keyed by function name, which here is the name given to
    // RegisterBenchmark.
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration)
                times[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Runs before makeData, whose random files come from randombytes_buf.
    if (sodium_init() < 0)
        return 1;
    benchmark::Initialize(&argc, argv);
    makeData();

    // Registers every case in the same way: five iterations each, timed on wall-clock time in
    // milliseconds.
    for (auto [name, function] : std::initializer_list<std::pair<const char *, void (*)(benchmark::State &)>>{
             {"Sha256sumPackage", Sha256sumPackage}, {"VerifyPackage", VerifyPackage},
             {"Sha256sumBundle", Sha256sumBundle}, {"VerifyApp", VerifyApp},
             {"TarExtract", TarExtract}, {"Unpack", Unpack}, {"Extract", Extract}})
        benchmark::RegisterBenchmark(name, function)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Prints only when both cases ran; for example, 600 ms against 500 ms gives 1.20x.
    const auto ratio = [&](const char *label, const char *ours, const char *reference, double goal) {
        if (reporter.times.count(ours) && reporter.times.count(reference))
            std::printf("%-52s %.2fx (goal at most %.1fx)\n", label, reporter.times[ours] / reporter.times[reference], goal);
    };
    ratio("verifyPackage / sha256sum, 256 MiB package:", "VerifyPackage", "Sha256sumPackage", 1.2);
    ratio("verifyApp / sha256sum, 3,000 files, 150 MiB:", "VerifyApp", "Sha256sumBundle", 1.5);
    // The whole extraction: package signature, unpack, the app's signed manifest (on the
    // unpacked app and on the candidate) against a bare unpack of the same package.
    ratio("extract (verify, unpack, verify app) / tar -x:", "Extract", "TarExtract", 3.0);
    ratio("unpack step alone / tar -x:", "Unpack", "TarExtract", 1.5);
    benchmark::Shutdown();
    delete data;
    return 0;
}
