// Primary display editor, with the colour column mode list.
#pragma once

namespace hwsetup {

void input_disp();
void get_color_disp();

}  // namespace hwsetup
