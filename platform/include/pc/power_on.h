// Power-on: the BIOS's self test of the configuration stored in CMOS and its
// bootstrap loader.
//
// The self test counts the memory, compares what CMOS says with the hardware
// found and records the result in the diagnostic status register
// (hw::CMOS_DIAG_STATUS, its bits hw::CMOS_DIAG_*), as AT BIOSes do; a problem is shown on the power-on screen and
// the BIOS waits for F1 before it goes on.  The bootstrap then reads the boot
// sector of drive A: when a diskette is in it, else that of the first fixed
// disk, and does what the boot code there would: the set-up kit's system
// boot sector starts our DOS from that drive (DosSystem::boot); our boot
// sector of a disk without the system, and our master boot code without an
// active partition, show their message, wait for a key and boot again; boot
// code of any other system is named as such and never run.
//
// Both run on a machine with its console attached and bound to the thread.
// Neither returns: they leave through the machine's events (MachineReset,
// PowerOff, ScriptEnd).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace pc {

class Machine;

// What the self test found.
struct PostReport {
    uint8_t status = 0;             // its hw::CMOS_DIAG_* bits 6-2 (bit 7 is not the test's)
    bool extended_bad = false;      // boards 1 and 7: the extended checksum is wrong
    int base_kb = 0, ext_kb = 0;    // memory found
    int cmos_base_kb = 0, cmos_ext_kb = 0;  // memory CMOS names
    std::vector<std::string> problems;      // one line each, for the screen
};

// The configuration check alone: reads CMOS (and cmos.bin for the clock
// bytes as the battery kept them) and the hardware; changes nothing.
PostReport check_configuration(Machine& m);

// The self test: the power-on screen, the diagnostic status (and on boards
// 1 and 7 the error bit hw::CMOS_EXT_CONFIG_BAD) written when they change, and on a
// problem the message and the wait for F1.
void power_on_self_test(Machine& m);

// What a boot sector holds, as the bootstrap tells it apart.
enum class BootCode {
    KitSystem,    // the set-up kit's system boot sector (either edition)
    NoSystem,     // our boot sector of a disk formatted without the system
    MasterBoot,   // our master boot code (FDISK's sector 0)
    Foreign,      // boot code of another system
    Empty,        // no boot signature (55 AA) or nothing but one value
};
BootCode classify_boot_sector(const uint8_t sector[512]);

// The bootstrap loader (int 19h): boots from A: or the first fixed disk.
[[noreturn]] void bootstrap(Machine& m);

// Self test, then bootstrap: what the machine does when it is switched on
// or reset.
[[noreturn]] void power_on(Machine& m);

}  // namespace pc
