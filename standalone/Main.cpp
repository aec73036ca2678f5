/*
 * Program entry point: passes the command line to StandaloneMain and returns its exit status.
 */
#include "standalone/StandaloneUnit.h"

int main(int argc, char** argv) { return StandaloneMain(argc, argv); }
