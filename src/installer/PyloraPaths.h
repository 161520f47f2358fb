#pragma once

#include <QString>

// The running program's edition (release or acceptance) and the edition's names and support
// folder. Computed afresh on every call; nothing is cached.
namespace pylora::installer::PyloraPaths {

// True when the running program lies in a bundle whose identifier is the acceptance one.
// Without a bundle (tests, the build tree) the program is the release edition.
bool isAcceptance();

// "Pylora Acceptance" or "Pylora".
QString name();
QString name(bool acceptance);

// The edition's support folder (the state folder): $XDG_DATA_HOME, or ~/.local/share, with
// links in that base path resolved, plus the edition's name. Not created here.
QString state();
QString state(bool acceptance);

// The label of the edition's Gateway login service.
QString agent();
QString agent(bool acceptance);

} // namespace pylora::installer::PyloraPaths
