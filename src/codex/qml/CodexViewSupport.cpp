/*
 * Gives the Codex page's QML the system's fixed-width font at 12 pixels, and replaces the
 * clipboard's text with a given string.
 */
#include "CodexViewSupport.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>

namespace pylora::codex {

QFont CodexViewSupport::fixedFont() const
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Sizes in points are QML pixels.
    font.setPixelSize(12);
    return font;
}

void CodexViewSupport::copyText(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

} // namespace pylora::codex
