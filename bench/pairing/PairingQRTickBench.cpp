// One tick of the pairing page's QR card with a 1 KiB payload: the image looked up for the
// code on show and painted offscreen into the card's 220 pt box without smoothing. The
// reference is a bare QRcode_encodeData of the same payload, measured in the same run; the
// ratios at the end say what a tick costs in encodes. A cached tick (the page's case on every
// second but the first of a code) should cost well under one encode; the first tick of a code
// also draws the image and makes its texture.
//   pairing_qr_tick_bench [--benchmark_repetitions=N]
#include "pairing/qml/PairingQRImage.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>

#include <benchmark/benchmark.h>
#include <qrencode.h>

#include <cstdio>
#include <map>
#include <string>

using namespace pylora::pairing;

namespace {

const QString &payload()
{
    static const QString text = [] {
        QString t = QStringLiteral(R"({"v":1,"pairingId":"pair_0d6c","endpoint":"ws://192.168.1.20:8787/v1/session","secret":")");
        for (int i = 0; t.size() < 1022; ++i)
            t += QLatin1Char("abcdefghijklmnopqrstuvwxyz0123456789"[i * 7 % 36]);
        return t + QStringLiteral("\"}");
    }();
    return text;
}

// The card's box, 220 by 220 inside 16 of padding, painted as the software scene graph paints
// an Image: from the texture it made of the image once, when the image arrived (a pixmap in
// the screen's format), scaled without smoothing.
QPixmap texture(const QImage &image) { return QPixmap::fromImage(image); }

// The window's backing store lives as long as the window: one canvas for every tick.
void paint(const QPixmap &texture)
{
    static QImage canvas(252, 252, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawPixmap(QRectF(16, 16, 220, 220), texture, QRectF(texture.rect()));
    painter.end();
    benchmark::DoNotOptimize(canvas.constBits());
}

void BM_EncodeOnly(benchmark::State &state)
{
    const QByteArray bytes = payload().toUtf8();
    for (auto _ : state) {
        QRcode *code = QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char *>(bytes.constData()), 0, QR_ECLEVEL_M);
        benchmark::DoNotOptimize(code);
        QRcode_free(code);
    }
}

void BM_TickCached(benchmark::State &state)
{
    PairingQRImages images;
    const QPixmap shown = texture(images.image(*images.keyFor(payload())));
    for (auto _ : state) {
        // An unchanged payload keeps its key, so the view keeps the texture it has.
        benchmark::DoNotOptimize(images.keyFor(payload()));
        paint(shown);
    }
}

// The two halves of a cached tick, to tell where its time goes.
void BM_LookupOnly(benchmark::State &state)
{
    PairingQRImages images;
    images.keyFor(payload());
    for (auto _ : state)
        benchmark::DoNotOptimize(images.image(*images.keyFor(payload())));
}

void BM_PaintOnly(benchmark::State &state)
{
    PairingQRImages images;
    const QPixmap shown = texture(images.image(*images.keyFor(payload())));
    for (auto _ : state)
        paint(shown);
}

void BM_TickFirst(benchmark::State &state)
{
    for (auto _ : state) {
        PairingQRImages images;
        const auto key = images.keyFor(payload());
        paint(texture(images.image(*key)));
    }
}

BENCHMARK(BM_EncodeOnly)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_TickCached)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_LookupOnly)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_PaintOnly)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_TickFirst)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

// Prints the usual table, then each tick's median as a multiple of the encode's median.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.aggregate_name == "median")
                m_medians[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const double encode = m_medians["BM_EncodeOnly"];
        if (encode <= 0)
            return;
        for (const char *name : {"BM_TickCached", "BM_LookupOnly", "BM_PaintOnly", "BM_TickFirst"})
            std::printf("%s / BM_EncodeOnly (medians): %.3f\n", name, m_medians[name] / encode);
    }

private:
    std::map<std::string, double> m_medians;
};

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
