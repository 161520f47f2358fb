// Cost of the local diagnostics export (tail reads, UTF-8 decoding, redaction, report) of two
// 512 KiB logs dense with secrets, as a ratio to `sed -E` applying the same replacements to
// the same two files in the same run (as far as POSIX extended expressions can write them: no
// lookaround, so the bearer exception of the header rule is left out). sed's start is in its
// time, a millisecond or so. A ratio that grows with the log size would show a redaction gone
// quadratic.
#include "management/LocalDiagnosticLogExporter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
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

const QString SecretKeys = QStringLiteral(
    "token|secret|authorization|password|passwd|credential|"
    "api[_-]?key|access[_-]?token|refresh[_-]?token|auth[_-]?token|id[_-]?token|session[_-]?token|"
    "client[_-]?secret|private[_-]?key|host[_-]?credential|relay[_-]?credential|admin[_-]?token");

// The redaction's rules as a sed script: the home path, the token in its forms (hex in any
// case, Base64), credential headers, bearer values, secret JSON members, key=value secrets and
// 64-digit hex words.
QString sedScript()
{
    const QString quoted = QStringLiteral(R"sed("([^"\\]|\\.)*"?)sed");
    QStringList lines{
        QStringLiteral(R"sed(s#/home/lin(/[^[:space:]"'<>]*)?#[HOME_PATH]#g)sed"),
        QStringLiteral("s#%1#[REDACTED]#gI").arg(QString::fromLatin1(Token)),
    };
    for (QByteArray::Base64Options options : {QByteArray::Base64Options(QByteArray::Base64Encoding), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals})
        lines.append(QStringLiteral("s#%1#[REDACTED]#g").arg(QString::fromLatin1(Token.toBase64(options)).replace(QLatin1Char('+'), QLatin1String("\\+"))));
    lines.append(QStringLiteral(R"sed(s/((^|[^A-Za-z0-9_-])(authorization|proxy-authorization|x-api-key|api-key|cookie|set-cookie)[ @]*:[ @]*)[^[:space:]].*/\1[REDACTED]/I)sed"));
    lines.append(QStringLiteral(R"sed(s#bearer[ @]+[A-Za-z0-9._~+/=-]+#Bearer [REDACTED]#gI)sed"));
    lines.append(QStringLiteral(R"sed(s/("(%1)"[[:space:]]*:[[:space:]]*")([^"\\]|\\.)*("?)/\1[REDACTED]\4/gI)sed").arg(SecretKeys));
    lines.append(QStringLiteral(R"sed(s/(^|[^A-Za-z0-9_-])((%1)[ @]*=[ @]*)(%2|'[^']*'?|[^[:space:]&;,"'<>]+)/\1\2[REDACTED]/gI)sed").arg(SecretKeys, quoted));
    lines.append(QStringLiteral(R"sed(s/\b[a-fA-F0-9]{64}\b/[REDACTED]/g)sed"));
    // "@" stands for a tab in the lines above.
    return lines.join(QLatin1Char('\n')).replace(QLatin1Char('@'), QLatin1Char('\t')) + QLatin1Char('\n');
}

void SedReplace(benchmark::State &state)
{
    const QString script = environment->support.path() + QStringLiteral("/redact.sed");
    QFile file(script);
    file.open(QIODevice::WriteOnly);
    file.write(sedScript().toUtf8());
    file.close();
    for (auto _ : state) {
        QProcess sed;
        sed.setStandardOutputFile(QProcess::nullDevice());
        sed.start(QStringLiteral("/usr/bin/sed"), QStringList{QStringLiteral("-E"), QStringLiteral("-f"), script} + environment->files);
        if (!sed.waitForFinished(60'000) || sed.exitStatus() != QProcess::NormalExit || sed.exitCode() != 0) {
            state.SkipWithError("sed failed");
            break;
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

BENCHMARK(SedReplace)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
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
    if (reporter.medians.count("SedReplace") && reporter.medians.count("LocalExport"))
        std::printf("local export / sed -E median ratio: %.2f (goal <= 1)\n",
                    reporter.medians["LocalExport"] / reporter.medians["SedReplace"]);
    benchmark::Shutdown();
    return 0;
}
