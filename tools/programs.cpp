/*
 * Maps each command name to a small callable that runs the matching program's main and passes back
 * its return value. Each entry point sits in its own namespace, so seven functions named main can
 * link into one executable.
 */
#include "programs.h"

namespace hwsetup { int main(); }
namespace hwcheck { int main(); }
namespace prepmenu { int main(); }
namespace flopgen { int main(); }
namespace slicehd { int main(); }
namespace volprep { int main(); }
namespace sysload { int main(); }

namespace qevpc {

void register_programs(pc::ProgramTable& table) {
    table["HWSETUP"] = [] { return hwsetup::main(); };
    table["HWCHECK"] = [] { return hwcheck::main(); };
    table["PREPMENU"] = [] { return prepmenu::main(); };
    table["FLOPGEN"] = [] { return flopgen::main(); };
    table["SLICEHD"] = [] { return slicehd::main(); };
    table["VOLPREP"] = [] { return volprep::main(); };
    table["SYSLOAD"] = [] { return sysload::main(); };
}

}  // namespace qevpc
