// FDISK: the partitioner of the fixed disks.  It talks to the operator only
// through DOS console output and reads its answers from standard input, so
// that a keystroke file can drive it ("fdisk <a:\setup\fdsk1_sg.key").  It
// reaches the disks through the BIOS (int 13h): geometry (08h), sector 0
// (02h, 03h).  After it has written a table it restarts the machine.
#include <cstdlib>
#include <cstring>

#include "dos/shell/commands.h"
#include "pc/api.h"
#include "pc/dos.h"
#include "pc/events.h"
#include "pc/hw/kbc.h"
#include "pc/machine.h"

namespace pc::cmd {

namespace {

struct Disk {
    fdisk::Geometry g;
    fdisk::Table table{};
    uint8_t mbr[512] = {};
    bool readable = false;
    bool dirty = false;
};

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
}

bool store(Machine& m, int unit, Disk& d) {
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
    case 0x01: return "DOS, 12-bit FAT";
    case 0x04: return "DOS, 16-bit FAT";
    case 0x05: return "Extended";
    case 0x06: return "Large DOS";
    case 0x11: case 0x14: case 0x24: return "DOS (other)";
    default: return "Non-DOS";
    }
}

void show(Shell& sh, int unit, const Disk& d) {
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
        sh.printf("   %d     %c     %-16s %5u - %-5u %6u MB\r\n", i + 1, e.boot == 0x80 ? '*' : ' ',
                  type_text(e.sys), a, b, fdisk::mb_of(e.count));
    }
    if (!any) sh.print("  No partitions are defined.\r\n");
}

// Reads a partition number 1-4; -1 for Esc, an empty answer or the end.
int ask_number(Shell& sh, const char* question) {
    sh.print(question);
    std::string s;
    bool esc = false;
    if (!sh.read_line(s, 2, &esc) || esc || s.empty()) return -1;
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
            continue;
        }
        wrote = true;
    }
    if (!wrote) return 0;
    m.dos().drives().rescan();
    restart(sh);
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
    sh.printf("Size of the partition in MB (1-%u, ENTER for %u): ", free_mb, free_mb);
    std::string size;
    bool esc = false;
    if (!sh.read_line(size, 5, &esc) || esc) return false;
    uint32_t cyl = 0;
    if (!size.empty()) {
        char* end = nullptr;
        long mb = std::strtol(size.c_str(), &end, 10);
        if (*end != '\0' || mb <= 0) {
            sh.print("Not a size in MB.\r\n");
            return false;
        }
        cyl = fdisk::cylinders_for_mb(uint32_t(mb), d.g);
        if (cyl >= len) {
            if (uint32_t(mb) > free_mb)
                sh.printf("Only %u MB are free: the partition takes all of it.\r\n", free_mb);
            cyl = 0;
        }
    }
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
    if (n == 0 || !fdisk::set_active(d.table, n - 1)) {
        sh.print("There is no such partition.\r\n");
        return;
    }
    d.dirty = true;
    sh.printf("Partition %d is active.\r\n", n);
}

// Choice 3, after the operator has said yes.
void delete_partition(Shell& sh, Disk& d) {
    int n = ask_number(sh, "Delete which partition (1-4)? ");
    if (n < 0) return;
    if (n == 0 || !d.table[n - 1].used()) {
        sh.print("There is no such partition.\r\n");
        return;
    }
    sh.printf("All data in partition %d will be lost.", n);
    if (!ask_yes_no(sh, " Delete it (Y/N)? ")) return;
    fdisk::remove(d.table, n - 1);
    d.dirty = true;
    sh.printf("Partition %d deleted.\r\n", n);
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
        show(sh, cur, d);
        sh.print("\r\n  1  Create a primary DOS partition\r\n"
                 "  2  Make a partition active\r\n"
                 "  3  Delete a partition\r\n"
                 "  4  Show the partition table again\r\n"
                 "  5  Go to the next fixed disk\r\n"
                 "\r\nYour choice (1-5, Esc to end): ");
        std::string choice;
        bool esc = false;
        if (!sh.read_line(choice, 2, &esc)) {
            sh.print("\r\nEnd of input: no partition table was written.\r\n");
            return 1;
        }
        if (esc) return leave(sh, disks, count);
        if (choice.size() != 1 || choice[0] < '1' || choice[0] > '5') {
            sh.print("Please choose 1 to 5.\r\n");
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
            delete_partition(sh, d);
        }
    }
}

}  // namespace pc::cmd
