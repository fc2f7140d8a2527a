// A program source as the programs write them: the program interface, the
// register record and the constants headers, nothing else of the platform.
#include "pc/api.h"
#include "pc/hw/ata.h"
#include "pc/hw/bda.h"
#include "pc/hw/board_ports.h"
#include "pc/hw/cmos.h"
#include "pc/hw/kbc.h"
#include "pc/hw/rom.h"
#include "pc/regs.h"

int read_equipment() {
    pc::outp(pc::hw::CMOS_INDEX_PORT, pc::hw::CMOS_EQUIPMENT_INFO);
    pc::Regs r;
    pc::int86(0x11, r);
    return pc::inp(pc::hw::CMOS_DATA_PORT) | r.ax;
}
