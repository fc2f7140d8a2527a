// Processor generation from the way FLAGS bits 15-12 and shift counts
// behave on each generation.
#include "cpuid.h"

#include "pc/api.h"

namespace utils {

int cpuid() {
    uint16_t saved = pc::read_flags();
    int generation;
    pc::write_flags(0x0000);
    if ((pc::read_flags() & 0xF000) == 0xF000) {
        // 8086/8088 and 80186/80188 keep bits 15-12 set.  Only the 8086
        // uses a shift count of 33 whole.
        generation = pc::shr(2, 33) == 0 ? 0x86 : 0x186;
    } else {
        pc::write_flags(0xF000);
        generation = (pc::read_flags() & 0xF000) == 0 ? 0x286 : 0x386;
    }
    pc::write_flags(saved);
    return generation;
}

}  // namespace utils
