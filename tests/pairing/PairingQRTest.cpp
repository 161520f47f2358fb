/*
 * Tests QR encoding and rendering of pairing payloads by decoding the drawn image with zbar and
 * comparing bytes. It also measures the quiet zone, checks capacity limits, and exercises the
 * key-based image store and its QML image provider. The store gives each payload an opaque key,
 * renders once per payload and drops older entries beyond its capacity. The provider serves the
 * same images to a QML engine by key.
 */
#include "pairing/PairingQRCode.h"
#include "pairing/qml/PairingQRImage.h"

#include <QQmlEngine>
#include <QRandomGenerator>

#include "QtPrinters.h"

#include <gtest/gtest.h>
#include <zbar.h>

using namespace pylora::pairing;
using namespace zbar;

namespace {

// The bytes of every QR symbol zbar finds in the image, as the app draws it.
QList<QByteArray> decode(const QImage &drawn)
{
    // zbar's Y800 format expects unpadded one-byte-per-pixel rows, so each grayscale scan line is
    // copied at exactly width bytes, leaving out QImage's row padding.
    const QImage gray = drawn.convertToFormat(QImage::Format_Grayscale8);
    QByteArray pixels;
    for (int y = 0; y < gray.height(); ++y)
        pixels.append(reinterpret_cast<const char *>(gray.constScanLine(y)), gray.width());
    zbar_image_scanner_t *scanner = zbar_image_scanner_create();
    // All symbologies are switched off and then only QR is switched on, with binary mode so the
    // payload bytes come back without text conversion.
    zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);
    zbar_image_t *image = zbar_image_create();
    zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(image, unsigned(gray.width()), unsigned(gray.height()));
    // The null cleanup handler leaves the buffer owned by pixels, which outlives the scan.
    zbar_image_set_data(image, pixels.constData(), unsigned(pixels.size()), nullptr);
    zbar_scan_image(scanner, image);
    QList<QByteArray> found;
    for (const zbar_symbol_t *symbol = zbar_image_first_symbol(image); symbol; symbol = zbar_symbol_next(symbol))
        found << QByteArray(zbar_symbol_get_data(symbol), int(zbar_symbol_get_data_length(symbol)));
    zbar_image_destroy(image);
    zbar_image_scanner_destroy(scanner);
    return found;
}

// Light pixels between each edge and the first dark one: {left, top, right, bottom}.
std::array<int, 4> margins(const QImage &image)
{
    // With these starting values, an image with no dark pixel gives margins equal to its full
    // width and height, for example {w, h, w, h}.
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // A pixel whose gray value is below 128 counts as dark.
            if (qGray(image.pixel(x, y)) < 128) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    return {left, top, image.width() - 1 - right, image.height() - 1 - bottom};
}

QString kibibytePayload()
{
    // A JSON-like text of 1024 bytes with a random secret, as the Gateway's payloads look.
    QString text = QStringLiteral(R"({"v":1,"pairingId":"pair_0d6c","endpoint":"ws://192.168.1.20:8787/v1/session","secret":")");
    const QString alphabet = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789+/");
    // Random characters pad the text to 1022, and the closing quote and brace make 1024. All are
    // single-byte ASCII, so the UTF-8 size is 1024 too, as the test asserts.
    while (text.size() < 1022)
        text += alphabet[QRandomGenerator::global()->bounded(int(alphabet.size()))];
    return text + QStringLiteral("\"}");
}

} // namespace

TEST(PairingQR, TheDrawnImageDecodesToThePayloadBytes)
{
    // An ASCII JSON text, a text whose characters take several UTF-8 bytes each, and the 1024-byte
    // payload.
    const QString payloads[] = {
        QStringLiteral(R"({"v":1,"pairingId":"pair_1","secret":"00ff"})"),
        QStringLiteral("配对 · Lin 的 iPhone — ünïcødé ✓"),
        kibibytePayload(),
    };
    for (const QString &payload : payloads) {
        const auto code = PairingQRCode::encode(payload);
        ASSERT_TRUE(code) << payload.size();
        const QImage image = makePairingQRImage(*code);
        EXPECT_EQ(image.format(), QImage::Format_Mono);
        // The width is the module count plus 8 quiet-zone modules, times the default scale of 10;
        // a 21-module code, for example, gives (21 + 8) × 10 = 290 pixels.
        EXPECT_EQ(image.width(), (code->width() + 8) * 10);
        // Exactly one symbol must be found, and its bytes must be the payload's UTF-8 encoding.
        EXPECT_EQ(decode(image), QList<QByteArray>{payload.toUtf8()}) << payload.size();
    }
    EXPECT_EQ(kibibytePayload().toUtf8().size(), 1024);
}

