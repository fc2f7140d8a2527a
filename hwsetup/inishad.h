// ROM shadowing editors (systems with the extended CMOS).
#pragma once

#include "setting.h"

namespace hwsetup {

// Their settings (rows 13 and 14 of the parameter screen).
extern const Setting bios_shadow;
extern const Setting video_shadow;

void input_bios_ram();
void input_video_ram();

}  // namespace hwsetup
