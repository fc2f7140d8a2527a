// CMOS RAM of the real-time clock (0x70/0x71), the system board
// identification, the display switch behind the keyboard controller, the
// BIOS tick counter and the restart through the keyboard controller.
#include "pc/api.h"
#include "utils.h"
#if defined(UTILS_EDITION_SETUP)
#include "cpuid.h"
#endif

namespace utils {
inline namespace UTILS_EDITION {

namespace {
constexpr uint16_t CMOS_INDEX = 0x70;
constexpr uint16_t CMOS_DATA = 0x71;
constexpr uint16_t KBC_DATA = 0x60;
constexpr uint16_t KBC_STATUS = 0x64;
constexpr uint16_t PRINTER_STATUS = 0x379;

// Waits until the clock is not in its update cycle.
void wait_update_done() {
    uint8_t a;
    do {
        pc::outp(CMOS_INDEX, 0x0A);
        a = pc::inp(CMOS_DATA);
    } while (a & 0x80);
}

// The index goes back to status register D; the NMI stays masked only when
// the caller asked for it with bit 7 of the register number.
void park_index(int reg) { pc::outp(CMOS_INDEX, uint8_t(0x0D | (reg & 0x80))); }
}  // namespace

int read_cmos(int reg) {
    wait_update_done();
    uint16_t flags = pc::read_flags();
    pc::cli();
    pc::outp(CMOS_INDEX, uint8_t(reg | 0x80));
    uint8_t value = pc::inp(CMOS_DATA);
    park_index(reg);
    pc::write_flags(flags);
    return value;
}

void cmos_write(int reg, int value) {
    wait_update_done();
    uint16_t flags = pc::read_flags();
    pc::cli();
    pc::outp(CMOS_INDEX, uint8_t(reg | 0x80));
    pc::outp(CMOS_DATA, uint8_t(value));
    park_index(reg);
    pc::write_flags(flags);
}

int dis_swit() {
    // Empty the controller first.
    for (;;) {
        uint8_t status = pc::inp(KBC_STATUS);
        if (status & 0x01) pc::inp(KBC_DATA);
        if (!(status & 0x02)) break;
    }
    uint16_t flags = pc::read_flags();
    pc::cli();
    pc::outp(KBC_STATUS, 0xC0);  // read input port
    while (pc::inp(KBC_STATUS) & 0x02) {
    }
    while (!(pc::inp(KBC_STATUS) & 0x01)) {
    }
    uint8_t input = pc::inp(KBC_DATA);
    pc::write_flags(flags);
    return (input & 0x40) ? 1 : 0;
}

unsigned mem_get(unsigned offset, unsigned segment) {
    return pc::peekw(uint16_t(segment), uint16_t(offset));
}

void reset() {
    pc::cli();
    pc::outp(KBC_STATUS, 0xFE);  // pulse the processor reset line
    pc::halt();
}

#if defined(UTILS_EDITION_SETUP)
int get_system() {
    int id = pc::inp(PRINTER_STATUS) & 7;
    if (id != 0) return id;
    return utils::cpuid() == 0x386 ? 16 : 0;
}

uint32_t read_bios_time() {
    pc::Regs r;
    r.ax = 0x0000;
    pc::int86(0x1A, r);
    return (uint32_t(r.cx) << 16) | r.dx;
}
#endif

}  // inline namespace UTILS_EDITION
}  // namespace utils
