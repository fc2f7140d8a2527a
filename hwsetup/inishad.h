// ROM shadowing editors (systems with the extended CMOS).
#pragma once

namespace hwsetup {

void input_bios_ram();
void input_video_ram();

}  // namespace hwsetup
