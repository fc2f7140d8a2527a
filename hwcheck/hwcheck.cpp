// HWCHECK: tells a batch file through its exit code whether the stored
// configuration needs attention.  Shows nothing, changes nothing.
#include <cstdint>

#include "pc/api.h"

namespace hwcheck {

namespace {
// 0 when the fixed disk answers the test-drive-ready call, 1 when not.
int drive_ready(int drive) {
    pc::Regs r;
    r.ax = 0x1000;
    r.dx = uint16_t(drive & 0xFF);
    pc::int86(0x13, r);
    return r.carry() ? 1 : 0;
}

// Register 0x12 with the NMI left enabled, interrupts off around it.
uint8_t disk_types() {
    uint16_t flags = pc::read_flags();
    pc::cli();
    pc::outp(0x70, 0x12);
    uint8_t value = pc::inp(0x71);
    pc::write_flags(flags);
    return value;
}
}  // namespace

int main() {
    uint8_t exit_code = 0;

    uint16_t flags = pc::read_flags();
    pc::cli();
    pc::outp(0x70, 0x8E);  // diagnostic status
    exit_code = pc::inp(0x71);
    pc::outp(0x70, 0x94);  // equipment: the resume flag
    exit_code |= pc::inp(0x71) & 0x0C;
    int id = pc::inp(0x379) & 7;
    if (id == 1 || id == 7) {
        pc::outp(0x70, 0xC0);  // extended configuration status
        exit_code |= pc::inp(0x71) & 0x08;
    }
    pc::outp(0x70, 0x0D);
    pc::write_flags(flags);

    if ((disk_types() & 0x0F) && drive_ready(0x81) == 1) exit_code = 0xFF;
    if ((disk_types() & 0xF0) && drive_ready(0x80) == 1) exit_code = 0xFF;

    pc::exit(exit_code);
}

}  // namespace hwcheck
