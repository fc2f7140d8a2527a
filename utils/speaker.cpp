// The speaker.
#include "pc/api.h"
#include "pc/hw/board_ports.h"
#include "utils.h"

namespace utils {
inline namespace UTILS_EDITION {

using namespace pc::hw;

// The tone lasts `time` x 10 ms of machine time, whatever the host's speed:
// the wait is the BIOS wait service (int 15h, function 86h, CX:DX
// microseconds).  Where that service is missing (carry set) the tone is timed
// on the BIOS tick counter instead, with a bounded number of polls so that a
// stopped clock cannot hang the program.  The pitch is whatever timer 2 is
// set to.
void beep(int time) {
    const uint8_t port = pc::inp(BOARD_PORT_B);
    pc::outp(BOARD_PORT_B, uint8_t(port | BOARD_B_SPEAKER));
    const uint32_t us = uint32_t(uint16_t(time)) * 10000u;
    pc::Regs r;
    r.ax = 0x8600;
    r.cx = uint16_t(us >> 16);
    r.dx = uint16_t(us);
    pc::int86(0x15, r);
    if (r.carry()) {
        const uint32_t ticks = (us + 54924) / 54925;
        pc::Regs t;
        t.ax = 0;
        pc::int86(0x1A, t);
        const uint32_t start = (uint32_t(t.cx) << 16) | t.dx;
        for (long polls = 0; polls < 100000; ++polls) {
            pc::Regs n;
            n.ax = 0;
            pc::int86(0x1A, n);
            if (((uint32_t(n.cx) << 16) | n.dx) - start >= ticks) break;
        }
    }
    pc::outp(BOARD_PORT_B, 0);
}

}  // inline namespace UTILS_EDITION
}  // namespace utils
