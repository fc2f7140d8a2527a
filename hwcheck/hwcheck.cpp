// HWCHECK: tells a batch file through its exit code whether the stored
// configuration needs attention.  Shows nothing, changes nothing.
#include <cstdint>

#include "pc/api.h"
#include "pc/hw/board_ports.h"
#include "pc/hw/cmos.h"

namespace hwcheck {

using namespace pc::hw;

namespace {
// 0 when the fixed disk answers the test-drive-ready call, 1 when not.
int drive_ready(int drive) {
    pc::Regs r;
    r.ax = 0x1000;
    r.dx = uint16_t(drive & 0xFF);
    pc::int86(0x13, r);
    return r.carry() ? 1 : 0;
}

// The fixed disk types with the NMI left enabled, interrupts off around it.
uint8_t disk_types() {
    uint16_t flags = pc::read_flags();
    pc::cli();
    pc::outp(CMOS_INDEX_PORT, CMOS_DISK_TYPES);
    uint8_t value = pc::inp(CMOS_DATA_PORT);
    pc::write_flags(flags);
    return value;
}
}  // namespace

int main() {
    uint8_t exit_code = 0;

    uint16_t flags = pc::read_flags();
    pc::cli();
    pc::outp(CMOS_INDEX_PORT, CMOS_NMI_OFF | CMOS_DIAG_STATUS);
    exit_code = pc::inp(CMOS_DATA_PORT);
    pc::outp(CMOS_INDEX_PORT, CMOS_NMI_OFF | CMOS_EQUIPMENT_INFO);
    exit_code |= pc::inp(CMOS_DATA_PORT) & CMOS_EQUIP_RESUME;
    int id = pc::inp(BOARD_PRINTER_STATUS) & BOARD_ID_MASK;
    if (board_is_k3(id)) {
        pc::outp(CMOS_INDEX_PORT, CMOS_NMI_OFF | CMOS_EXT_CONFIG);
        exit_code |= pc::inp(CMOS_DATA_PORT) & CMOS_EXT_CONFIG_BAD;
    }
    pc::outp(CMOS_INDEX_PORT, RTC_STATUS_D);
    pc::write_flags(flags);

    if ((disk_types() & CMOS_DISK_2) && drive_ready(0x81) == 1) exit_code = 0xFF;
    if ((disk_types() & CMOS_DISK_1) && drive_ready(0x80) == 1) exit_code = 0xFF;

    pc::exit(exit_code);
}

}  // namespace hwcheck
