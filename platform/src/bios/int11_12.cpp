// int 11h, the equipment list, and int 12h, the memory size in KB: both
// answer in AX the word that power-on left in the BIOS data area.
#include "bios/bios.h"

#include "pc/hw/bda.h"
#include "pc/machine.h"
#include "pc/memory.h"

namespace pc {

using namespace hw;

void install_equipment_services(Machine& m) {
    m.install_service(0x11, [&m](Regs& r) { r.ax = m.mem().rw(BDA_SEG, BDA_EQUIPMENT); });
    m.install_service(0x12, [&m](Regs& r) { r.ax = m.mem().rw(BDA_SEG, BDA_MEMORY_KB); });
}

}  // namespace pc
