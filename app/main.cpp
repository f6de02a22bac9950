/*
 * Hands the process to modMain::Main and returns its result as the exit status.
 */
#include "app/startup.h"

int main(int argc, char **argv)
{
    return modMain::Main(argc, argv);
}
