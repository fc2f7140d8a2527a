// The bar menus of HWSETUP's screens (utils/menu.h) in the run's colours.
#pragma once
#include "menu.h"

namespace hwsetup {

// A bar menu over items first..last, item n's bar `width` cells from `col`
// of row `row` + n, in the run's normal and highlight attributes, keys
// read through get_key (the running clock); the bar starts on `item`.
utils::BarMenu setup_menu(int row, int col, int width, int first, int last, int item);

}  // namespace hwsetup
