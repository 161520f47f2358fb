#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QQuickImageProvider>
#include <QString>

#include <memory>
#include <optional>

namespace pylora::pairing {

class PairingQRCode;

// The drawn QR code: one bit per pixel, `scale` pixels per module, a quiet zone of four
// modules on every side. Views stretch it without smoothing.
QImage makePairingQRImage(const PairingQRCode &code, int scale = 10);
inline constexpr int kQuietZoneModules = 4;

// The QR images of recent payloads, each under an opaque random key, so that QML asks for an
// image by key and the payload (a secret) never appears in a URL, a log or a cache file.
// Shared by the page (which asks for keys) and the image provider (which hands out images),
// which the engine may call from another thread.
class PairingQRImages {
public:
    static constexpr int kCapacity = 4;
    // One pixel per module: the view stretches it without smoothing, so a larger image would
    // only cost more to draw at every tick.
    static constexpr int kScale = 1;

    // The key of the payload's image, drawing it on first use; nothing when the payload
    // cannot be a QR code (empty, or too long for any version).
    std::optional<QString> keyFor(const QString &payload);
    QImage image(const QString &key) const;
    int renderCount() const;

private:
    struct Entry {
        QByteArray digest; // of the payload, never the payload itself
        std::optional<QString> key;
        QImage image;
    };
    mutable QMutex m_mutex;
    QList<Entry> m_entries; // most recent first
    int m_renders = 0;
};

// "image://pairingqr/<key>".
class PairingQRImageProvider : public QQuickImageProvider {
public:
    static constexpr const char *kId = "pairingqr";
    explicit PairingQRImageProvider(std::shared_ptr<PairingQRImages> images);
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
    const std::shared_ptr<PairingQRImages> &images() const { return m_images; }

private:
    std::shared_ptr<PairingQRImages> m_images;
};

// The store behind an engine's provider, installing the provider on first use.
std::shared_ptr<PairingQRImages> pairingQRImages(QQmlEngine &engine);
QString pairingQRImageURL(const QString &key);

} // namespace pylora::pairing
