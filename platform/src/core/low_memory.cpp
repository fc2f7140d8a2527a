// Power-on state of the low memory: the interrupt vector table, the BIOS
// data area and the video option ROM signature.
#include "core/services.h"

#include <algorithm>

#include "pc/config.h"
#include "pc/machine.h"
#include "pc/memory.h"
#include "pc/rtc.h"

namespace pc {

namespace {
constexpr uint16_t BDA = 0x40;
}

void init_low_memory(Machine& m) {
    const MachineConfig& c = m.config();
    Memory& mem = m.mem();

    // Serial and parallel port table, 0040:0000-000D.
    for (size_t i = 0; i < 4; ++i) mem.ww(BDA, uint16_t(2 * i), i < c.serial.size() ? c.serial[i] : 0);
    for (size_t i = 0; i < 3; ++i) mem.ww(BDA, uint16_t(8 + 2 * i), i < c.parallel.size() ? c.parallel[i] : 0);

    // Equipment word (int 11h) as the power-on test builds it from CMOS
    // RAM and the ports it found.
    uint8_t eq = m.rtc().read(0x14);
    uint16_t word = uint16_t(eq & 0x01);
    if (c.fpu) word |= 0x02;
    word |= uint16_t(eq & 0xF0);  // display bits and diskette count
    word |= uint16_t((std::min<size_t>(c.serial.size(), 4) & 7) << 9);
    word |= uint16_t((std::min<size_t>(c.parallel.size(), 3) & 3) << 14);
    uint8_t display = (eq >> 4) & 3;
    if (display == 0) {
        // Adapters with their own BIOS report the mode they start in.
        word = uint16_t((word & ~0x30) | (c.video_mode == 7 ? 0x30 : 0x20));
    }
    mem.ww(BDA, 0x10, word);
    mem.ww(BDA, 0x13, uint16_t(c.base_kb));

    // Video state before the adapter's own set-up.
    bool mono = c.video_mode == 7;
    mem.wb(BDA, 0x49, c.video_mode);
    mem.ww(BDA, 0x4A, 80);
    mem.ww(BDA, 0x60, mono ? 0x0B0C : 0x0607);
    mem.ww(BDA, 0x63, mono ? 0x03B4 : 0x03D4);
    mem.wb(BDA, 0x84, 24);

    // The maker's firmware bytes (see the speed service).
    mem.wb(BDA, 0x72, c.bda_72);
    mem.wb(BDA, 0xB5, c.bda_b5);

    // Video option ROM: EGA and VGA adapters carry their own BIOS.
    if (c.video == VideoAdapter::Vga || c.video == VideoAdapter::Ega) {
        mem.wb(0xC000, 0, 0x55);
        mem.wb(0xC000, 1, 0xAA);
        mem.wb(0xC000, 2, 0x40);  // 32 KB
    }
}

}  // namespace pc
