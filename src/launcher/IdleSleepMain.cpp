#include "LogindInhibitor.h"

// The launcher's idle-sleep mode, which the launcher becomes (exec) when asked for it: only this
// program loads libsystemd, so the launch mode starts without it.
int main()
{
    return pylora::launcher::runIdleSleepMode();
}
