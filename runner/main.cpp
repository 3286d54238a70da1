/*
 * Passes the arguments to runVelmo and exits with its result.
 */
#include "runner_main.h"

int main(int argc, char **argv)
{
    return velmo::runVelmo(argc, argv);
}
