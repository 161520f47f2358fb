// Cost of one admin GET through GatewayAdminClient (token read, listener owner check, request,
// decode) as a ratio to a bare QNetworkAccessManager GET of the same reply, both against the
// same in-process server on loopback. The bare GET does the least any admin request must: it
// reads the token file (open, read, close) and sends the token as its bearer header (the
// in-process server reads each header byte by byte on the same thread, which would otherwise
// count against the client).
#include "gateway_client/GatewayAdminClient.h"
#include "gateway_client/LocalAdminCredentialStore.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

using namespace pylora;
using namespace pylora::gateway;

namespace {

// Builds the body that both the server serves and the decode benchmarks read: an object whose
// "devices" array holds five records numbered 0 to 4 and joined by commas. ClientGet and the
// interleaved run check for exactly that count of 5.
QByteArray devicesReply()
{
    QByteArray devices;
    for (int i = 0; i < 5; ++i) {
        if (i > 0)
            devices += ',';
        devices += QStringLiteral(R"({"id": "dev_%1", "name": "iPhone %1", "createdAt": "2026-01-01T00:00:00Z",
            "lastSeenAt": "2026-01-02T00:00:00Z", "authKind": "noise", "connected": true, "active": false,
            "deviceGrant": {"version": 2, "scope": "projects", "projectIds": ["p1", "p2"], "revision": 3}})").arg(i).toUtf8();
    }
    return R"({"devices": [)" + devices + "]}";
}

// Shared fixture for every benchmark: a loopback server answering the devices route, and a token
// file in a temporary home. main builds it after the application object and before any benchmark
// runs. The benchmarks reach it only through the global pointer.
struct Environment {
    QHttpServer server;
    quint16 port = 0;
    QTemporaryDir home;
    QString tokenPath;
    QByteArray encodedTokenPath;

    Environment()
    {
        const QByteArray body = devicesReply();
        server.route(QStringLiteral("/v1/local/devices"), [body] { return QHttpServerResponse("application/json", body); });
        // Port 0 lets the system pick a free port. listen returns that port, and every URL below
        // is built from it.
        port = server.listen(QHostAddress::LocalHost, 0);
        tokenPath = home.path() + QStringLiteral("/local-admin-token");
        // Encoded once here, so that bareToken's open inside the timed loop does no path
        // conversion.
        encodedTokenPath = QFile::encodeName(tokenPath);
        QFile token(tokenPath);
        token.open(QIODevice::WriteOnly);
        // 64 characters and a newline, 65 bytes in all. bareToken trims the newline away.
        token.write(QByteArray(64, 'a') + '\n');
        token.close();
        token.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
};

// Set by main to its local Environment before any benchmark runs. Every benchmark dereferences it
// without a check.
Environment *environment = nullptr;

// Reads the token with plain POSIX calls, the least any admin request must do. A single read of up
// to 128 bytes takes the whole 65-byte file. A failed open or read aborts the run rather than
// timing a request without a token.
QByteArray bareToken()
{
    char buffer[128];
    const int fd = ::open(environment->encodedTokenPath.constData(), O_RDONLY | O_CLOEXEC);
    const ssize_t count = fd >= 0 ? ::read(fd, buffer, sizeof buffer) : -1;
    if (fd >= 0)
        ::close(fd);
    if (count < 0)
        std::abort();
    return QByteArray(buffer, count).trimmed();
}

QNetworkRequest bareRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    // The server reads each header byte by byte on this same thread, so the bare GET sends the
    // bearer header too. That cost then lands on both sides of the ratio.
    request.setRawHeader("Authorization", "Bearer " + bareToken());
    return request;
}

// Runs the event loop, blocking for events, until a reply's finished handler or a coroutine sets
// the flag. There is no time limit, so a request that never completes hangs the run.
void spin(const bool &done)
{
    QEventLoop loop;
    while (!done)
        loop.processEvents(QEventLoop::WaitForMoreEvents);
}

