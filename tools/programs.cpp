#include "programs.h"

#ifdef QEVPC_HAS_HWSETUP
namespace hwsetup { int main(); }
#endif
#ifdef QEVPC_HAS_HWCHECK
namespace hwcheck { int main(); }
#endif
#ifdef QEVPC_HAS_PREPMENU
namespace prepmenu { int main(); }
#endif
#ifdef QEVPC_HAS_FLOPGEN
namespace flopgen { int main(); }
#endif
#ifdef QEVPC_HAS_SLICEHD
namespace slicehd { int main(); }
#endif
#ifdef QEVPC_HAS_VOLPREP
namespace volprep { int main(); }
#endif
#ifdef QEVPC_HAS_SYSLOAD
namespace sysload { int main(); }
#endif

namespace qevpc {

void register_programs(pc::ProgramTable& table) {
#ifdef QEVPC_HAS_HWSETUP
    table["HWSETUP"] = [] { return hwsetup::main(); };
#endif
#ifdef QEVPC_HAS_HWCHECK
    table["HWCHECK"] = [] { return hwcheck::main(); };
#endif
#ifdef QEVPC_HAS_PREPMENU
    table["PREPMENU"] = [] { return prepmenu::main(); };
#endif
#ifdef QEVPC_HAS_FLOPGEN
    table["FLOPGEN"] = [] { return flopgen::main(); };
#endif
#ifdef QEVPC_HAS_SLICEHD
    table["SLICEHD"] = [] { return slicehd::main(); };
#endif
#ifdef QEVPC_HAS_VOLPREP
    table["VOLPREP"] = [] { return volprep::main(); };
#endif
#ifdef QEVPC_HAS_SYSLOAD
    table["SYSLOAD"] = [] { return sysload::main(); };
#endif
}

}  // namespace qevpc