TEST(PairingQR, FourModulesOfQuietZoneOnEverySide)
{
    for (const int scale : {1, 10}) {
        const auto code = PairingQRCode::encode(QStringLiteral("quiet zone"));
        ASSERT_TRUE(code);
        // Every QR symbol has dark finder corners at its outer edge, so the first dark pixel
        // on each side marks where the quiet zone ends.
        EXPECT_EQ(margins(makePairingQRImage(*code, scale)), (std::array{4 * scale, 4 * scale, 4 * scale, 4 * scale}));
    }
}

TEST(PairingQR, APayloadTooLongOrEmptyHasNoCode)
{
    // 2331 single-byte characters still encode and 2332 do not; an empty payload gets no code
    // either.
    EXPECT_TRUE(PairingQRCode::encode(QString(2331, QLatin1Char('a')))); // the most bytes level M holds
    EXPECT_FALSE(PairingQRCode::encode(QString(2332, QLatin1Char('a'))));
    EXPECT_FALSE(PairingQRCode::encode(QString()));
    PairingQRImages images;
    // A payload too long for a code gets no key, and nothing is rendered.
    EXPECT_FALSE(images.keyFor(QString(4000, QLatin1Char('x'))));
    EXPECT_EQ(images.renderCount(), 0);
}

TEST(PairingQR, ImagesAreKeptPerPayloadUnderOpaqueKeys)
{
    PairingQRImages images;
    const QString secret = QStringLiteral(R"({"pairingId":"pair_1","secret":"s3cr3t"})");
    const auto key = images.keyFor(secret);
    ASSERT_TRUE(key);
    EXPECT_FALSE(key->contains(QStringLiteral("s3cr3t")));
    EXPECT_FALSE(pairingQRImageURL(*key).contains(QStringLiteral("pair_1")));
    // Asking again for the same payload returns the same key without a second render.
    EXPECT_EQ(images.keyFor(secret), key);
    EXPECT_EQ(images.renderCount(), 1);
    const QImage stored = images.image(*key);
    // The stored image is scaled up ten times with fast, nearest-neighbour sampling before zbar
    // reads it, keeping module edges sharp.
    EXPECT_EQ(decode(stored.scaled(stored.size() * 10, Qt::IgnoreAspectRatio, Qt::FastTransformation)), QList<QByteArray>{secret.toUtf8()});

    const auto other = images.keyFor(QStringLiteral("other"));
    EXPECT_NE(other, key);
    // Older payloads fall out once more than the capacity were drawn.
    for (int i = 0; i < PairingQRImages::kCapacity; ++i)
        images.keyFor(QString::number(i));
    // After kCapacity further payloads the first one is gone, and an unknown key also gives a null
    // image.
    EXPECT_TRUE(images.image(*key).isNull());
    EXPECT_TRUE(images.image(QStringLiteral("unknown")).isNull());
}

TEST(PairingQR, TheEngineProviderServesTheStoreByKey)
{
    QQmlEngine engine;
    const auto images = pairingQRImages(engine);
    // Repeated lookups on one engine return the same store.
    EXPECT_EQ(pairingQRImages(engine), images);
    const auto key = images->keyFor(QStringLiteral("payload"));
    auto *provider = static_cast<QQuickImageProvider *>(engine.imageProvider(QLatin1String(PairingQRImageProvider::kId)));
    QSize size;
    // The provider returns the stored image for the key and reports its size through the out
    // parameter; the requested 50×50 size does not change the result.
    const QImage served = provider->requestImage(*key, &size, QSize(50, 50));
    EXPECT_EQ(served, images->image(*key));
    EXPECT_EQ(size, served.size());
}
