// Boot code of our own, assembled from platform/boot/*.asm at build time.
#pragma once

namespace pc::boot {

// Master boot code for sector 0 of a fixed disk: bytes 0-445 (the partition
// table and the signature are FDISK's).
extern const unsigned char master_boot[];
extern const unsigned master_boot_size;

// Whole volume boot sectors (jump EB 3C 90, an empty BPB area from byte 3
// to 61, code from byte 62, signature 55 AA), one per message they print:
//   plain_boot        a diskette formatted without the system files
//   plain_fixed_boot  a fixed-disk partition formatted without them
//   kit_boot          the set-up kit's system diskettes
//   kit_fixed_boot    a fixed-disk partition with the kit's system files
extern const unsigned char plain_boot[];
extern const unsigned plain_boot_size;
extern const unsigned char plain_fixed_boot[];
extern const unsigned plain_fixed_boot_size;
extern const unsigned char kit_boot[];
extern const unsigned kit_boot_size;
extern const unsigned char kit_fixed_boot[];
extern const unsigned kit_fixed_boot_size;

// Where the code of our volume boot sectors starts (after the BPB).
constexpr unsigned CODE_START = 62;

}  // namespace pc::boot
