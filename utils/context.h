// Module state of utils for one program run.
//
// Each program entry (hwsetup::main, prepmenu::main, ...) declares one
// `utils::RunContext` on its stack before calling any routine of utils.
// Contexts nest: a program started through system() by another one (PREPMENU
// running SLICEHD in the same process) gets its own, and the caller's comes
// back when the child returns or unwinds.  The routines of utils always use
// the innermost context of the calling thread (`utils::ctx()`).  Code that
// calls utils without any RunContext (a unit test) gets a per-thread default.
#pragma once
#include <cstdint>

#include "current.h"
#include "pc/regs.h"
#include "utils.h"

namespace utils {
inline namespace UTILS_EDITION {

struct Context {
    // Screen: what setup_video found (restore_video puts it back).
    uint16_t saved_cursor = 0x0607;
    uint8_t saved_mode = 3;

    // Video output filter: the handler interrupt 10h pointed at before
    // disable_vid, and the address of the filter itself.
    pc::FarPtr old_video{};
    pc::FarPtr filter{};
    bool filter_installed = false;

    // Whole-file save and restore: the DOS handle of the file being read or
    // written and the byte count of the last stuff_file / peel_file.
    int file_handle = 0;
    unsigned byte_count = 0;

    // Volume label search: the disk transfer area and the extended FCB
    // (0xFF, five zeros, attribute 0x08 volume label, drive 1 = A:,
    // eleven '?', the rest zero).
    unsigned char dta[128] = {};
    unsigned char xfcb[44] = {0xFF, 0, 0, 0, 0, 0, 0x08, 1,
                              '?', '?', '?', '?', '?', '?', '?', '?', '?', '?', '?'};
};

class RunContext {
public:
    RunContext();
    ~RunContext();
    RunContext(const RunContext&) = delete;
    RunContext& operator=(const RunContext&) = delete;

    Context state;

private:
    Current<Context> current_{state};
};

// The module state of the innermost program run on this thread.
Context& ctx();

}  // inline namespace UTILS_EDITION
}  // namespace utils
