// Math coprocessor and default CPU speed editors.
#pragma once

namespace hwsetup {

void input_287();
void input_cpu_speed();

}  // namespace hwsetup
