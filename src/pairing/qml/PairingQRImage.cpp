/*
 * Draws QR codes as one-bit images and keeps a short most-recent-first list of them under random
 * keys, so QML asks an image provider for a key instead of the payload. keyFor hashes the payload
 * with SHA-256 and reuses a matching entry, or encodes and draws a new one and evicts past
 * kCapacity. image and renderCount read the same list under the same mutex. pairingQRImages
 * installs one provider per engine on first use and returns its shared store, and
 * pairingQRImageURL builds the URL that provider answers.
 */
#include "PairingQRImage.h"

#include "pairing/PairingQRCode.h"

#include <QCryptographicHash>
#include <QMutexLocker>
#include <QQmlEngine>
#include <QUuid>

#include <cstring>

namespace pylora::pairing {

QImage makePairingQRImage(const PairingQRCode &code, int scale)
{
    // The quiet zone counts on both sides: a 21-module code gives 29 modules, so 29×29 pixels at
    // scale 1.
    const int modules = code.width() + 2 * kQuietZoneModules;
    QImage image(modules * scale, modules * scale, QImage::Format_Mono);
    // Index 0 is white and index 1 is black, so fill(0) clears the image to white and a set bit
    // marks a dark module.
    image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    image.fill(0);
    for (int y = 0; y < code.width(); ++y) {
        const int top = (y + kQuietZoneModules) * scale;
        uchar *line = image.scanLine(top);
        for (int x = 0; x < code.width(); ++x) {
            if (!code.isDark(x, y))
                continue;
            // Format_Mono keeps the leftmost pixel in the high bit: pixel 10 sets mask 0x80 >> 2
            // in byte 1.
            for (int px = (x + kQuietZoneModules) * scale, end = px + scale; px < end; ++px)
                line[px >> 3] |= uchar(0x80 >> (px & 7));
        }
        // Only the first scanline of each module row is drawn; the other scale−1 lines copy it
        // whole. At scale 1 this loop never runs.
        for (int row = 1; row < scale; ++row)
            std::memcpy(image.scanLine(top + row), line, size_t(image.bytesPerLine()));
    }
    return image;
}

std::optional<QString> PairingQRImages::keyFor(const QString &payload)
{
    const QByteArray digest = QCryptographicHash::hash(payload.toUtf8(), QCryptographicHash::Sha256);
    QMutexLocker lock(&m_mutex);
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].digest == digest) {
            // A hit moves to the front, so the removeLast below drops the least recently used
            // entry.
            m_entries.move(i, 0);
            return m_entries.front().key;
        }
    }
    // A payload that cannot be encoded still gets a keyless entry, so asking again answers nothing
    // without encoding again.
    Entry entry{digest, std::nullopt, {}};
    if (const auto code = PairingQRCode::encode(payload)) {
        entry.key = QUuid::createUuid().toString(QUuid::WithoutBraces);
        entry.image = makePairingQRImage(*code, kScale);
        ++m_renders;
    }
    m_entries.prepend(entry);
    // With a capacity of 4, a fifth distinct payload evicts the oldest entry, and its key then
    // yields a null image.
    if (m_entries.size() > kCapacity)
        m_entries.removeLast();
    return entry.key;
}

QImage PairingQRImages::image(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    for (const Entry &entry : m_entries) {
        if (entry.key == key)
            return entry.image;
    }
    return {};
}

int PairingQRImages::renderCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_renders;
}

PairingQRImageProvider::PairingQRImageProvider(std::shared_ptr<PairingQRImages> images)
    : QQuickImageProvider(QQuickImageProvider::Image)
    , m_images(std::move(images))
{
}

QImage PairingQRImageProvider::requestImage(const QString &id, QSize *size, const QSize &)
{
    // Served at its own size: the view scales it without smoothing, as a QR code needs.
    const QImage image = m_images->image(id);
    if (size)
        *size = image.size();
    return image;
}

std::shared_ptr<PairingQRImages> pairingQRImages(QQmlEngine &engine)
{
    // Finding the engine's existing provider by kId keeps one store per engine instead of
    // installing a second provider.
    if (auto *provider = dynamic_cast<PairingQRImageProvider *>(engine.imageProvider(QLatin1String(PairingQRImageProvider::kId))))
        return provider->images();
    auto images = std::make_shared<PairingQRImages>();
    engine.addImageProvider(QLatin1String(PairingQRImageProvider::kId), new PairingQRImageProvider(images));
    return images;
}

QString pairingQRImageURL(const QString &key)
{
    return QStringLiteral("image://") + QLatin1String(PairingQRImageProvider::kId) + QLatin1Char('/') + key;
}

} // namespace pylora::pairing
