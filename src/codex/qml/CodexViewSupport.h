#pragma once

#include "codex/qml/CodexPageModel.h"

#include <QFont>
#include <QObject>
#include <QtQml/qqml.h>

namespace pylora::codex {

// What the Codex page needs of the GUI: the system's fixed-width font and the clipboard.
class CodexViewSupport : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QFont fixedFont READ fixedFont CONSTANT)
public:
    using QObject::QObject;

    QFont fixedFont() const;
    // Replaces the clipboard's content with the whole text.
    Q_INVOKABLE static void copyText(const QString &text);
};

// The page's view-model as the QML type CodexPageModel.
struct CodexPageModelForeign {
    Q_GADGET
    QML_FOREIGN(pylora::codex::CodexPageModel)
    QML_NAMED_ELEMENT(CodexPageModel)
};

// One operation's state, as the page model publishes it.
struct CodexOperationStateForeign {
    Q_GADGET
    QML_FOREIGN(pylora::codex::CodexOperationState)
    QML_NAMED_ELEMENT(CodexOperationState)
    QML_UNCREATABLE("The page model owns one per operation.")
};

} // namespace pylora::codex
