// One program of the suite as its own executable: it runs in the terminal
// on the machine named by $QEVPC_MACHINE (default: the default machine).
#include "launcher.h"

int main(int argc, char** argv) { return qevpc::program_main(QEVPC_PROGRAM, argc, argv); }
