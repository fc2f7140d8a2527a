// Power-on: the BIOS's self test of the configuration stored in CMOS and its
// bootstrap loader.
//
// The self test counts the memory, compares what CMOS says with the hardware
// found and records the result in the diagnostic status register
// (hw::CMOS_DIAG_STATUS, its bits hw::CMOS_DIAG_*), as AT BIOSes do; a
// problem is shown on the power-on screen and the BIOS waits for F1 before
// it goes on.  The bootstrap then reads the boot
// sector of drive A: when a diskette is in it, else that of the first fixed
// disk, and hands a sector with a boot signature to the code the machine
// runs for it (Machine::run_boot_sector: our DOS layer's boot code, see
// pc/dos.h), as a BIOS jumps to 0000:7C00; boot code of any other system
// is named as such and never run.  After a message and its key it boots
// again.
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
// 1 and 7 the error bit hw::CMOS_EXT_CONFIG_BAD) written when they change,
// and on a problem the message and the wait for F1.
void power_on_self_test(Machine& m);

// The bootstrap loader (int 19h): boots from A: or the first fixed disk.
[[noreturn]] void bootstrap(Machine& m);

// Self test, then bootstrap: what the machine does when it is switched on
// or reset.
[[noreturn]] void power_on(Machine& m);

}  // namespace pc
