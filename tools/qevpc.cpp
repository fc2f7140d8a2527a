// qevpc: creates simulated PC/AT machines and runs the set-up programs on them.
#include "launcher.h"

int main(int argc, char** argv) { return qevpc::qevpc_main(argc, argv); }
