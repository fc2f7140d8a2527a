// The power-on self test of the configuration in CMOS and the bootstrap
// loader (see pc/power_on.h).
#include "pc/power_on.h"

#include <cstdio>
#include <cstring>

#include "dos/shell/boot_code.h"
#include "pc/config.h"
#include "pc/disks.h"
#include "pc/dos.h"
#include "pc/drives.h"
#include "pc/events.h"
#include "pc/keys.h"
#include "pc/machine.h"
#include "pc/regs.h"
#include "pc/rtc.h"
#include "pc/shell.h"

namespace pc {

namespace {

// --- Output and keys, through the BIOS as the ROM code uses them ---------------

// Teletype output; "\n" is a new line.
void say(Machine& m, const std::string& text) {
    for (char c : text) {
        if (c == '\n') {
            say(m, "\r");
            c = '\n';
        }
        Regs r;
        r.ax = uint16_t(0x0E00 | uint8_t(c));
        r.bx = 0x0007;
        m.interrupt(0x10, r);
    }
}

uint16_t get_key(Machine& m) {
    Regs r;
    r.ax = 0x0000;
    m.interrupt(0x16, r);
    return r.ax;
}

void wait_for(Machine& m, uint16_t key) {
    while (get_key(m) != key) {
    }
}

std::string hex2(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02Xh", v & 0xFF);
    return b;
}

// --- The configuration check ------------------------------------------------

const char* display_name(int bits) {
    switch (bits) {
        case 0: return "an adapter with its own BIOS (EGA/VGA)";
        case 1: return "a 40-column colour display";
        case 2: return "an 80-column colour display";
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

bool display_matches(int bits, VideoAdapter v) {
    switch (v) {
        case VideoAdapter::Vga:
        case VideoAdapter::Ega: return bits == 0;
        case VideoAdapter::Cga: return bits == 1 || bits == 2;
        case VideoAdapter::Mda: return bits == 3;
    }
    return false;
}

// The clock bytes as the battery kept them (cmos.bin), checked the way the
// BIOS reads them: BCD digits or binary as register B says, every field in
// range, the divider running at the 32.768 kHz time base and the clock not
// held by the SET bit.
bool clock_valid(const CmosBytes& b) {
    const uint8_t rb = b[0x0B];
    const bool binary = rb & 0x04;
    if (((b[0x0A] >> 4) & 7) != 2 || (rb & 0x80)) return false;
    auto field = [&](uint8_t v, int lo, int hi, int& out) {
        if (!binary && ((v & 0x0F) > 9 || (v >> 4) > 9)) return false;
        out = binary ? v : (v >> 4) * 10 + (v & 0x0F);
        return out >= lo && out <= hi;
    };
    int sec, min, hour, day, month, year, century;
    if (!field(b[0x00], 0, 59, sec) || !field(b[0x02], 0, 59, min)) return false;
    if (rb & 0x02) {
        if (!field(b[0x04], 0, 23, hour)) return false;
    } else if (!field(uint8_t(b[0x04] & 0x7F), 1, 12, hour)) {
        return false;
    }
    if (!field(b[0x07], 1, 31, day) || !field(b[0x08], 1, 12, month) || !field(b[0x09], 0, 99, year) ||
        !field(b[0x32], 0, 99, century))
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

}  // namespace

PostReport check_configuration(Machine& m) {
    PostReport rep;
    const CmosBytes b = m.rtc().bytes();
    const MachineConfig& c = m.config();

    const uint16_t stored = uint16_t(b[0x2E] << 8 | b[0x2F]);
    if (stored != cmos_standard_sum(b)) {
        rep.status |= POST_BAD_CHECKSUM;
        rep.problems.push_back("The CMOS checksum is wrong.");
    }

    const uint8_t eq = b[0x14];
    const int display = (eq >> 4) & 3;
    if (!display_matches(display, c.video)) {
        rep.status |= POST_BAD_CONFIG;
        rep.problems.push_back(std::string("CMOS names ") + display_name(display) + ", the machine has a " +
                               adapter_name(c.video) + " adapter.");
    }
    if (bool(eq & 0x02) != c.fpu) {
        rep.status |= POST_BAD_CONFIG;
        rep.problems.push_back(c.fpu ? "A math coprocessor is fitted, CMOS names none."
                                     : "CMOS names a math coprocessor, none is fitted.");
    }

    rep.base_kb = c.base_kb;
    rep.ext_kb = c.ext_kb;
    rep.cmos_base_kb = b[0x15] | b[0x16] << 8;
    rep.cmos_ext_kb = b[0x17] | b[0x18] << 8;
    if (rep.cmos_base_kb != rep.base_kb || rep.cmos_ext_kb != rep.ext_kb) {
        rep.status |= POST_MEMORY_SIZE;
        rep.problems.push_back("CMOS names " + std::to_string(rep.cmos_base_kb) + "K base and " +
                               std::to_string(rep.cmos_ext_kb) + "K extended memory.");
    }

    for (int unit = 0; unit < 2; ++unit) {
        const int nibble = unit == 0 ? b[0x12] >> 4 : b[0x12] & 0x0F;
        if (nibble == 0 || drive_answers(m, unit)) continue;
        rep.status |= POST_FIXED_DISK;
        const int type = nibble == 15 ? b[unit == 0 ? 0x19 : 0x1A] : nibble;
        rep.problems.push_back("Fixed disk " + std::to_string(unit + 1) + " (CMOS type " + std::to_string(type) +
                               ") does not answer.");
    }

    CmosBytes kept = b;
    try {
        kept = Rtc::load_file(m.dir() / "cmos.bin");
    } catch (const MachineError&) {
        // A machine only in memory: the registers as they read now.
    }
    if (!clock_valid(kept)) {
        rep.status |= POST_BAD_CLOCK;
        rep.problems.push_back("The clock does not hold a valid date and time.");
    }

    if (c.board_id == 1 || c.board_id == 7) {
        const uint16_t ext = uint16_t(b[0x7E] << 8 | b[0x7F]);
        if (ext != cmos_extended_sum(b)) {
            rep.extended_bad = true;
            rep.problems.push_back("The extended configuration checksum is wrong.");
        }
    }
    return rep;
}

void power_on_self_test(Machine& m) {
    const MachineConfig& c = m.config();
    PostReport rep = check_configuration(m);

    say(m, "QEV AT system BIOS " + c.bios_date + "\n\n");
    say(m, "Memory test: " + std::to_string(rep.base_kb) + "K base, " + std::to_string(rep.ext_kb) +
               "K extended memory  OK\n");

    // The diagnostic status byte: bit 7 (power lost) stays until the set-up
    // program clears it; the checks here own bits 2 to 6; bits 0 and 1 are
    // unused.
    Rtc& rtc = m.rtc();
    const uint8_t status = uint8_t((rtc.read(0x0E) & 0x80) | rep.status);
    if (rtc.read(0x0E) != status) rtc.write(0x0E, status);
    if (rep.extended_bad && !(rtc.read(0x40) & 0x08)) rtc.write(0x40, uint8_t(rtc.read(0x40) | 0x08));
    // The extended memory found, where the BIOS keeps it (outside the
    // checksum).
    if ((rtc.read(0x30) | rtc.read(0x31) << 8) != rep.ext_kb) {
        rtc.write(0x30, uint8_t(rep.ext_kb));
        rtc.write(0x31, uint8_t(rep.ext_kb >> 8));
    }

    if (rep.problems.empty()) {
        say(m, "\n");
        return;
    }
    say(m, "\nConfiguration check: diagnostic status " + hex2(status) + "\n");
    for (const std::string& p : rep.problems) say(m, "  " + p + "\n");
    say(m, "\nRun HWSETUP from the set-up diskette to correct the configuration.\n");
    say(m, "Press F1 to continue.\n");
    wait_for(m, key::F1);
    say(m, "\n");
}

// --- Boot sectors -----------------------------------------------------------

namespace {

bool same_code(const uint8_t* sector, const unsigned char* edition) {
    return std::memcmp(sector + boot::CODE_START, edition + boot::CODE_START, 510 - boot::CODE_START) == 0;
}

// The zero-terminated message our volume boot code prints: the operand of
// its first MOV SI,imm16 (BE lo hi), an address at 0000:7C00 + offset.
std::string volume_message(const unsigned char* sector) {
    for (unsigned i = boot::CODE_START; i + 2 < 510; ++i) {
        if (sector[i] != 0xBE) continue;
        unsigned at = unsigned(sector[i + 1] | sector[i + 2] << 8);
        if (at < 0x7C00 || at >= 0x7C00 + 510) break;
        std::string text;
        for (unsigned k = at - 0x7C00; k < 510 && sector[k]; ++k) text.push_back(char(sector[k]));
        return text;
    }
    return {};
}

// The texts of our master boot code, in the order mbr.asm holds them:
// damaged table, no active partition, read failure, no system, key prompt.
enum MbrText { MBR_TABLE, MBR_ACTIVE, MBR_READ, MBR_SYSTEM, MBR_KEY, MBR_TEXTS };
std::string master_boot_text(MbrText which) {
    // The texts are the zero-terminated runs ending in CR LF after the code.
    std::vector<std::string> texts;
    std::string cur;
    for (unsigned i = 0; i < boot::master_boot_size; ++i) {
        char ch = char(boot::master_boot[i]);
        if (ch == 0) {
            if (cur.size() > 2 && cur.compare(cur.size() - 2, 2, "\r\n") == 0) texts.push_back(cur);
            cur.clear();
        } else if ((ch >= 0x20 && ch < 0x7F) || ch == '\r' || ch == '\n') {
            cur.push_back(ch);
        } else {
            cur.clear();
        }
    }
    if (texts.size() < MBR_TEXTS) return "\r\n";
    return texts[texts.size() - MBR_TEXTS + which];
}

// What the bootstrap does with boot code that is not ours: says what it is
// and how to start it elsewhere, and waits for a key.
void foreign_code(Machine& m, const std::string& where) {
    say(m, "\nAnother system's boot code is on " + where + ".\n"
           "This machine starts only the DOS of the QEV set-up kit; it does not run\n"
           "other boot code. To start this disk, export the machine for an emulator\n"
           "(qevpc export) and boot it there.\n"
           "Press any key to boot again.\n");
    get_key(m);
}

// A boot message, then the key the boot code waits for before it asks the
// BIOS to boot again (int 19h).
void message_and_key(Machine& m, const std::string& text) {
    say(m, text);
    get_key(m);
}

[[noreturn]] void start_dos(Machine& m, char drive) { m.dos().boot(drive); }

// Drive A:.  Returns true when it showed a message and took its key (boot
// again), false when the fixed disk is to be tried (the diskette cannot be
// read, as an AT BIOS goes on after a drive error).
bool boot_diskette(Machine& m, BlockDevice& d) {
    uint8_t sector[512];
    if (int st = d.read(0, 1, sector)) {
        say(m, "\nThe diskette in drive A: cannot be read (status " + hex2(unsigned(st)) + ").\n");
        return false;
    }
    switch (classify_boot_sector(sector)) {
        case BootCode::KitSystem: start_dos(m, 'A');
        case BootCode::NoSystem: message_and_key(m, volume_message(sector)); return true;
        case BootCode::Empty:
            message_and_key(m, "\nThe diskette in drive A: has no boot sector.\n"
                               "Remove it, or insert a system diskette, and press any key to boot again.\n");
            return true;
        case BootCode::MasterBoot:
        case BootCode::Foreign: foreign_code(m, "the diskette in drive A:"); return true;
    }
    return true;
}

// The first fixed disk, as our master boot code starts it.  Returns after
// a message and its key.
void boot_fixed_disk(Machine& m) {
    DiskSystem& disks = m.disks();
    BlockDevice* hd = disks.fixed_disk_count() > 0 ? disks.fixed_disk(0) : nullptr;
    uint8_t mbr[512];
    const int st = hd ? hd->read(0, 1, mbr) : 0x80;
    const BootCode code = hd && st == 0 ? classify_boot_sector(mbr) : BootCode::Empty;
    if (code == BootCode::Empty) {
        std::string why = !hd  ? "there is no fixed disk."
                          : st ? "fixed disk 1 cannot be read\n(status " + hex2(unsigned(st)) +
                                     ": not physically formatted?)."
                               : "fixed disk 1 holds no master boot record\n(not partitioned).";
        say(m, "\nNo boot device: drive A: is empty, and " + why + "\n"
               "Insert a system diskette in drive A: and press F1 to boot again.\n");
        wait_for(m, key::F1);
        return;
    }
    if (code == BootCode::KitSystem) start_dos(m, 'C');  // a volume without a partition table
    if (code == BootCode::NoSystem) return message_and_key(m, volume_message(mbr));
    if (code == BootCode::Foreign) return foreign_code(m, "fixed disk 1");

    // Our master boot code: exactly one entry marked active (0x80), the
    // others 0; the active partition's first sector loaded and started.
    int active = -1;
    bool damaged = false;
    for (int i = 0; i < 4; ++i) {
        const uint8_t flag = mbr[0x1BE + 16 * i];
        if (flag == 0x80) {
            if (active >= 0) damaged = true;
            active = i;
        } else if (flag != 0) {
            damaged = true;
        }
    }
    const std::string key_text = master_boot_text(MBR_KEY);
    if (damaged || active < 0) return message_and_key(m, master_boot_text(damaged ? MBR_TABLE : MBR_ACTIVE) + key_text);
    const fdisk::Entry e = fdisk::read_table(mbr)[size_t(active)];
    uint8_t pbr[512];
    if (e.count == 0 || hd->read(e.first, 1, pbr) != 0) return message_and_key(m, master_boot_text(MBR_READ) + key_text);
    switch (classify_boot_sector(pbr)) {
        case BootCode::Empty: return message_and_key(m, master_boot_text(MBR_SYSTEM) + key_text);
        case BootCode::NoSystem: return message_and_key(m, volume_message(pbr));
        case BootCode::MasterBoot:
        case BootCode::Foreign: return foreign_code(m, "the active partition of fixed disk 1");
        case BootCode::KitSystem: break;
    }
    // DOS's letter for the partition: the primary DOS partitions of the
    // first disk come first, from C:.
    Drives& drives = m.dos().drives();
    drives.rescan();
    for (int d = 2; d < drives.count(); ++d) {
        const DosPartition* p = drives.partition(d);
        if (p && p->sector_count && drives.fixed_unit(d) == 0 && !p->logical && p->first_sector == e.first)
            start_dos(m, char('A' + d));
    }
    foreign_code(m, "fixed disk 1's active partition, not a DOS one");
}

}  // namespace

BootCode classify_boot_sector(const uint8_t s[512]) {
    if (s[510] != 0x55 || s[511] != 0xAA) return BootCode::Empty;
    if (std::memcmp(s, boot::master_boot, 440) == 0) return BootCode::MasterBoot;
    if (same_code(s, boot::kit_boot) || same_code(s, boot::kit_fixed_boot)) return BootCode::KitSystem;
    if (same_code(s, boot::plain_boot) || same_code(s, boot::plain_fixed_boot)) return BootCode::NoSystem;
    bool uniform = true;
    for (int i = 1; i < 510 && uniform; ++i) uniform = s[i] == s[0];
    return uniform ? BootCode::Empty : BootCode::Foreign;
}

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
