#pragma once

#include <QPalette>

class QCoreApplication;

namespace pylora::app {

// The application palette, for what Qt draws itself beside our QML kit: the file and folder
// choosers Qt falls back to on a desktop without a portal, and the tray's menu. Made from the
// kit's light or dark colours, so that those read like the rest of the app in either theme.
QPalette hostApplicationPalette(bool dark);

// Qt's own Chinese texts for what it draws itself ("取消" for "Cancel" in a file chooser): the
// app's screens are Chinese, whatever the system's language. False when Qt's translations are
// not installed; its English texts show then.
bool installQtTranslations(QCoreApplication &application);

} // namespace pylora::app
