#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace pylora::pairing {

// The modules of a pairing payload's QR code: its UTF-8 bytes in byte mode at error
// correction level M. The payload is a secret: it is never logged.
class PairingQRCode {
public:
    // Nothing when the payload is empty or too long for any QR version.
    static std::optional<PairingQRCode> encode(const QString &payload);

    int width() const { return m_width; } // modules per side, without the quiet zone
    bool isDark(int x, int y) const { return m_modules[y * m_width + x] & 1; }

private:
    PairingQRCode(int width, QByteArray modules) : m_width(width), m_modules(std::move(modules)) {}
    int m_width;
    QByteArray m_modules; // libqrencode's bytes, one per module, bit 0 dark
};

} // namespace pylora::pairing
