// The running clock of the parameter screens.
#pragma once

namespace hwsetup {

// Draws the real-time clock's time as hh:mm:ss at (row, column) in
// attribute 7 when it differs from the time last drawn, or always when
// `force` is non-zero.  The cursor is left where it was.
void clock(int force, int column, int row);

}  // namespace hwsetup
