// qevpc: creates simulated PC/AT machines and runs the set-up programs on
// them.  Started under a program's name (hwsetup, ... : the links beside
// it), it is that program alone, in the terminal, on $QEVPC_MACHINE.
#include <cctype>
#include <cstring>
#include <string>

#include "launcher.h"

int main(int argc, char** argv) {
    const char* slash = argc > 0 ? std::strrchr(argv[0], '/') : nullptr;
    std::string name = argc > 0 ? (slash ? slash + 1 : argv[0]) : "qevpc";
    for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (qevpc::is_program_name(name)) return qevpc::program_main(name.c_str(), argc, argv);
    return qevpc::qevpc_main(argc, argv);
}
