// FDISK: the partitioner of the fixed disks.  It talks to the operator only
// through DOS console output and reads its answers from standard input, so
// that a keystroke file can drive it ("fdisk <a:\setup\fdsk1_sg.key").  It
// reaches the disks through the BIOS (int 13h): geometry (08h), sector 0
// and the extended boot records of an extended partition (02h, 03h).
// After it has written a table it restarts the machine.
//
// Choices 1 to 5 and their questions are those the set-up kit's keystroke
// files answer; 6 and 7 make the extended DOS partition and its logical
// drives, 3 also deletes those.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dos/shell/commands.h"
#include "pc/api.h"
#include "pc/dos.h"
#include "pc/events.h"
#include "pc/hw/kbc.h"
#include "pc/hw/mbr.h"
#include "pc/machine.h"

namespace pc::cmd {

namespace {

struct Disk {
    fdisk::Geometry g;
    fdisk::Table table{};
    fdisk::Chain chain;  // the logical drives of the extended partition
    uint8_t mbr[512] = {};
    bool readable = false;
    bool dirty = false;
    const fdisk::Entry* extended() const {
        int e = fdisk::extended_entry(table);
        return e < 0 ? nullptr : &table[size_t(e)];
    }
};

// One sector of a disk through the BIOS (int 13h 02h / 03h), by its
// whole-disk number; false when it cannot be addressed or the BIOS fails.
bool transfer(Machine& m, int unit, const fdisk::Geometry& g, uint32_t lba, uint8_t* buf, bool write) {
    const uint32_t spc = g.cylinder_sectors();
    if (spc == 0 || lba / spc > 1023) return false;
    const uint32_t cyl = lba / spc, head = lba % spc / g.sectors, sec = lba % g.sectors + 1;
    Regs r;
    r.ax = write ? 0x0301 : 0x0201;
    r.cx = uint16_t((cyl & 0xFF) << 8 | ((cyl >> 2) & 0xC0) | sec);
    r.dx = uint16_t(head << 8 | (0x80 + unit));
    r.ptr = buf;
    m.interrupt(0x13, r);
    m.note_activity();
    return !r.carry();
}

// Function 08h, asked of the first fixed disk (DL = 80h), returns the number of fixed disks in DL.
// Carry set counts as no disks.
int bios_disk_count(Machine& m) {
    Regs r;
    r.ax = 0x0800;
    r.dx = 0x0080;
    m.interrupt(0x13, r);
    return r.carry() ? 0 : r.dl();
}

void load(Machine& m, int unit, Disk& d) {
    Regs r;
    r.ax = 0x0800;
    r.dx = uint16_t(0x80 + unit);
    m.interrupt(0x13, r);
    if (r.carry()) return;
    d.g.cylinders = ((uint32_t(r.cl()) & 0xC0) << 2 | r.ch()) + 1;
    d.g.heads = uint32_t(r.dh()) + 1;
    d.g.sectors = r.cl() & 0x3F;
    Regs rd;
    rd.ax = 0x0201;
    rd.cx = 0x0001;
    rd.dx = uint16_t(0x80 + unit);
    rd.ptr = d.mbr;
    m.interrupt(0x13, rd);
    m.note_activity();
    if (rd.carry() || d.g.sectors == 0) return;
    d.readable = true;
    d.table = fdisk::read_table(d.mbr);
    if (const fdisk::Entry* ext = d.extended())
        d.chain = fdisk::read_chain(*ext, [&](uint32_t lba, uint8_t out[512]) {
            return transfer(m, unit, d.g, lba, out, false);
        });
}

// The extended boot records first (nothing points at them yet, or they
// hold what the table will point at), then sector 0.
bool store(Machine& m, int unit, Disk& d) {
    if (const fdisk::Entry* ext = d.extended())
        for (auto& [lba, sector] : fdisk::build_chain(d.chain, *ext, d.g))
            if (!transfer(m, unit, d.g, lba, sector.data(), true)) return false;
    uint8_t out[512];
    fdisk::build_mbr(d.table, d.g, out);
    Regs r;
    r.ax = 0x0301;
    r.cx = 0x0001;
    r.dx = uint16_t(0x80 + unit);
    r.ptr = out;
    m.interrupt(0x13, r);
    m.note_activity();
    return !r.carry();
}

const char* type_text(uint8_t sys) {
    switch (sys) {
    case hw::MBR_SYS_FAT12: return "DOS, 12-bit FAT";
    case hw::MBR_SYS_FAT16: return "DOS, 16-bit FAT";
    case hw::MBR_SYS_EXTENDED: return "Extended";
    case hw::MBR_SYS_LARGE: return "Large DOS";
    default: return hw::mbr_is_dos(sys) ? "DOS (other)" : "Non-DOS";
    }
}

// The letter of each extended boot record of disk `unit`, as DOS gives
// them: after the primary DOS partitions of both disks, disk 1's records
// before disk 2's; every record takes one (the first even without a drive
// of its own).
std::vector<char> logical_letters(const Disk* disks, int count, int unit) {
    int letter = 'C';
    for (int u = 0; u < count; ++u)
        for (const fdisk::Entry& e : disks[u].table) letter += e.used() && hw::mbr_is_dos(e.sys);
    std::vector<char> out;
    for (int u = 0; u <= unit && u < count; ++u) {
        const fdisk::Entry* ext = disks[u].extended();
        if (!ext) continue;
        for (auto& record : fdisk::build_chain(disks[u].chain, *ext, disks[u].g)) {
            (void)record;
            if (u == unit) out.push_back(letter <= 'Z' ? char(letter) : '?');
            ++letter;
        }
    }
    return out;
}

// The letter of each logical drive of the chain (in chain order).
std::vector<char> drive_letters(const Disk* disks, int count, int unit) {
    std::vector<char> records = logical_letters(disks, count, unit);
    const Disk& d = disks[unit];
    // With no drive of its own, the first record's letter goes unused.
    if (!records.empty() && (d.chain.empty() || d.chain.front().area != d.extended()->first))
        records.erase(records.begin());
    return records;
}

void show(Shell& sh, int unit, const Disk* disks, int count) {
    const Disk& d = disks[unit];
    sh.printf("\r\nFixed disk %d: %u cylinders, %u heads, %u sectors per track (%u MB)\r\n",
              unit + 1, d.g.cylinders, d.g.heads, d.g.sectors, fdisk::mb_of(d.g.total()));
    if (!d.readable) {
        sh.print("  The first sector of this disk cannot be read.\r\n");
        return;
    }
    bool any = false;
    for (int i = 0; i < 4; ++i) {
        const fdisk::Entry& e = d.table[i];
        if (!e.used()) continue;
        if (!any) sh.print("\r\n  No.  Active  Type              Cylinders        Size\r\n");
        any = true;
        auto [a, b] = fdisk::cylinder_span(e, d.g);
        sh.printf("   %d     %c     %-16s %5u - %-5u %6u MB\r\n", i + 1, e.boot == hw::MBR_ACTIVE ? '*' : ' ',
                  type_text(e.sys), a, b, fdisk::mb_of(e.count));
    }
    if (!any) sh.print("  No partitions are defined.\r\n");
    if (!d.extended()) return;
    if (d.chain.empty()) {
        sh.print("\r\n  No logical DOS drives are defined in the extended DOS partition.\r\n");
        return;
    }
    sh.print("\r\n  Logical DOS drives in the extended DOS partition:\r\n"
             "  Drive  Type              Cylinders        Size\r\n");
    const std::vector<char> letters = drive_letters(disks, count, unit);
    for (size_t i = 0; i < d.chain.size(); ++i) {
        const fdisk::Logical& l = d.chain[i];
        const fdisk::Entry area{0, l.sys, l.area, l.end() - l.area};
        auto [a, b] = fdisk::cylinder_span(area, d.g);
        sh.printf("   %c:    %-16s %5u - %-5u %6u MB\r\n", i < letters.size() ? letters[i] : '?', type_text(l.sys),
                  a, b, fdisk::mb_of(l.count));
    }
}

// Reads a partition number 1-4; -1 for Esc, an empty answer or the end.
int ask_number(Shell& sh, const char* question) {
    sh.print(question);
    std::string s;
    bool esc = false;
    if (!sh.read_line(s, 2, &esc) || esc || s.empty()) return -1;
    // An answer that is no slot number gives 0, which callers report as a missing partition; -1
    // makes them return silently.
    if (s.size() != 1 || s[0] < '1' || s[0] > '4') return 0;
    return s[0] - '1' + 1;
}

[[noreturn]] void restart(Shell& sh) {
    sh.print("\r\nThe new partition table is written.\r\nThe system restarts now...\r\n");
    pc::outp(hw::KBC_COMMAND_PORT, hw::KBC_CMD_RESET);  // pulse the reset line through the keyboard controller
    throw MachineReset();   // a controller that ignores the pulse: restart all the same
}

// Writes every table that changed; after a write the machine restarts
// (no return).  Returns 0 when nothing was written.
int leave(Shell& sh, Disk* disks, int count) {
    Machine& m = sh.machine();
    bool wrote = false;
    for (int u = 0; u < count; ++u) {
        if (!disks[u].dirty) continue;
        if (!store(m, u, disks[u])) {
            sh.printf("\r\nError writing fixed disk %d; its table is unchanged.\r\n", u + 1);
            // A disk that fails does not keep the other one from being written.
            continue;
        }
        wrote = true;
    }
    if (!wrote) return 0;
    // This must come before restart, which does not return.
    m.dos().drives().rescan();
    restart(sh);
}

// The size of a new partition or drive: a number of MB (1 MB = 1,048,576
// bytes) out of `free_mb`, Enter for all of it.  `cylinders` gets the
// cylinders for it, 0 for all of the `len` free ones.  False for Esc, the
// end of the input or an answer that is not a size (after the message).
bool ask_size(Shell& sh, const char* what, uint32_t free_mb, uint32_t len, const fdisk::Geometry& g,
              uint32_t& cylinders) {
    sh.printf("Size of the %s in MB (1-%u, ENTER for %u): ", what, free_mb, free_mb);
    std::string size;
    bool esc = false;
    if (!sh.read_line(size, 5, &esc) || esc) return false;
    cylinders = 0;
    if (size.empty()) return true;
    char* end = nullptr;
    long mb = std::strtol(size.c_str(), &end, 10);
    if (*end != '\0' || mb <= 0) {
        sh.print("Not a size in MB.\r\n");
        return false;
    }
    cylinders = fdisk::cylinders_for_mb(uint32_t(mb), g);
    if (cylinders >= len) {
        if (uint32_t(mb) > free_mb) sh.printf("Only %u MB are free: the %s takes all of it.\r\n", free_mb, what);
        cylinders = 0;
    }
    return true;
}

// Choice 1: a primary DOS partition, the whole disk (active, and FDISK
// ends) or a size in MB out of the largest free space.  True when FDISK
// is to end.
bool create_partition(Shell& sh, Disk& d) {
    std::string error;
    fdisk::Table trial = d.table;
    if (fdisk::create_primary(trial, d.g, 0, error) < 0) {  // refused before asking
        sh.print(error + "\r\n");
        return false;
    }
    if (ask_yes_no(sh, "\r\nUse the whole disk for DOS and make it active (Y/N)? ")) {
        fdisk::Table t = d.table;
        int i = fdisk::create_primary(t, d.g, 0, error);
        if (i < 0) {
            sh.print(error + "\r\n");
            return false;
        }
        fdisk::set_active(t, i);
        d.table = t;
        d.dirty = true;
        return true;
    }
    auto [start, len] = fdisk::largest_free(d.table, d.g);
    uint64_t free_sectors = uint64_t(len) * d.g.cylinder_sectors();
    if (start == 0 && free_sectors) free_sectors -= d.g.sectors;
    uint32_t free_mb = fdisk::mb_of(free_sectors);
    if (len == 0) {
        sh.print("There is no free space left on this disk.\r\n");
        return false;
    }
    uint32_t cyl = 0;
    if (!ask_size(sh, "partition", free_mb, len, d.g, cyl)) return false;
    int i = fdisk::create_primary(d.table, d.g, cyl, error);
    if (i < 0) {
        sh.print(error + "\r\n");
        return false;
    }
    d.dirty = true;
    sh.printf("Partition %d created: %u MB.\r\n", i + 1, fdisk::mb_of(d.table[i].count));
    return false;
}

// Choice 2.
void make_active(Shell& sh, Disk& d) {
    int n = ask_number(sh, "Make which partition active (1-4)? ");
    if (n < 0) return;
    if (n > 0 && d.table[size_t(n - 1)].used() && d.table[size_t(n - 1)].sys == hw::MBR_SYS_EXTENDED) {
        sh.print("The extended DOS partition cannot be made active.\r\n");
        return;
    }
    if (n == 0 || !fdisk::set_active(d.table, n - 1)) {
        sh.print("There is no such partition.\r\n");
        return;
    }
    d.dirty = true;
    sh.printf("Partition %d is active.\r\n", n);
}

// Choice 3 on the extended partition that holds logical drives: one of
// them, by its letter.
void delete_logical(Shell& sh, Disk* disks, int count, int unit) {
    Disk& d = disks[unit];
    const std::vector<char> letters = drive_letters(disks, count, unit);
    sh.printf("The extended DOS partition holds logical drives %c: to %c:.\r\n", letters.front(), letters.back());
    sh.printf("Delete which logical drive (%c-%c)? ", letters.front(), letters.back());
    std::string s;
    bool esc = false;
    if (!sh.read_line(s, 2, &esc) || esc || s.empty()) return;
    const char want = char(std::toupper(static_cast<unsigned char>(s[0])));
    auto at = std::find(letters.begin(), letters.end(), want);
    if ((s.size() == 2 && s[1] != ':') || at == letters.end()) {
        sh.print("There is no such logical drive.\r\n");
        return;
    }
    sh.printf("All data in logical drive %c: will be lost.", want);
    if (!ask_yes_no(sh, " Delete it (Y/N)? ")) return;
    d.chain.erase(d.chain.begin() + (at - letters.begin()));
    d.dirty = true;
    sh.printf("Logical drive %c: deleted.\r\n", want);
}

// Choice 3: a partition, or a logical drive of the extended partition;
// the extended partition once it holds none, a primary DOS partition once
// the disk has no extended one.
void delete_partition(Shell& sh, Disk* disks, int count, int unit) {
    Disk& d = disks[unit];
    int n = ask_number(sh, "Delete which partition (1-4)? ");
    if (n < 0) return;
    if (n == 0 || !d.table[n - 1].used()) {
        sh.print("There is no such partition.\r\n");
        return;
    }
    const uint8_t sys = d.table[size_t(n - 1)].sys;
    if (sys == hw::MBR_SYS_EXTENDED && !d.chain.empty()) return delete_logical(sh, disks, count, unit);
    if (hw::mbr_is_dos(sys) && d.extended()) {
        sh.print("Delete the extended DOS partition first.\r\n");
        return;
    }
    sh.printf("All data in partition %d will be lost.", n);
    if (!ask_yes_no(sh, " Delete it (Y/N)? ")) return;
    fdisk::remove(d.table, n - 1);
    if (sys == hw::MBR_SYS_EXTENDED) d.chain.clear();
    d.dirty = true;
    sh.printf("Partition %d deleted.\r\n", n);
}

// Choice 6: the extended DOS partition, a size in MB out of the largest
// free space.
void create_extended(Shell& sh, Disk& d, int unit) {
    std::string error;
    fdisk::Table trial = d.table;
    if (fdisk::create_extended(trial, d.g, 0, unit == 0, error) < 0) {  // refused before asking
        sh.print(error + "\r\n");
        return;
    }
    auto [start, len] = fdisk::largest_free(d.table, d.g);
    uint64_t free_sectors = uint64_t(len) * d.g.cylinder_sectors();
    if (start == 0) free_sectors -= d.g.sectors;
    uint32_t cyl = 0;
    if (!ask_size(sh, "extended DOS partition", fdisk::mb_of(free_sectors), len, d.g, cyl)) return;
    int i = fdisk::create_extended(d.table, d.g, cyl, unit == 0, error);
    if (i < 0) {
        sh.print(error + "\r\n");
        return;
    }
    d.chain.clear();
    d.dirty = true;
    sh.printf("Extended DOS partition created: %u MB.\r\n", fdisk::mb_of(d.table[size_t(i)].count));
}

// Choice 7: a logical DOS drive in the extended partition, a size in MB out
// of its largest free space.
void create_logical(Shell& sh, Disk* disks, int count, int unit) {
    Disk& d = disks[unit];
    const fdisk::Entry* ext = d.extended();
    if (!ext) {
        sh.print("There is no extended DOS partition on this disk.\r\n");
        return;
    }
    auto [start, len] = fdisk::largest_free(d.chain, *ext, d.g);
    const uint32_t spc = d.g.cylinder_sectors();
    const uint32_t area = std::max(start * spc, ext->first), end = std::min((start + len) * spc, ext->first + ext->count);
    if (len == 0 || end <= area + d.g.sectors) {
        sh.print("The extended DOS partition has no free space left.\r\n");
        return;
    }
    // Every record takes a letter (C: to Z:): a drive outside the first
    // record needs one more.
    int letters_used = 0;
    for (int u = 0; u < count; ++u) {
        for (const fdisk::Entry& e : disks[u].table) letters_used += e.used() && hw::mbr_is_dos(e.sys);
        if (const fdisk::Entry* x = disks[u].extended())
            letters_used += int(fdisk::build_chain(disks[u].chain, *x, disks[u].g).size());
    }
    const bool into_first_record = (d.chain.empty() || d.chain.front().area != ext->first) && area == ext->first;
    if (!into_first_record && letters_used >= 24) {
        sh.print("No drive letter is left for another logical drive.\r\n");
        return;
    }
    uint32_t cyl = 0;
    if (!ask_size(sh, "logical drive", fdisk::mb_of(end - area - d.g.sectors), len, d.g, cyl)) return;
    std::string error;
    int i = fdisk::create_logical(d.chain, *ext, d.g, cyl, error);
    if (i < 0) {
        sh.print(error + "\r\n");
        return;
    }
    d.dirty = true;
    const std::vector<char> letters = drive_letters(disks, count, unit);
    sh.printf("Logical drive %c: created: %u MB.\r\n", size_t(i) < letters.size() ? letters[size_t(i)] : '?',
              fdisk::mb_of(d.chain[size_t(i)].count));
}

}  // namespace

int fdisk(Shell& sh, const CommandLine&, const Arguments&) {
    Machine& m = sh.machine();
    int count = bios_disk_count(m);
    if (count <= 0) {
        sh.print("\r\nNo fixed disks present.\r\n");
        return 1;
    }
    if (count > 2) count = 2;
    Disk disks[2];
    for (int u = 0; u < count; ++u) load(m, u, disks[u]);
    int cur = 0;

    sh.print("\r\n        QEV PC Fixed Disk Partitioning\r\n");
    for (;;) {
        Disk& d = disks[cur];
        show(sh, cur, disks, count);
        sh.print("\r\n  1  Create a primary DOS partition\r\n"
                 "  2  Make a partition active\r\n"
                 "  3  Delete a partition\r\n"
                 "  4  Show the partition table again\r\n"
                 "  5  Go to the next fixed disk\r\n"
                 "  6  Create an extended DOS partition\r\n"
                 "  7  Create logical DOS drive(s)\r\n"
                 "\r\nYour choice (1-7, Esc to end): ");
        std::string choice;
        bool esc = false;
        if (!sh.read_line(choice, 2, &esc)) {
            sh.print("\r\nEnd of input: no partition table was written.\r\n");
            return 1;
        }
        if (esc) return leave(sh, disks, count);
        if (choice.size() != 1 || choice[0] < '1' || choice[0] > '7') {
            sh.print("Please choose 1 to 7.\r\n");
            continue;
        }
        char c = choice[0];
        if (c == '5') {
            if (count < 2)
                sh.print("There is only one fixed disk.\r\n");
            else
                cur = (cur + 1) % count;
            continue;
        }
        if (c == '4') continue;
        if (!d.readable) {
            sh.print("This disk cannot be partitioned: its first sector does not read.\r\n");
            continue;
        }
        if (c == '1') {
            if (create_partition(sh, d)) return leave(sh, disks, count);
        } else if (c == '2') {
            make_active(sh, d);
        } else if (c == '3') {
            delete_partition(sh, disks, count, cur);
        } else if (c == '6') {
            create_extended(sh, d, cur);
        } else if (c == '7') {
            create_logical(sh, disks, count, cur);
        }
    }
}

}  // namespace pc::cmd
