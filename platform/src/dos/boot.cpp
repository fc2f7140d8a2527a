// Our boot code as the machine runs it: the bootstrap loader (int 19h)
// hands it the boot sector it read (Machine::run_boot_sector), as a BIOS
// jumps to 0000:7C00.  The set-up kit's system boot sector starts our DOS
// from its drive; our boot sector of a disk without the system prints its
// message and waits for a key; our master boot code starts the active
// partition's boot sector the same way.  Code that is not ours is handed
// back to the BIOS, which refuses it.  Output and keys go through the BIOS.
#include "pc/dos.h"

#include <cstring>
#include <string>
#include <vector>

#include "bios/bios.h"
#include "dos/shell/boot_code.h"
#include "pc/block.h"
#include "pc/disks.h"
#include "pc/drives.h"
#include "pc/hw/mbr.h"
#include "pc/machine.h"
#include "pc/shell.h"

namespace pc {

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
enum MbrText { TEXT_BAD_TABLE, TEXT_NO_ACTIVE, TEXT_READ_FAILED, TEXT_NO_SYSTEM, TEXT_KEY, MBR_TEXTS };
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

// A boot message, then the key the boot code waits for before it asks the
// BIOS to boot again (int 19h).
void message_and_key(Machine& m, const std::string& text) {
    bios_print(m, text);
    bios_read_key(m);
}

[[noreturn]] void start_dos(Machine& m, char drive) { m.dos().boot(drive); }

// Our master boot code in sector 0 of fixed disk 1.
void run_master_boot(Machine& m, const uint8_t mbr[512]) {
    BlockDevice* hd = m.disks().fixed_disk(0);
    // Our master boot code: exactly one entry marked active (0x80), the
    // others 0; the active partition's first sector loaded and started.
    const fdisk::Table table = fdisk::read_table(mbr);
    int active = -1;
    bool damaged = false;
    for (int i = 0; i < hw::MBR_ENTRIES; ++i) {
        const uint8_t flag = table[size_t(i)].boot;
        if (flag == hw::MBR_ACTIVE) {
            if (active >= 0) damaged = true;
            active = i;
        } else if (flag != 0) {
            damaged = true;
        }
    }
    const std::string key_text = master_boot_text(TEXT_KEY);
    if (damaged || active < 0) return message_and_key(m, master_boot_text(damaged ? TEXT_BAD_TABLE : TEXT_NO_ACTIVE) + key_text);
    const fdisk::Entry e = table[size_t(active)];
    uint8_t pbr[512];
    if (e.count == 0 || hd->read(e.first, 1, pbr) != 0) return message_and_key(m, master_boot_text(TEXT_READ_FAILED) + key_text);
    switch (classify_boot_sector(pbr)) {
        case BootCode::Empty: return message_and_key(m, master_boot_text(TEXT_NO_SYSTEM) + key_text);
        case BootCode::NoSystem: return message_and_key(m, volume_message(pbr));
        case BootCode::MasterBoot:
        case BootCode::Foreign: return refuse_foreign_code(m, "the active partition of fixed disk 1");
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
    refuse_foreign_code(m, "fixed disk 1's active partition, not a DOS one");
}


}  // namespace

BootCode classify_boot_sector(const uint8_t s[512]) {
    if (!has_boot_sector(s)) return BootCode::Empty;
    if (std::memcmp(s, boot::master_boot, 440) == 0) return BootCode::MasterBoot;
    if (same_code(s, boot::kit_boot) || same_code(s, boot::kit_fixed_boot)) return BootCode::KitSystem;
    if (same_code(s, boot::plain_boot) || same_code(s, boot::plain_fixed_boot)) return BootCode::NoSystem;
    return BootCode::Foreign;
}

bool run_boot_sector(Machine& m, uint8_t bios_drive, const uint8_t sector[512]) {
    const bool fixed = bios_drive >= 0x80;
    switch (classify_boot_sector(sector)) {
        case BootCode::KitSystem: start_dos(m, fixed ? 'C' : 'A');  // on a fixed disk: a volume without a partition table
        case BootCode::NoSystem: message_and_key(m, volume_message(sector)); return true;
        case BootCode::MasterBoot:
            if (!fixed) return false;
            run_master_boot(m, sector);
            return true;
        case BootCode::Empty:
        case BootCode::Foreign: return false;
    }
    return false;
}

}  // namespace pc
