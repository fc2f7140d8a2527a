// Diskette drive type editors and the equipment byte's diskette bits.
#pragma once

namespace hwsetup {

void input_fda();
void input_fdb();
// Sets the diskette bits of the equipment byte (register 0x14) from the
// diskette types in register 0x10.
void set_drives();
// The equipment byte rule for a register 0x10 value: bit 0 and bits 7-6
// from the two diskette types, bits 1-5 of register 0x14 kept; written.
void set_equipment(int diskettes);

}  // namespace hwsetup