// The reference request: one QNetworkAccessManager GET per iteration, with the token read afresh
// each time. It is timed by hand from before the token read until the body has been read.
void BareGet(benchmark::State &state)
{
    QNetworkAccessManager network;
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/v1/local/devices").arg(environment->port));
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // The reply is owned here and deleted at the end of each iteration, so replies do not pile
        // up over thousands of iterations.
        std::unique_ptr<QNetworkReply> reply(network.get(bareRequest(url)));
        bool done = false;
        QObject::connect(reply.get(), &QNetworkReply::finished, [&done] { done = true; });
        spin(done);
        benchmark::DoNotOptimize(reply->readAll());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

// Times one `request(client, state)` coroutine per iteration through a client of the server.
template <typename Request>
void timeClientRequests(benchmark::State &state, Request request)
{
    // The store and the client are built once, outside the timed loop. Each iteration pays only
    // for the request itself.
    const LocalAdminCredentialStore store(environment->tokenPath);
    GatewayAdminClient client(GatewayAdminClient::loopbackUrl(environment->port),
                              {.readCredential = [store] { return store.readToken(); }});
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        bool done = false;
        auto run = [&]() -> QCoro::Task<> {
            co_await request(client, state);
            done = true;
        };
        // The task is kept in a local until spin returns, holding the coroutine while the event
        // loop drives it to the point where it sets done.
        auto task = run();
        spin(done);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

void ClientGet(benchmark::State &state)
{
    timeClientRequests(state, [](GatewayAdminClient &client, benchmark::State &state) -> QCoro::Task<> {
        // A list of any other size than five marks the benchmark as skipped instead of reporting a
        // time.
        if ((co_await client.fetchDevices()).size() != 5)
            state.SkipWithError("unexpected reply");
    });
}

// The client's own steps, to see where its time goes.
void TokenRead(benchmark::State &state)
{
    const LocalAdminCredentialStore store(environment->tokenPath);
    for (auto _ : state)
        benchmark::DoNotOptimize(store.readToken());
}

void ListenerOwnerCheck(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::loopbackListenerOwner(environment->port));
}

// The full decode of the five-device body into ManagedDevice records, parse included. ParseDevices
// times the parse alone, so the difference is the record mapping.
void DecodeDevices(benchmark::State &state)
{
    const QByteArray body = devicesReply();
    for (auto _ : state)
        benchmark::DoNotOptimize(json::decodeRecord(body, [](const json::ObjectReader &reader) {
            return reader.list(QStringLiteral("devices"), &ManagedDevice::decode);
        }));
}

// The parse alone, the first part of DecodeDevices.
void ParseDevices(benchmark::State &state)
{
    const QByteArray body = devicesReply();
    for (auto _ : state)
        benchmark::DoNotOptimize(json::parseObject(body));
}

BENCHMARK(TokenRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(ParseDevices)->Unit(benchmark::kMicrosecond);
BENCHMARK(ListenerOwnerCheck)->Unit(benchmark::kMicrosecond);
BENCHMARK(DecodeDevices)->Unit(benchmark::kMicrosecond);
// Times the client's send of the same path with its result unchecked. Set against ClientGet, it
// shows what fetchDevices adds on top of the raw request.
void ClientSendOnly(benchmark::State &state)
{
    timeClientRequests(state, [](GatewayAdminClient &client, benchmark::State &) -> QCoro::Task<> {
        benchmark::DoNotOptimize(co_await client.send(QStringLiteral("v1/local/devices"), "GET"));
    });
}
// Five repetitions of at least half a second each, with only aggregates reported. RatioReporter
// picks out the median rows of BareGet and ClientGet from these.
BENCHMARK(ClientSendOnly)->UseManualTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->MinTime(0.5)->ReportAggregatesOnly(true);
BENCHMARK(BareGet)->UseManualTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->MinTime(0.5)->ReportAggregatesOnly(true);
BENCHMARK(ClientGet)->UseManualTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->MinTime(0.5)->ReportAggregatesOnly(true);

// The headline figure: bare and client requests alternate, one of each per round and in
// turns of which goes first, so that a change in the machine's load meets both alike; the
// ratio of the medians of their wall times (and of the main thread's CPU times, to see where a
// difference lies).
struct InterleavedFigures {
    double wallRatio = 0;
    double cpuRatio = 0;
    double bareWallMicroseconds = 0;
    double clientWallMicroseconds = 0;
};

// Processor time of the calling thread only. The in-process server runs on this thread as well, so
// its work is counted in both the bare and the client samples.
double threadCpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// nth_element places the element at index size/2. For 3000 samples that is the 1501st smallest,
// the upper of the two middle values.
double median(std::vector<double> values)
{
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// With 3000 rounds, warmUp is 300: 3300 rounds run, and the first 300 pairs are dropped.
InterleavedFigures interleaved(int rounds)
{
    QNetworkAccessManager network;
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/v1/local/devices").arg(environment->port));
    const LocalAdminCredentialStore store(environment->tokenPath);
    GatewayAdminClient client(GatewayAdminClient::loopbackUrl(environment->port),
                              {.readCredential = [store] { return store.readToken(); }});
    struct Sample {
        double wall;
        double cpu;
    };
    // The CPU reading brackets the wall reading on both sides, so the two spans cover the same
    // request.
    auto timed = [](auto &&request) {
        const double cpu = threadCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        request();
        return Sample{std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                      threadCpuSeconds() - cpu};
    };
    auto bare = [&] {
        std::unique_ptr<QNetworkReply> reply(network.get(bareRequest(url)));
        bool done = false;
        QObject::connect(reply.get(), &QNetworkReply::finished, [&done] { done = true; });
        spin(done);
        benchmark::DoNotOptimize(reply->readAll());
    };
    auto viaClient = [&] {
        bool done = false;
        auto run = [&]() -> QCoro::Task<> {
            // Aborts, since there is no benchmark state here to skip with.
            if ((co_await client.fetchDevices()).size() != 5)
                std::abort();
            done = true;
        };
        auto task = run();
        spin(done);
    };
    std::vector<double> bareWall, bareCpu, clientWall, clientCpu;
    const int warmUp = rounds / 10;
    for (int round = 0; round < warmUp + rounds; ++round) {
        Sample b{};
        Sample c{};
        // Even rounds run bare first and odd rounds run the client first, so that going first or
        // second weighs on both alike.
        if (round % 2 == 0) {
            b = timed(bare);
            c = timed(viaClient);
        } else {
            c = timed(viaClient);
            b = timed(bare);
        }
        if (round < warmUp)
            continue;
        bareWall.push_back(b.wall);
        bareCpu.push_back(b.cpu);
        clientWall.push_back(c.wall);
        clientCpu.push_back(c.cpu);
    }
    // Example: a client median of 120 us over a bare median of 100 us gives a wall ratio of 1.20,
    // exactly at the goal.
    return {median(clientWall) / median(bareWall), median(clientCpu) / median(bareCpu), median(bareWall) * 1e6,
            median(clientWall) * 1e6};
}

// Keeps the median of each benchmark to print their ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Records the medians before passing the runs on to the console. Median rows exist only for
    // the benchmarks registered with repetitions.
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
    // Built after the application object and kept until main returns, so it outlives both the
    // registered benchmarks and the interleaved run.
    Environment env;
    environment = &env;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The interleaved run happens only when both medians were reported. A filter that leaves out
    // either benchmark skips it.
    if (reporter.medians.count("BareGet") && reporter.medians.count("ClientGet")) {
        std::printf("separate runs: client / bare median ratio %.2f\n", reporter.medians["ClientGet"] / reporter.medians["BareGet"]);
        const InterleavedFigures figures = interleaved(3000);
        std::printf("interleaved: bare %.1f us, client %.1f us; main thread CPU ratio %.2f\n", figures.bareWallMicroseconds,
                    figures.clientWallMicroseconds, figures.cpuRatio);
        std::printf("client / bare median ratio: %.2f (goal <= 1.2)\n", figures.wallRatio);
    }
    benchmark::Shutdown();
    return 0;
}
