// Whether the processor runs at its high or its low speed, asked of the
// maker's firmware in one of three ways depending on the board and the BIOS
// release.
#pragma once

namespace hwsetup {

// 0 high speed, 1 low speed, -1 the method cannot tell.
int get_rate();
// BIOS data area bit 0040:0072 bit 3 (releases before 12/08/87).
int getrate1();
// BIOS data area bit 0040:00B5 bit 2, when the speed entry bytes are in ROM.
int getrate2();
// The BIOS speed service at F000:FF78, when the ROM announces it.
int getrate3();

}  // namespace hwsetup
