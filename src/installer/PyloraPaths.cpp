#include "PyloraPaths.h"

#include "platform/AppBundle.h"

#include <QDir>
#include <QFileInfo>

namespace pylora::installer::PyloraPaths {

namespace {

// The folder with links resolved in the part of it that exists; the missing rest is kept
// as written, so a support folder that is not created yet still gets a stable path.
QString resolved(const QString &path)
{
    QString existing = QDir::cleanPath(path);
    QStringList missing;
    while (!existing.isEmpty() && existing != QLatin1String("/") && !QFileInfo::exists(existing)) {
        missing.prepend(QFileInfo(existing).fileName());
        existing = QFileInfo(existing).path();
    }
    QString base = QFileInfo(existing).canonicalFilePath();
    if (base.isEmpty())
        base = existing;
    for (const QString &part : std::as_const(missing))
        base = QDir::cleanPath(base + QLatin1Char('/') + part);
    return base;
}

QString dataHome()
{
    const QString configured = qEnvironmentVariable("XDG_DATA_HOME");
    // The XDG rules ignore a relative value.
    if (!configured.isEmpty() && QDir::isAbsolutePath(configured))
        return resolved(configured);
    return resolved(QDir::homePath() + QStringLiteral("/.local/share"));
}

} // namespace

bool isAcceptance()
{
    const auto bundle = platform::AppBundle::current();
    return bundle && bundle->isAcceptance();
}

QString name(bool acceptance)
{
    return acceptance ? QStringLiteral("Pylora Acceptance") : QStringLiteral("Pylora");
}

QString name() { return name(isAcceptance()); }

QString state(bool acceptance)
{
    return dataHome() + QLatin1Char('/') + name(acceptance);
}

QString state() { return state(isAcceptance()); }

QString agent(bool acceptance)
{
    return acceptance ? QStringLiteral("works.vandrelle.pylora.gateway.acceptance") : QStringLiteral("works.vandrelle.pylora.gateway");
}

QString agent() { return agent(isAcceptance()); }

} // namespace pylora::installer::PyloraPaths
