// The power-on self test of the configuration in CMOS and the bootstrap
// loader (see pc/power_on.h).
#include "pc/hw/mbr.h"
#include "pc/power_on.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "bios/bios.h"
#include "pc/config.h"
#include "pc/disks.h"
#include "pc/events.h"
#include "pc/hw/board_ports.h"
#include "pc/hw/cmos.h"
#include "pc/hw/keys.h"
#include "pc/machine.h"
#include "pc/regs.h"
#include "pc/rtc.h"
#include "pc/video.h"

namespace pc {

using namespace hw;

// --- Output and keys, through the BIOS as the ROM code uses them ---------------

void bios_print(Machine& m, const std::string& text) {
    for (char c : text) {
        if (c == '\n') {
            bios_print(m, "\r");
            c = '\n';
        }
        Regs r;
        r.ax = uint16_t(0x0E00 | uint8_t(c));
        r.bx = 0x0007;
        m.interrupt(0x10, r);
    }
}

uint16_t bios_read_key(Machine& m) {
    Regs r;
    r.ax = 0x0000;
    m.interrupt(0x16, r);
    return r.ax;
}

namespace {

void wait_for(Machine& m, uint16_t key) {
    while (bios_read_key(m) != key) {
    }
}

std::string hex2(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02Xh", v & 0xFF);
    return b;
}

// --- The configuration check ------------------------------------------------

// `display`: the equipment byte's CMOS_EQUIP_DISPLAY bits.
const char* display_name(uint8_t display) {
    switch (display) {
        case CMOS_EQUIP_DISPLAY_OWN_BIOS: return "an adapter with its own BIOS (EGA/VGA)";
        case CMOS_EQUIP_DISPLAY_CGA40: return "a 40-column colour display";
        case CMOS_EQUIP_DISPLAY_CGA80: return "an 80-column colour display";
        default: return "a monochrome display";
    }
}

const char* adapter_name(VideoAdapter v) {
    switch (v) {
        case VideoAdapter::Vga: return "VGA";
        case VideoAdapter::Ega: return "EGA";
        case VideoAdapter::Cga: return "CGA";
        case VideoAdapter::Mda: return "monochrome";
    }
    return "?";
}

bool display_matches(uint8_t display, VideoAdapter v) {
    switch (v) {
        case VideoAdapter::Vga:
        case VideoAdapter::Ega: return display == CMOS_EQUIP_DISPLAY_OWN_BIOS;
        case VideoAdapter::Cga: return display == CMOS_EQUIP_DISPLAY_CGA40 || display == CMOS_EQUIP_DISPLAY_CGA80;
        case VideoAdapter::Mda: return display == CMOS_EQUIP_DISPLAY_MONO;
    }
    return false;
}

uint16_t word_hi_lo(const CmosBytes& b, uint8_t hi, uint8_t lo) { return uint16_t(b[hi] << 8 | b[lo]); }
int kb_lo_hi(const CmosBytes& b, uint8_t lo, uint8_t hi) { return b[lo] | b[hi] << 8; }

// The clock bytes as the battery kept them (cmos.bin), checked the way the
// BIOS reads them: BCD digits or binary as register B says, every field in
// range, the divider running at the 32.768 kHz time base and the clock not
// held by the SET bit.
bool clock_valid(const CmosBytes& b) {
    const uint8_t rb = b[RTC_STATUS_B];
    const bool binary = rb & RTC_B_BIN;
    if ((b[RTC_STATUS_A] & RTC_A_DIVIDER) != RTC_A_DIVIDER_32K || (rb & RTC_B_SET)) return false;
    auto field = [&](uint8_t v, int lo, int hi, int& out) {
        if (!binary && ((v & 0x0F) > 9 || (v >> 4) > 9)) return false;
        out = binary ? v : (v >> 4) * 10 + (v & 0x0F);
        return out >= lo && out <= hi;
    };
    int sec, min, hour, day, month, year, century;
    if (!field(b[RTC_SECONDS], 0, 59, sec) || !field(b[RTC_MINUTES], 0, 59, min)) return false;
    if (rb & RTC_B_24H) {
        if (!field(b[RTC_HOURS], 0, 23, hour)) return false;
    } else if (!field(uint8_t(b[RTC_HOURS] & ~RTC_HOUR_PM), 1, 12, hour)) {
        return false;
    }
    if (!field(b[RTC_DAY_OF_MONTH], 1, 31, day) || !field(b[RTC_MONTH], 1, 12, month) ||
        !field(b[RTC_YEAR], 0, 99, year) || !field(b[RTC_CENTURY], 0, 99, century))
        return false;
    static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (day > days[month - 1]) return false;
    const int y = century * 100 + year;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return !(month == 2 && day == 29 && !leap);
}

bool drive_answers(Machine& m, int unit) {
    Regs r;
    r.ax = 0x1000;
    r.dx = uint16_t(0x80 + unit);
    m.interrupt(0x13, r);
    return !r.carry();
}

// The checks, each adding its finding to `rep`; check_configuration runs
// them in the order the screen lists them.

void check_standard_sum(const CmosBytes& b, PostReport& rep) {
    if (word_hi_lo(b, CMOS_CHECKSUM_HI, CMOS_CHECKSUM_LO) == cmos_standard_sum(b)) return;
    rep.status |= CMOS_DIAG_CHECKSUM_BAD;
    rep.problems.push_back("The CMOS checksum is wrong.");
}

void check_equipment(const CmosBytes& b, const MachineConfig& c, PostReport& rep) {
    const uint8_t eq = b[CMOS_EQUIPMENT_INFO];
    const uint8_t display = eq & CMOS_EQUIP_DISPLAY;
    if (!display_matches(display, c.video)) {
        rep.status |= CMOS_DIAG_CONFIG_MISMATCH;
        rep.problems.push_back(std::string("CMOS names ") + display_name(display) + ", the machine has a " +
                               adapter_name(c.video) + " adapter.");
    }
    if (bool(eq & CMOS_EQUIP_FPU) != c.fpu) {
        rep.status |= CMOS_DIAG_CONFIG_MISMATCH;
        rep.problems.push_back(c.fpu ? "A math coprocessor is fitted, CMOS names none."
                                     : "CMOS names a math coprocessor, none is fitted.");
    }
}

void check_memory(const CmosBytes& b, const MachineConfig& c, PostReport& rep) {
    rep.base_kb = c.base_kb;
    rep.ext_kb = c.ext_kb;
    rep.cmos_base_kb = kb_lo_hi(b, CMOS_MEM_BASE_LOW, CMOS_MEM_BASE_HIGH);
    rep.cmos_ext_kb = kb_lo_hi(b, CMOS_MEM_EXTMEM_LOW, CMOS_MEM_EXTMEM_HIGH);
    if (rep.cmos_base_kb == rep.base_kb && rep.cmos_ext_kb == rep.ext_kb) return;
    rep.status |= CMOS_DIAG_MEMORY_MISMATCH;
    rep.problems.push_back("CMOS names " + std::to_string(rep.cmos_base_kb) + "K base and " +
                           std::to_string(rep.cmos_ext_kb) + "K extended memory.");
}

// Every fixed disk CMOS names is asked whether it is ready (int 13h 10h).
void check_fixed_disks(Machine& m, const CmosBytes& b, PostReport& rep) {
    const uint8_t types = b[CMOS_DISK_TYPES];
    for (int unit = 0; unit < 2; ++unit) {
        const int nibble = unit == 0 ? (types & CMOS_DISK_1) >> CMOS_DISK_1_SHIFT : types & CMOS_DISK_2;
        if (nibble == 0 || drive_answers(m, unit)) continue;
        rep.status |= CMOS_DIAG_FIXED_DISK_FAILED;
        const int type = nibble == CMOS_DISK_EXTENDED ? b[unit == 0 ? CMOS_DISK_1_TYPE : CMOS_DISK_2_TYPE] : nibble;
        rep.problems.push_back("Fixed disk " + std::to_string(unit + 1) + " (CMOS type " + std::to_string(type) +
                               ") does not answer.");
    }
}

// The clock as the battery kept it (cmos.bin); a machine only in memory
// has the registers as they read now (`b`).
void check_clock(Machine& m, const CmosBytes& b, PostReport& rep) {
    CmosBytes kept = b;
    try {
        kept = Rtc::load_file(m.dir() / "cmos.bin");
    } catch (const MachineError&) {
    }
    if (clock_valid(kept)) return;
    rep.status |= CMOS_DIAG_TIME_INVALID;
    rep.problems.push_back("The clock does not hold a valid date and time.");
}

// Only the boards with the maker's extended area have its checksum.
void check_extended_sum(const CmosBytes& b, const MachineConfig& c, PostReport& rep) {
    if (!board_is_k3(c.board_id)) return;
    if (word_hi_lo(b, CMOS_EXT_CHECKSUM_HI, CMOS_EXT_CHECKSUM_LO) == cmos_extended_sum(b)) return;
    rep.extended_bad = true;
    rep.problems.push_back("The extended configuration checksum is wrong.");
}

// Writes a CMOS register only when its value changes (the power-on test
// leaves cmos.bin as it is on a machine that passes).
void write_changed(Rtc& rtc, uint8_t reg, uint8_t value) {
    if (rtc.read(reg) != value) rtc.write(reg, value);
}

// What the self test keeps in CMOS: the diagnostic status (bit 7 as it
// was, the checks' bits 6-2), the extended area's error bit, and the
// extended memory found (CMOS_MEM_EXTMEM2_*, outside the checksum).
// Returns the diagnostic status.
uint8_t record_findings(Rtc& rtc, const PostReport& rep) {
    const uint8_t status = uint8_t((rtc.read(CMOS_DIAG_STATUS) & CMOS_DIAG_POWER_LOST) | rep.status);
    write_changed(rtc, CMOS_DIAG_STATUS, status);
    if (rep.extended_bad) write_changed(rtc, CMOS_EXT_CONFIG, uint8_t(rtc.read(CMOS_EXT_CONFIG) | CMOS_EXT_CONFIG_BAD));
    if ((rtc.read(CMOS_MEM_EXTMEM2_LOW) | rtc.read(CMOS_MEM_EXTMEM2_HIGH) << 8) != rep.ext_kb) {
        rtc.write(CMOS_MEM_EXTMEM2_LOW, uint8_t(rep.ext_kb));
        rtc.write(CMOS_MEM_EXTMEM2_HIGH, uint8_t(rep.ext_kb >> 8));
    }
    return status;
}

}  // namespace

PostReport check_configuration(Machine& m) {
    PostReport rep;
    const CmosBytes b = m.rtc().bytes();
    const MachineConfig& c = m.config();
    check_standard_sum(b, rep);
    check_equipment(b, c, rep);
    check_memory(b, c, rep);
    check_fixed_disks(m, b, rep);
    check_clock(m, b, rep);
    check_extended_sum(b, c, rep);
    return rep;
}

namespace {

// The memory test writes and reads back every 64 KB block in turn, the
// count on the screen going up with it: 0.4 s of machine time a block, as
// an AT of its day took (device time: paced by --speed, free headless).
constexpr int64_t MEMORY_BLOCK_US = 400000;
// The tests before the video's (device time as well).
constexpr int64_t EARLY_TESTS_US = 1000000;

void count_memory(Machine& m, const PostReport& rep) {
    const std::string base = std::to_string(rep.base_kb) + "K base";
    auto count = [&](int total, const std::function<std::string(int)>& line) {
        for (int kb = 0; kb < total;) {
            kb = std::min(total, kb + 64);
            m.clock().advance(MEMORY_BLOCK_US);
            bios_print(m, "\r" + line(kb));
        }
    };
    count(rep.base_kb, [](int kb) { return "Memory test: " + std::to_string(kb) + "K base"; });
    count(rep.ext_kb, [&](int kb) { return "Memory test: " + base + ", " + std::to_string(kb) + "K extended"; });
    bios_print(m, "\rMemory test: " + base + ", " + std::to_string(rep.ext_kb) + "K extended memory  OK\n");
}

}  // namespace

void power_on_self_test(Machine& m) {
    const MachineConfig& c = m.config();
    PostReport rep = check_configuration(m);

    // The processor, ROM, timer, DMA, interrupt and keyboard controller
    // tests come before the video: the screen shows what the display
    // memory held (after a restart, the last screen) until the BIOS sets
    // the video mode, which clears it.
    m.clock().advance(EARLY_TESTS_US);
    Regs mode;
    mode.ax = m.video().mode();
    m.interrupt(0x10, mode);
    bios_print(m, "QEV AT system BIOS " + c.bios_date + "\n\n");
    count_memory(m, rep);
    const uint8_t status = record_findings(m.rtc(), rep);

    if (rep.problems.empty()) {
        bios_print(m, "\n");
        return;
    }
    bios_print(m, "\nConfiguration check: diagnostic status " + hex2(status) + "\n");
    for (const std::string& p : rep.problems) bios_print(m, "  " + p + "\n");
    bios_print(m, "\nRun HWSETUP from the set-up diskette to correct the configuration.\n");
    bios_print(m, "Press F1 to continue.\n");
    wait_for(m, hw::key::F1);
    bios_print(m, "\n");
}

// --- The bootstrap loader ---------------------------------------------------

bool has_boot_sector(const uint8_t s[512]) {
    if (s[MBR_SIGNATURE] != MBR_SIGNATURE_0 || s[MBR_SIGNATURE + 1] != MBR_SIGNATURE_1) return false;
    bool uniform = true;
    for (int i = 1; i < MBR_SIGNATURE && uniform; ++i) uniform = s[i] == s[0];
    return !uniform;
}

void refuse_foreign_code(Machine& m, const std::string& where) {
    bios_print(m, "\nAnother system's boot code is on " + where + ".\n"
           "This machine starts only the DOS of the QEV set-up kit; it does not run\n"
           "other boot code. To start this disk, export the machine for an emulator\n"
           "(qevpc export) and boot it there.\n"
           "Press any key to boot again.\n");
    bios_read_key(m);
}

namespace {

// Drive A:.  Returns true when it showed a message and took its key (boot
// again), false when the fixed disk is to be tried (the diskette cannot be
// read, as an AT BIOS goes on after a drive error).
bool boot_diskette(Machine& m, BlockDevice& d) {
    uint8_t sector[512];
    if (int st = d.read(0, 1, sector)) {
        bios_print(m, "\nThe diskette in drive A: cannot be read (status " + hex2(unsigned(st)) + ").\n");
        return false;
    }
    if (!has_boot_sector(sector)) {
        bios_print(m, "\nThe diskette in drive A: has no boot sector.\n"
               "Remove it, or insert a system diskette (F12: the machine menu), and press any\n"
               "key to boot again.\n");
        bios_read_key(m);
        return true;
    }
    if (!m.run_boot_sector(0x00, sector)) refuse_foreign_code(m, "the diskette in drive A:");
    return true;
}

// The first fixed disk.  Returns after a message and its key.
void boot_fixed_disk(Machine& m) {
    DiskSystem& disks = m.disks();
    BlockDevice* hd = disks.fixed_disk_count() > 0 ? disks.fixed_disk(0) : nullptr;
    uint8_t mbr[512];
    const int st = hd ? hd->read(0, 1, mbr) : 0x80;
    if (!hd || st != 0 || !has_boot_sector(mbr)) {
        std::string why = !hd  ? "there is no fixed disk."
                          : st ? "fixed disk 1 cannot be read\n(status " + hex2(unsigned(st)) +
                                     ": not physically formatted?)."
                               : "fixed disk 1 holds no master boot record\n(not partitioned).";
        bios_print(m, "\nNo boot device: drive A: is empty, and " + why + "\n"
               "Insert a system diskette in drive A: (F12: the machine menu) and press F1\n"
               "to boot again.\n");
        wait_for(m, hw::key::F1);
        return;
    }
    if (!m.run_boot_sector(0x80, mbr)) refuse_foreign_code(m, "fixed disk 1");
}

}  // namespace

void bootstrap(Machine& m) {
    for (;;) {
        BlockDevice* a = m.disks().diskette(0);
        if (a && boot_diskette(m, *a)) continue;
        boot_fixed_disk(m);
    }
}

void power_on(Machine& m) {
    power_on_self_test(m);
    bootstrap(m);
}

}  // namespace pc
