/*
 * Program entry: passes the command line to the Gateway launcher and returns its status.
 */
#include "GatewayLauncher.h"

int main(int argc, char **argv)
{
    return pylora::launcher::runGatewayLauncher(argc, argv);
}
