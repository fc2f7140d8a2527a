// Power-on state of the low memory: the interrupt vector table, the BIOS
// data area and the video option ROM signature.
#include "bios/bios.h"

#include <algorithm>

#include "pc/config.h"
#include "pc/hw/bda.h"
#include "pc/hw/cmos.h"
#include "pc/hw/rom.h"
#include "pc/machine.h"
#include "pc/memory.h"
#include "pc/rtc.h"

namespace pc {

using namespace hw;

namespace {
constexpr uint8_t VIDEO_ROM_BLOCKS = 0x40;  // 32 KB in 512-byte blocks
}

void init_low_memory(Machine& m) {
    const MachineConfig& c = m.config();
    Memory& mem = m.mem();

    // Serial and parallel port table, 0040:0000-000D.
    for (size_t i = 0; i < 4; ++i)
        mem.ww(BDA_SEG, uint16_t(BDA_COM_PORTS + 2 * i), i < c.serial.size() ? c.serial[i] : 0);
    for (size_t i = 0; i < 3; ++i)
        mem.ww(BDA_SEG, uint16_t(BDA_LPT_PORTS + 2 * i), i < c.parallel.size() ? c.parallel[i] : 0);

    // Equipment word (int 11h) as the power-on test builds it from CMOS
    // RAM and the ports it found.
    uint8_t eq = m.rtc().read(CMOS_EQUIPMENT_INFO);
    uint16_t word = uint16_t(eq & CMOS_EQUIP_DISKETTE);
    if (c.fpu) word |= CMOS_EQUIP_FPU;
    word |= uint16_t(eq & (CMOS_EQUIP_DISPLAY | CMOS_EQUIP_DRIVES));  // the same bits in the word
    word |= uint16_t((std::min<size_t>(c.serial.size(), 4) & 7) << 9);
    word |= uint16_t((std::min<size_t>(c.parallel.size(), 3) & 3) << 14);
    if ((eq & CMOS_EQUIP_DISPLAY) == CMOS_EQUIP_DISPLAY_OWN_BIOS) {
        // Adapters with their own BIOS report the mode they start in.
        word = uint16_t((word & ~CMOS_EQUIP_DISPLAY) |
                        (c.video_mode == 7 ? CMOS_EQUIP_DISPLAY_MONO : CMOS_EQUIP_DISPLAY_CGA80));
    }
    mem.ww(BDA_SEG, BDA_EQUIPMENT, word);
    mem.ww(BDA_SEG, BDA_MEMORY_KB, uint16_t(c.base_kb));

    // Video state before the adapter's own set-up.
    bool mono = c.video_mode == 7;
    mem.wb(BDA_SEG, BDA_VIDEO_MODE, c.video_mode);
    mem.ww(BDA_SEG, BDA_VIDEO_COLUMNS, 80);
    mem.ww(BDA_SEG, BDA_CURSOR_SHAPE, mono ? 0x0B0C : 0x0607);
    mem.ww(BDA_SEG, BDA_CRTC_PORT, mono ? CRTC_MONO_PORT : CRTC_COLOR_PORT);
    mem.wb(BDA_SEG, BDA_VIDEO_ROWS, 24);

    // The maker's firmware bytes (see the speed service).
    mem.wb(BDA_SEG, BDA_MAKER_SPEED, c.bda_72);
    mem.wb(BDA_SEG, BDA_MAKER_STATE, c.bda_b5);

    // Video option ROM: EGA and VGA adapters carry their own BIOS.
    if (c.video == VideoAdapter::Vga || c.video == VideoAdapter::Ega) {
        mem.wb(VIDEO_ROM_SEG, 0, OPTION_ROM_SIGNATURE_0);
        mem.wb(VIDEO_ROM_SEG, 1, OPTION_ROM_SIGNATURE_1);
        mem.wb(VIDEO_ROM_SEG, 2, VIDEO_ROM_BLOCKS);
    }
}

}  // namespace pc
