// Processor speed as the maker's BIOS reports it.
#include "getspeed.h"

#include "pc/api.h"
#include "romrev.h"

namespace hwsetup {

namespace {
constexpr uint16_t es40h = 0x0040;
}

int getrate1() { return (pc::peekb(es40h, 0x72) & 0x08) ? 1 : 0; }

int getrate2() {
    if (pc::peekb(0xF000, 0xFF60) == 0xE8 && pc::peekb(0xF000, 0xFF63) == 0xCB)
        return (pc::peekb(es40h, 0xB5) & 0x04) ? 1 : 0;
    return -1;
}

int getrate3() {
    if (pc::peekw(0xF000, 0xFF80) != 0x0386) return -1;
    pc::Regs r;
    r.ds = es40h;
    r.ax = 0xF000;
    r.es = 0xF000;
    pc::call_far(pc::FarPtr{0xF000, 0xFF78}, r);
    return r.ah() == 0 ? 0 : 1;
}

int get_rate() {
    int id = pc::inp(0x379) & 0x07;
    if (id == 1 || id == 7) return getrate3();
    int r = rom_revision();
    if (r < 4) return getrate1();
    if (r == 4) return getrate2();
    return getrate3();
}

}  // namespace hwsetup
