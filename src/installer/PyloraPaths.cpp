/*
 * Works out the edition from the running app bundle on every call and hands it to the shared
 * system helpers for the name and the support folder. The forms with no argument only add that
 * lookup.
 */
#include "PyloraPaths.h"

#include "common/system/Paths.h"
#include "platform/AppBundle.h"

#include <QFile>

namespace pylora::installer::PyloraPaths {

bool isAcceptance()
{
    const auto bundle = platform::AppBundle::current();
    // A program with no bundle counts as the release edition.
    return bundle && bundle->isAcceptance();
}

QString name(bool acceptance)
{
    return QString::fromStdString(system::editionName(acceptance));
}

QString name() { return name(isAcceptance()); }

QString state(bool acceptance)
{
    return QFile::decodeName(QByteArray::fromStdString(system::supportFolder(acceptance)));
}

QString state() { return state(isAcceptance()); }

QString agent(bool acceptance)
{
    return acceptance ? QStringLiteral("works.vandrelle.pylora.gateway.acceptance") : QStringLiteral("works.vandrelle.pylora.gateway");
}

QString agent() { return agent(isAcceptance()); }

} // namespace pylora::installer::PyloraPaths
