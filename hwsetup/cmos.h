// HWSETUP's CMOS image: the snapshot record, start-up validation, the
// checksum repair, the single write path and the save ending.
#pragma once
#include <cstdint>

namespace hwsetup {

// One byte per field, mirroring CMOS registers 0x00-0x33 one to one, then
// 0x40, 0x41, 0x7E and 0x7F.
struct cmos_record {
    signed char clk_sec;     // 0x00
    signed char alrm_sec;    // 0x01
    signed char clk_min;     // 0x02
    signed char alrm_min;    // 0x03
    signed char clk_hour;    // 0x04
    signed char alrm_hour;   // 0x05
    signed char week_day;    // 0x06
    signed char month_day;   // 0x07
    signed char month;       // 0x08
    signed char year;        // 0x09
    signed char stsreg_a;    // 0x0A
    signed char stsreg_b;    // 0x0B
    signed char stsreg_c;    // 0x0C
    signed char stsreg_d;    // 0x0D
    signed char diag_sts;    // 0x0E
    signed char shut_sts;    // 0x0F
    signed char dskt_typs;   // 0x10
    signed char reserved1;   // 0x11
    signed char disk_typs;   // 0x12
    signed char reserved2;   // 0x13
    signed char equipment;   // 0x14
    signed char mem_low;     // 0x15
    signed char mem_hi;      // 0x16
    signed char xmem_low;    // 0x17
    signed char xmem_hi;     // 0x18
    signed char disk_c;      // 0x19
    signed char disk_d;      // 0x1A
    signed char reserved3[19];  // 0x1B-0x2D
    signed char chksumh;     // 0x2E
    signed char chksuml;     // 0x2F
    signed char exmem_low;   // 0x30
    signed char exmem_hi;    // 0x31
    signed char century;     // 0x32
    signed char info_flgs;   // 0x33
    signed char extcmos;     // 0x40
    signed char extvideo;    // 0x41
    signed char extchksumh;  // 0x7E
    signed char extchksuml;  // 0x7F
};
static_assert(sizeof(cmos_record) == 56);

// Start-up validation: sets cmos_bad.
void check_cmos();
// Rewrites a wrong standard checksum (and on cpu386 systems a wrong
// extended checksum) through write_cmos.
void check_some();
// Every HWSETUP write to CMOS RAM: sets cmos_update, then writes.
void write_cmos(int cmos_reg, int value);
// Takes the snapshot into cmos (sets ptr_cmos).
void copy_cmos();
// Puts the snapshot back (clock through the BIOS, 0x10-0x2F, extended).
void restore_cmos();
// "The System Parameters have been set." and the restart.
[[noreturn]] void reboote();
// Packed BCD byte to 0..99.
int bcd_to_i(int bcd);

}  // namespace hwsetup
