// Primary display editor, with the colour column mode list.
#pragma once

#include "setting.h"

namespace hwsetup {

// Its setting (row 11 of the parameter screen).
extern const Setting primary_display;

void input_disp();
void get_color_disp();

}  // namespace hwsetup
