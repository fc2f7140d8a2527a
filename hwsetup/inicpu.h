// Math coprocessor and default CPU speed editors.
#pragma once

#include "setting.h"

namespace hwsetup {

// Their settings (rows 10 and 12 of the parameter screen).
extern const Setting math_coprocessor;
extern const Setting default_cpu_speed;

void input_287();
void input_cpu_speed();

}  // namespace hwsetup
