/*
 * Encodes the payload's UTF-8 bytes with libqrencode, which picks the smallest version that fits.
 * It then copies the width-by-width module bytes out before the unique_ptr frees the result; an
 * empty payload or a failed encoding gives nothing.
 */
#include "PairingQRCode.h"

#include <qrencode.h>

#include <memory>

namespace pylora::pairing {

std::optional<PairingQRCode> PairingQRCode::encode(const QString &payload)
{
    const QByteArray bytes = payload.toUtf8();
    if (bytes.isEmpty())
        return std::nullopt;
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char *>(bytes.constData()), 0, QR_ECLEVEL_M),
        &QRcode_free);
    if (!code)
        return std::nullopt;
    return PairingQRCode(code->width, QByteArray(reinterpret_cast<const char *>(code->data), qsizetype(code->width) * code->width));
}

} // namespace pylora::pairing
