// The EXIT question of the parameter change menu.
#pragma once

namespace hwsetup {

// 1 "Save All Changes", 0 "Exit Without Saving Changes", 2 Esc (the change
// menu's bar on row exit_line is then removed).
int input_exit(int exit_line);

}  // namespace hwsetup
