// Boot code of our own, assembled from platform/boot/*.asm at build time.
#pragma once

namespace pc::boot {

// Master boot code for sector 0 of a fixed disk: bytes 0-445 (the partition
// table and the signature are FDISK's).
extern const unsigned char master_boot[];
extern const unsigned master_boot_size;

// A whole volume boot sector (jump EB 3C 90, an empty BPB area from byte 3
// to 61, code from byte 62, signature 55 AA).  plain_boot: disks formatted
// without the system files; kit_boot: the set-up kit diskettes.
extern const unsigned char plain_boot[];
extern const unsigned plain_boot_size;
extern const unsigned char kit_boot[];
extern const unsigned kit_boot_size;

}  // namespace pc::boot
