// Identification of the BIOS release by the date at the top of its ROM.
#pragma once

namespace hwsetup {

// The release dates known, by revision number; a null entry ends the table.
extern const char* const rel_dates[8];

// Revision 0 to 6 of the BIOS in this machine, or 99 for an unknown date.
int rom_revision();

// Compares the first `length` bytes (at least 1): 0 when equal, else
// string1[i] - string2[i] (bytes taken as signed) where they first differ.
int FarMemCmp(const char* string1, const char* string2, int length);

}  // namespace hwsetup
