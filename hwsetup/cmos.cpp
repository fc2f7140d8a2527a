// HWSETUP's CMOS image: start-up validation, checksum repair, the single
// write path, the snapshot and its write-back, and the save ending.
#include "cmos.h"

#include "pc/api.h"
#include "pc/hw/cmos.h"
#include "setup.h"
#include "utils.h"

namespace hwsetup {

using namespace pc::hw;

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
    // Every power-on finding but a failed fixed disk (and bits 1-0) counts.
    constexpr int counted = CMOS_DIAG_POWER_LOST | CMOS_DIAG_CHECKSUM_BAD | CMOS_DIAG_CONFIG_MISMATCH |
                            CMOS_DIAG_MEMORY_MISMATCH | CMOS_DIAG_TIME_INVALID;
    if (utils::read_cmos(CMOS_DIAG_STATUS) & counted) s.cmos_bad = 1;
    int types = utils::read_cmos(CMOS_DISK_TYPES);
    if ((types & CMOS_DISK_1) && utils::reset_drive(0x80)) s.cmos_bad = 1;
    types = utils::read_cmos(CMOS_DISK_TYPES);
    if ((types & CMOS_DISK_2) && utils::reset_drive(0x81)) s.cmos_bad = 1;
    if (s.cpu386 == 1 && (utils::read_cmos(CMOS_EXT_CONFIG) & CMOS_EXT_CONFIG_BAD)) s.cmos_bad = 1;
}

void check_some() {
    State& s = state();
    unsigned stored = stored_word(CMOS_CHECKSUM_HI, CMOS_CHECKSUM_LO);
    unsigned sum = sum_registers(CMOS_SUM_FIRST, CMOS_SUM_LAST);
    if (sum != stored || (utils::read_cmos(CMOS_DIAG_STATUS) & CMOS_DIAG_CHECKSUM_BAD)) {
        write_cmos(CMOS_CHECKSUM_LO, int(sum & 0xFF));
        write_cmos(CMOS_CHECKSUM_HI, int(sum >> 8));
    }
    if (s.cpu386 == 1) {
        unsigned ext_stored = stored_word(CMOS_EXT_CHECKSUM_HI, CMOS_EXT_CHECKSUM_LO);
        unsigned ext_sum = sum_registers(CMOS_EXT_SUM_FIRST, CMOS_EXT_SUM_LAST);
        int ext = utils::read_cmos(CMOS_EXT_CONFIG);
        if ((ext & CMOS_EXT_CONFIG_BAD) || ext_sum != ext_stored) {
            write_cmos(CMOS_EXT_CONFIG, ext & ~CMOS_EXT_CONFIG_BAD);
            ext_sum = sum_registers(CMOS_EXT_SUM_FIRST, CMOS_EXT_SUM_LAST);
            write_cmos(CMOS_EXT_CHECKSUM_LO, int(ext_sum & 0xFF));
            write_cmos(CMOS_EXT_CHECKSUM_HI, int(ext_sum >> 8));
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
    for (int reg = RTC_SECONDS; reg <= CMOS_INFO_FLAGS; ++reg)
        s.ptr_cmos[reg] = static_cast<signed char>(utils::read_cmos(reg));
    if (s.cpu386 == 1) {
        s.cmos.extcmos = static_cast<signed char>(utils::read_cmos(CMOS_EXT_CONFIG));
        s.cmos.extvideo = static_cast<signed char>(utils::read_cmos(CMOS_EXT_VIDEO));
        s.cmos.extchksumh = static_cast<signed char>(utils::read_cmos(CMOS_EXT_CHECKSUM_HI));
        s.cmos.extchksuml = static_cast<signed char>(utils::read_cmos(CMOS_EXT_CHECKSUM_LO));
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
    for (int reg = CMOS_SUM_FIRST; reg <= CMOS_CHECKSUM_LO; ++reg) write_cmos(reg, byte(entries[reg]));
    if (s.cpu386 == 1) {
        write_cmos(CMOS_EXT_CONFIG, byte(c.extcmos));
        write_cmos(CMOS_EXT_VIDEO, byte(c.extvideo));
        write_cmos(CMOS_EXT_CHECKSUM_HI, byte(c.extchksumh));
        write_cmos(CMOS_EXT_CHECKSUM_LO, byte(c.extchksuml));
    }
}

void reboote() {
    State& s = state();
    utils::fill_block(16, 22, ' ', s.attr[NORMAL]);
    utils::display_string(19, 17, s.attr[NORMAL], "  The System Parameters have been set.  ");
    utils::display_string(20, 17, s.attr[NORMAL], "  Press any key to reboot the system.");
    wait_key();
    reboot();
}

int bcd_to_i(int bcd) { return (bcd & 0x0F) + 10 * ((bcd & 0xF0) >> 4); }

}  // namespace hwsetup
