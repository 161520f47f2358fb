// The page must stay responsive while a 5 MiB reply arrives and its preview is built: the Codex
// page is shown in an offscreen window, reads its capabilities from a local server answering
// with the benchmark's reply, and the longest gap between two rendered frames is recorded (a
// small animation keeps the window drawing), together with the longest stall of the event loop
// (a 5 ms timer). Both are reported as counters, in milliseconds, for the whole time the page
// is shown (its first frames included) and for the time from the request to the preview on
// screen; the goal is at most 100 ms.
#include "CodexBenchReply.h"
#include "design/HostDesignKit.h"
#include "gateway_client/GatewayStatusModel.h"
#include "management/GatewayCodexModel.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThread>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

#include <time.h>

Q_IMPORT_QML_PLUGIN(Pylora_CodexPlugin)

using namespace pylora;

namespace {

const QByteArray health = R"({"status": "ok", "protocolVersion": 1, "serverVersion": "0.5.2", "appServer": "ready",
    "codexVersion": "0.1", "compatibility": "ok"})";

// Longest gap between successive signals of one kind, over the whole run and while the reply
// is on its way (a gap that ends in that time counts for it), with the processor time the main
// thread spent within the longest one: near the gap when the thread was busy, far below it when
// a loaded machine left it waiting.
struct GapMeter {
    QElapsedTimer clock;
    const bool *replyPending = nullptr;
    qint64 last = -1;
    qint64 lastCpu = 0;
    qint64 longest = 0;
    qint64 longestCpu = 0;
    qint64 longestWhileReply = 0;
    void tick()
    {
        const qint64 now = clock.nsecsElapsed();
        const qint64 cpu = threadCpuNanoseconds();
        if (last >= 0) {
            if (now - last > longest) {
                longest = now - last;
                longestCpu = cpu - lastCpu;
            }
            if (*replyPending)
                longestWhileReply = std::max(longestWhileReply, now - last);
        }
        last = now;
        lastCpu = cpu;
    }
    static qint64 threadCpuNanoseconds()
    {
        timespec time{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
        return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
    }
};

// The Gateway's side runs in a thread of its own, as the real one runs in a process of its own,
// so that only the app's work is on the measured thread.
class ReplyServer {
public:
    ReplyServer()
    {
        m_server->moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(
            m_server,
            [this] {
                m_server->route(QStringLiteral("/v1/health"), [] { return QHttpServerResponse(QByteArray("application/json"), health); });
                m_server->route(QStringLiteral("/v1/local/codex/capabilities"),
                                [] { return QHttpServerResponse(QByteArray("application/json"), codexbench::reply()); });
                m_port = m_server->listen(QHostAddress::LocalHost, 0);
            },
            Qt::BlockingQueuedConnection);
    }
    ~ReplyServer()
    {
        QMetaObject::invokeMethod(m_server, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    quint16 port() const { return m_port; }

private:
    QThread m_thread;
    QHttpServer *m_server = new QHttpServer;
    quint16 m_port = 0;
};

void spin(const std::function<bool()> &done, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void PageShownWhileReplyArrives(benchmark::State &state)
{
    codexbench::reply(); // built before any clock runs
    ReplyServer server;
    const quint16 port = server.port();

    qint64 frameGap = 0;
    qint64 frameGapWhileReply = 0;
    qint64 loopStall = 0;
    qint64 loopStallWhileReply = 0;
    qint64 loopStallCpu = 0;
    int frames = 0;
    for (auto _ : state) {
        gateway::GatewayStatusModel status(port);
        management::GatewayCodexModelSetup setup;
        setup.clientOptions.readCredential = [] { return QString(64, QLatin1Char('t')); };
        management::GatewayCodexModel codex(port, setup);
        QQmlEngine engine;
        design::install(engine, nullptr);
        QQuickWindow window;
        window.resize(1000, 900);
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Pylora/Codex/CodexView.qml")));
        std::unique_ptr<QObject> object(component.createWithInitialProperties(
            {{"codexModel", QVariant::fromValue<QObject *>(&codex)}, {"statusModel", QVariant::fromValue<QObject *>(&status)}},
            engine.rootContext()));
        auto *page = qobject_cast<QQuickItem *>(object.get());
        if (!page) {
            state.SkipWithError(component.errorString().toUtf8().constData());
            return;
        }
        page->setParentItem(window.contentItem());
        page->setSize(QSizeF(1000, 900));
        // Something that moves, so that the window draws a frame at every tick.
        QQmlComponent spinner(&engine);
        spinner.setData("import QtQuick\nRectangle { width: 8; height: 8; RotationAnimation on rotation { from: 0; to: 360; "
                        "duration: 1000; loops: Animation.Infinite } }",
                        QUrl());
        std::unique_ptr<QQuickItem> moving(qobject_cast<QQuickItem *>(spinner.create()));
        moving->setParentItem(window.contentItem());

        // From the request until the preview shows it, and a little after.
        bool replyPending = false;
        QObject::connect(&codex, &management::GatewayCodexModel::activeOperationChanged, &codex, [&] {
            if (codex.activeCodexOperation())
                replyPending = true;
        });
        GapMeter frameMeter{.replyPending = &replyPending};
        GapMeter loopMeter{.replyPending = &replyPending};
        frameMeter.clock.start();
        loopMeter.clock.start();
        int framesThisRun = 0;
        QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] {
            frameMeter.tick();
            ++framesThisRun;
        });
        QTimer pulse;
        pulse.setInterval(5);
        QObject::connect(&pulse, &QTimer::timeout, &pulse, [&] { loopMeter.tick(); });
        pulse.start();
        window.show();

        // Shown: the first read asks for the capabilities; wait until the preview holds them.
        QQuickItem *preview = nullptr;
        spin([&] {
            preview = page->findChild<QQuickItem *>(QStringLiteral("jsonPreviewText"));
            return preview && !preview->property("text").toString().isEmpty();
        }, 120000);
        // A little longer, for what the arrival sets off after the text is in place.
        spin([] { return false; }, 300);
        replyPending = false;
        pulse.stop();
        if (!preview || preview->property("text").toString().isEmpty()) {
            state.SkipWithError("the preview never showed the reply");
            return;
        }
        frameGap = std::max(frameGap, frameMeter.longest);
        frameGapWhileReply = std::max(frameGapWhileReply, frameMeter.longestWhileReply);
        if (loopMeter.longest > loopStall)
            loopStallCpu = loopMeter.longestCpu;
        loopStall = std::max(loopStall, loopMeter.longest);
        loopStallWhileReply = std::max(loopStallWhileReply, loopMeter.longestWhileReply);
        frames += framesThisRun;
        object.reset();
    }
    state.counters["frameGapMs"] = double(frameGap) / 1e6;
    state.counters["frameGapReplyMs"] = double(frameGapWhileReply) / 1e6;
    state.counters["loopStallMs"] = double(loopStall) / 1e6;
    state.counters["loopStallReplyMs"] = double(loopStallWhileReply) / 1e6;
    state.counters["loopStallCpuMs"] = double(loopStallCpu) / 1e6;
    state.counters["frames"] = frames;
}

BENCHMARK(PageShownWhileReplyArrives)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
