#include "UpdateInstaller.h"

#include <QString>
#include <QStringList>

#include <csignal>

// PyloraUpdateInstaller <support folder>: started by the installed app only.
int main(int argc, char *argv[])
{
    // The app may close its end of the pipes at any time; a write must fail, not kill the run.
    std::signal(SIGPIPE, SIG_IGN);
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return pylora::installer::UpdateInstaller().run(arguments);
}
