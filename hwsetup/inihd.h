// Hard disk type editors: a scrolling list of the drives the maker ships,
// and "Other" for a typed type number.
#pragma once
#include <cstdint>

namespace hwsetup {

// A selectable list of entries of `disks` (show.h).
struct PCdiskEntry {
    int16_t maxEntry;       // index of the last entry
    int16_t diskArray[10];  // entries of `disks`, in list order
};
extern const PCdiskEntry allDisks;

void input_hdc();
void input_hdd();
// A type number 1-47 typed by the operator, or 0 for an empty line or Esc.
int get_hd_type();
// The type number at the start of cp (at most two digits), or -1.  The
// digits read are turned into their values in place.
int process_hd_type(char* cp);

}  // namespace hwsetup
