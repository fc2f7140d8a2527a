// CMOS RAM of the real-time clock (0x70/0x71), the system board
// identification, the display switch behind the keyboard controller, the
// BIOS tick counter and the restart through the keyboard controller.
#include "pc/api.h"
#include "pc/hw/board_ports.h"
#include "pc/hw/cmos.h"
#include "pc/hw/kbc.h"
#include "utils.h"
#if defined(UTILS_EDITION_SETUP)
#include "cpuid.h"
#endif

namespace utils {
inline namespace UTILS_EDITION {

using namespace pc::hw;

namespace {
// Waits until the clock is not in its update cycle.
void wait_update_done() {
    uint8_t a;
    do {
        pc::outp(CMOS_INDEX_PORT, RTC_STATUS_A);
        a = pc::inp(CMOS_DATA_PORT);
    } while (a & RTC_A_UIP);
}

// The index goes back to status register D; the NMI stays masked only when
// the caller asked for it with bit 7 of the register number.
void park_index(int reg) { pc::outp(CMOS_INDEX_PORT, uint8_t(RTC_STATUS_D | (reg & CMOS_NMI_OFF))); }
}  // namespace

int read_cmos(int reg) {
    wait_update_done();
    uint16_t flags = pc::read_flags();
    pc::cli();
    pc::outp(CMOS_INDEX_PORT, uint8_t(reg | CMOS_NMI_OFF));
    uint8_t value = pc::inp(CMOS_DATA_PORT);
    park_index(reg);
    pc::write_flags(flags);
    return value;
}

void cmos_write(int reg, int value) {
    wait_update_done();
    uint16_t flags = pc::read_flags();
    pc::cli();
    pc::outp(CMOS_INDEX_PORT, uint8_t(reg | CMOS_NMI_OFF));
    pc::outp(CMOS_DATA_PORT, uint8_t(value));
    park_index(reg);
    pc::write_flags(flags);
}

int dis_swit() {
    // Empty the controller first.
    for (;;) {
        uint8_t status = pc::inp(KBC_STATUS_PORT);
        if (status & KBC_ST_OBF) pc::inp(KBC_DATA_PORT);
        if (!(status & KBC_ST_IBF)) break;
    }
    uint16_t flags = pc::read_flags();
    pc::cli();
    pc::outp(KBC_COMMAND_PORT, KBC_CMD_READ_INPUT);
    while (pc::inp(KBC_STATUS_PORT) & KBC_ST_IBF) {
    }
    while (!(pc::inp(KBC_STATUS_PORT) & KBC_ST_OBF)) {
    }
    uint8_t input = pc::inp(KBC_DATA_PORT);
    pc::write_flags(flags);
    return (input & KBC_IN_MONO) ? 1 : 0;
}

unsigned mem_get(unsigned offset, unsigned segment) {
    return pc::peekw(uint16_t(segment), uint16_t(offset));
}

void reset() {
    pc::cli();
    pc::outp(KBC_COMMAND_PORT, KBC_CMD_RESET);  // pulse the processor reset line
    pc::halt();
}

#if defined(UTILS_EDITION_SETUP)
int get_system() {
    int id = pc::inp(BOARD_PRINTER_STATUS) & BOARD_ID_MASK;
    if (id != 0) return id;
    return utils::cpuid() == 0x386 ? SYSTEM_ID_TRAVEL_KL : BOARD_ID_PROBE;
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
