// The processor speed service of the maker's BIOS at F000:FF78.  Called far
// with AH = F0h (query; the caller also passes DS = 0040h and ES = F000h),
// it answers in AH: 0 when the processor runs at its high speed, 1 at its
// low speed ([board] low_speed of machine.toml).  Other functions are not
// provided: carry set, registers unchanged.
#include "bios/bios.h"

#include "pc/config.h"
#include "pc/hw/rom.h"
#include "pc/machine.h"

namespace pc {

void install_speed_service(Machine& m) {
    m.install_native(FarPtr{hw::BIOS_ROM_SEG, hw::ROM_SPEED_SERVICE}, [&m](Regs& r) {
        if (r.ah() != hw::ROM_SPEED_QUERY) {
            r.set_carry(true);
            return;
        }
        r.set_ah(m.config().low_speed ? 1 : 0);
        r.set_carry(false);
    });
}

}  // namespace pc
