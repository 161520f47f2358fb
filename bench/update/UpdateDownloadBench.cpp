// The update's package download against curl, same URL, same run: 200 MiB over HTTPS from a
// local node server with a test certificate authority made by openssl at start. Reports the
// ratio of the two. Run it from a Release build without sanitizers:
//   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
//   ninja -C build/release update_download_bench && build/release/bench/update/update_download_bench
#include "update/UpdateNetwork.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSslCertificate>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

using namespace pylora;

namespace {

constexpr qint64 Size = 200 * 1024 * 1024;

// State shared by both benchmarks, built once by start before any benchmark runs: the temporary
// folder holds the keys, the certificates and the download target, node serves the body, and url
// is filled in from the port node prints.
struct Server {
    QTemporaryDir root{QDir::tempPath() + QStringLiteral("/pylora-bench-XXXXXX")};
    QProcess node;
    QString url;
    QString ca;
    QString output;
};
// Set by start in main before RunSpecifiedBenchmarks and deleted only after the runs, so every
// benchmark can dereference it.
Server *server = nullptr;

// Runs openssl to completion; a nonzero exit ends the process with qFatal, because each later step
// reads files the earlier ones wrote.
void openssl(const QStringList &arguments)
{
    if (QProcess::execute(QStringLiteral("openssl"), arguments) != 0)
        qFatal("openssl failed");
}

// The order is fixed: a self-signed CA, then the server's key and request, then the request signed
// by that CA, and only then node, which reads server.key and server.pem at start.
void start()
{
    server = new Server;
    const QString dir = server->root.path();
    server->ca = dir + QStringLiteral("/ca.pem");
    server->output = dir + QStringLiteral("/download");
    // The extension gives the server certificate the name localhost, the host that url uses, so
    // the name check passes for both clients.
    QFile ext(dir + QStringLiteral("/san.cnf"));
    ext.open(QIODevice::WriteOnly);
    ext.write("subjectAltName=DNS:localhost\n");
    ext.close();
    const QString ec = QStringLiteral("ec_paramgen_curve:prime256v1");
    openssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"), ec,
             QStringLiteral("-nodes"), QStringLiteral("-keyout"), dir + QStringLiteral("/ca.key"), QStringLiteral("-out"), server->ca,
             QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=Bench CA")});
    openssl({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"), ec, QStringLiteral("-nodes"),
             QStringLiteral("-keyout"), dir + QStringLiteral("/server.key"), QStringLiteral("-out"), dir + QStringLiteral("/server.csr"),
             QStringLiteral("-subj"), QStringLiteral("/CN=localhost")});
    openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), dir + QStringLiteral("/server.csr"), QStringLiteral("-CA"),
             server->ca, QStringLiteral("-CAkey"), dir + QStringLiteral("/ca.key"), QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
             dir + QStringLiteral("/server.pem"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"),
             dir + QStringLiteral("/san.cnf")});
    // Streams the body from one buffer, so the server costs both clients the same.
    const QString script = QStringLiteral(R"(
const https = require('https'); const fs = require('fs');
const size = %1; const chunk = Buffer.alloc(1 << 20, 112);
const server = https.createServer({key: fs.readFileSync('%2/server.key'), cert: fs.readFileSync('%2/server.pem')}, (req, res) => {
  res.writeHead(200, {'Content-Length': size});
  let left = size;
  const pump = () => { while (left > 0) { const n = Math.min(left, chunk.length); left -= n;
    if (!res.write(n === chunk.length ? chunk : chunk.subarray(0, n))) { res.once('drain', pump); return; } } res.end(); };
  pump();
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
)").arg(Size).arg(dir);
    // node -e runs the script; listen(0) picks a free port, which the script prints as its first
    // output line.
    server->node.start(QStringLiteral("node"), {QStringLiteral("-e"), script});
    // Waits up to 30 s for that first line, the port; without it there is no URL to download.
    if (!server->node.waitForReadyRead(30'000))
        qFatal("node did not start");
    const QByteArray port = server->node.readLine().trimmed();
    server->url = QStringLiteral("https://localhost:%1/package.tar").arg(QString::fromLatin1(port));
}

// Each iteration starts a curl process that trusts the bench CA, overwrites the same output file
// and, with --fail, exits nonzero on an HTTP error status; the process start is part of the
// measured time.
void CurlDownload(benchmark::State &state)
{
    for (auto _ : state) {
        const int status = QProcess::execute(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("--fail"), QStringLiteral("--cacert"),
                                                                     server->ca, QStringLiteral("-o"), server->output, server->url});
        if (status != 0)
            qFatal("curl failed");
    }
}

void UpdateDownload(benchmark::State &state)
{
    // Set up once outside the loop; a fresh QNetworkAccessManager per iteration keeps one download
    // from reusing another's connection.
    update::UpdateNetwork network;
    // Hands the CA written by start to the network object, the counterpart of curl's --cacert.
    network.extraCertificates = QSslCertificate::fromPath(server->ca);
    for (auto _ : state) {
        // The open below uses O_EXCL, which refuses an existing file, and curl or the previous
        // iteration has left one at this path.
        QFile::remove(server->output);
        const int fd = ::open(QFile::encodeName(server->output).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        QNetworkAccessManager session;
        QEventLoop loop;
        std::optional<int> status;
        // Sets status and quits the loop when fetchDownload finishes, so loop.exec below returns
        // only after the whole body is in.
        auto run = [&]() -> QCoro::Task<> {
            status = co_await update::fetchDownload(network.request(QUrl(server->url), std::chrono::seconds(60)), &session, fd, Size,
                                                    std::chrono::seconds(1'800), {});
            loop.quit();
        };
        // Kept in a named variable so that the coroutine stays owned while the event loop runs it.
        auto task = run();
        loop.exec();
        ::close(fd);
        // An empty optional also compares unequal to 200, so a download that never set a status
        // stops the run too.
        if (status != 200)
            qFatal("download failed");
    }
}

// Three fixed iterations on wall-clock time, since the work happens in child processes and in the
// event loop rather than on this thread's CPU.
BENCHMARK(CurlDownload)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(UpdateDownload)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Reports the ratio of the two means after the runs.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Matches the full names, which carry the suffixes added by Iterations(3) and UseRealTime;
    // changing those options changes the names, and then no ratio is printed.
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const auto &run : runs) {
            if (run.benchmark_name() == "CurlDownload/iterations:3/real_time")
                m_curl = run.GetAdjustedRealTime();
            if (run.benchmark_name() == "UpdateDownload/iterations:3/real_time")
                m_update = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        // Prints only when both cases ran; for example, 1,500 ms against 1,250 ms gives 1.20.
        if (m_curl > 0 && m_update > 0)
            std::printf("ratio update/curl: %.2f (goal <= 1.2)\n", m_update / m_curl);
    }

private:
    double m_curl = 0;
    double m_update = 0;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    start();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Stops node and waits for it to exit; deleting server then removes the temporary folder with
    // its keys, certificates and download.
    server->node.kill();
    server->node.waitForFinished();
    delete server;
    return 0;
}
