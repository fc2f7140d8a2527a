// Processor speed as the maker's BIOS reports it.
#include "getspeed.h"

#include "pc/api.h"
#include "pc/hw/bda.h"
#include "pc/hw/board_ports.h"
#include "pc/hw/rom.h"
#include "romrev.h"

namespace hwsetup {

using namespace pc::hw;

namespace {
constexpr uint16_t es40h = BDA_SEG;
}

int getrate1() { return (pc::peekb(es40h, BDA_MAKER_SPEED) & BDA_MAKER_SPEED_LOW) ? 1 : 0; }

int getrate2() {
    if (pc::peekb(BIOS_ROM_SEG, ROM_SPEED_ENTRY) == ROM_SPEED_ENTRY_CALL &&
        pc::peekb(BIOS_ROM_SEG, ROM_SPEED_ENTRY_RETF) == ROM_SPEED_ENTRY_RETF_BYTE)
        return (pc::peekb(es40h, BDA_MAKER_STATE) & BDA_MAKER_STATE_LOW) ? 1 : 0;
    return -1;
}

int getrate3() {
    if (pc::peekw(BIOS_ROM_SEG, ROM_SPEED_MARK) != ROM_SPEED_MARK_VALUE) return -1;
    pc::Regs r;
    r.ds = es40h;
    r.ax = uint16_t(ROM_SPEED_QUERY << 8);
    r.es = BIOS_ROM_SEG;
    pc::call_far(pc::FarPtr{BIOS_ROM_SEG, ROM_SPEED_SERVICE}, r);
    return r.ah() == 0 ? 0 : 1;
}

int get_rate() {
    int id = pc::inp(BOARD_PRINTER_STATUS) & BOARD_ID_MASK;
    if (board_is_k3(id)) return getrate3();
    int r = rom_revision();
    if (r < 4) return getrate1();
    if (r == 4) return getrate2();
    return getrate3();
}

}  // namespace hwsetup
