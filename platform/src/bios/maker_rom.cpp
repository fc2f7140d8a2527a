#include "bios/bios.h"

#include "pc/config.h"
#include "pc/machine.h"
#include "pc/memory.h"

namespace pc {

namespace {
constexpr uint16_t ROM = 0xF000;
}

void install_maker_rom(Machine& m) {
    const MachineConfig& c = m.config();
    Memory& mem = m.mem();

    // Power-on entry: JMP FAR F000:E05B at F000:FFF0.
    const uint8_t reset_jump[] = {0xEA, 0x5B, 0xE0, 0x00, 0xF0};
    for (uint16_t i = 0; i < sizeof reset_jump; ++i) mem.wb(ROM, uint16_t(0xFFF0 + i), reset_jump[i]);
    // Release date "MM/DD/YY" at F000:FFF5.
    for (uint16_t i = 0; i < 8 && i < c.bios_date.size(); ++i)
        mem.wb(ROM, uint16_t(0xFFF5 + i), uint8_t(c.bios_date[i]));
    mem.wb(ROM, 0xFFFD, 0x00);
    mem.wb(ROM, 0xFFFE, 0xFC);  // model byte: AT class

    // Entry of the speed service: CALL NEAR FF78 (E8 15 00) ; RETF (CB).
    if (c.speed_entry) {
        mem.wb(ROM, 0xFF60, 0xE8);
        mem.ww(ROM, 0xFF61, 0x0015);
        mem.wb(ROM, 0xFF63, 0xCB);
    }
    // The word that tells the speed service is there.
    if (c.speed_service) mem.ww(ROM, 0xFF80, 0x0386);

    install_speed_service(m);
    install_system_services(m);
}

}  // namespace pc
