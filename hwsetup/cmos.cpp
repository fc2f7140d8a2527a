// HWSETUP's CMOS image: start-up validation, checksum repair, the single
// write path, the snapshot and its write-back, and the save ending.
#include "cmos.h"

#include "pc/api.h"
#include "setup.h"
#include "utils.h"

namespace hwsetup {

namespace {
// 16-bit sum of registers first..last, each 0..255.
unsigned sum_registers(int first, int last) {
    unsigned sum = 0;
    for (int reg = first; reg <= last; ++reg) sum += unsigned(utils::read_cmos(reg));
    return sum & 0xFFFF;
}

unsigned stored_word(int high_reg, int low_reg) {
    return (unsigned(utils::read_cmos(high_reg)) << 8) | unsigned(utils::read_cmos(low_reg));
}
}  // namespace

void check_cmos() {
    State& s = state();
    s.cmos_bad = 0;
    if (utils::read_cmos(0x0E) & 0xF4) s.cmos_bad = 1;
    int types = utils::read_cmos(0x12);
    if ((types & 0xF0) && utils::reset_drive(0x80)) s.cmos_bad = 1;
    types = utils::read_cmos(0x12);
    if ((types & 0x0F) && utils::reset_drive(0x81)) s.cmos_bad = 1;
    if (s.cpu386 == 1 && (utils::read_cmos(0x40) & 0x08)) s.cmos_bad = 1;
}

void check_some() {
    State& s = state();
    unsigned stored = stored_word(0x2E, 0x2F);
    unsigned sum = sum_registers(0x10, 0x2D);
    if (sum != stored || (utils::read_cmos(0x0E) & 0x40)) {
        write_cmos(0x2F, int(sum & 0xFF));
        write_cmos(0x2E, int(sum >> 8));
    }
    if (s.cpu386 == 1) {
        unsigned ext_stored = stored_word(0x7E, 0x7F);
        unsigned ext_sum = sum_registers(0x40, 0x7D);
        int ext = utils::read_cmos(0x40);
        if ((ext & 0x08) || ext_sum != ext_stored) {
            write_cmos(0x40, ext & 0xF7);
            ext_sum = sum_registers(0x40, 0x7D);
            write_cmos(0x7F, int(ext_sum & 0xFF));
            write_cmos(0x7E, int(ext_sum >> 8));
        }
    }
}

void write_cmos(int cmos_reg, int value) {
    state().cmos_update = 1;
    utils::cmos_write(cmos_reg, value);
}

void copy_cmos() {
    State& s = state();
    s.ptr_cmos = reinterpret_cast<signed char*>(&s.cmos);
    for (int reg = 0x00; reg <= 0x33; ++reg) s.ptr_cmos[reg] = static_cast<signed char>(utils::read_cmos(reg));
    if (s.cpu386 == 1) {
        s.cmos.extcmos = static_cast<signed char>(utils::read_cmos(0x40));
        s.cmos.extvideo = static_cast<signed char>(utils::read_cmos(0x41));
        s.cmos.extchksumh = static_cast<signed char>(utils::read_cmos(0x7E));
        s.cmos.extchksuml = static_cast<signed char>(utils::read_cmos(0x7F));
    }
}

void restore_cmos() {
    State& s = state();
    const cmos_record& c = s.cmos;
    const auto byte = [](signed char v) { return uint8_t(v); };

    pc::Regs t;  // set the clock's time: CH hours, CL minutes, DH seconds (BCD)
    t.ax = 0x0300;
    t.cx = uint16_t((byte(c.clk_hour) << 8) | byte(c.clk_min));
    t.dx = uint16_t(byte(c.clk_sec) << 8);  // DL 0: no daylight saving
    pc::int86(0x1A, t);

    pc::Regs d;  // set the date: CH century, CL year, DH month, DL day (BCD)
    d.ax = 0x0500;
    d.cx = uint16_t((byte(c.century) << 8) | byte(c.year));
    d.dx = uint16_t((byte(c.month) << 8) | byte(c.month_day));
    pc::int86(0x1A, d);

    const signed char* entries = reinterpret_cast<const signed char*>(&s.cmos);
    for (int reg = 0x10; reg <= 0x2F; ++reg) write_cmos(reg, byte(entries[reg]));
    if (s.cpu386 == 1) {
        write_cmos(0x40, byte(c.extcmos));
        write_cmos(0x41, byte(c.extvideo));
        write_cmos(0x7E, byte(c.extchksumh));
        write_cmos(0x7F, byte(c.extchksuml));
    }
}

void reboote() {
    State& s = state();
    utils::fill_block(16, 22, ' ', s.attr[0]);
    utils::display_string(19, 17, s.attr[0], "  The System Parameters have been set.  ");
    utils::display_string(20, 17, s.attr[0], "  Press any key to reboot the system.");
    wait_key();
    reboot();
}

int bcd_to_i(int bcd) { return (bcd & 0x0F) + 10 * ((bcd & 0xF0) >> 4); }

}  // namespace hwsetup
