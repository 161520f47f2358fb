#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The symbol names of the views, drawn as glyphs of the icon font: HostSymbols.glyph("gearshape").
class HostSymbols : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
public:
    explicit HostSymbols(QObject *parent = nullptr);

    QString fontFamily() const { return m_fontFamily; }

    // The glyph of `name`; for a name the table does not know, a visible fallback and a warning.
    Q_INVOKABLE QString glyph(const QString &name);
    Q_INVOKABLE bool isKnown(const QString &name) const;

private:
    QString m_fontFamily;
    QSet<QString> m_warned;
};
