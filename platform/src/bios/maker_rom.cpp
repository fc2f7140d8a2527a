#include "bios/bios.h"

#include "pc/config.h"
#include "pc/hw/rom.h"
#include "pc/machine.h"
#include "pc/memory.h"

namespace pc {

using namespace hw;

namespace {
constexpr uint16_t ROM = BIOS_ROM_SEG;
}

void install_maker_rom(Machine& m) {
    const MachineConfig& c = m.config();
    Memory& mem = m.mem();

    // Power-on entry: JMP FAR F000:E05B at F000:FFF0.
    const uint8_t reset_jump[] = {0xEA, 0x5B, 0xE0, 0x00, 0xF0};
    for (uint16_t i = 0; i < sizeof reset_jump; ++i) mem.wb(ROM, uint16_t(ROM_RESET_VECTOR + i), reset_jump[i]);
    // Release date "MM/DD/YY" at F000:FFF5.
    for (uint16_t i = 0; i < ROM_DATE_LENGTH && i < c.bios_date.size(); ++i)
        mem.wb(ROM, uint16_t(ROM_DATE + i), uint8_t(c.bios_date[i]));
    mem.wb(ROM, uint16_t(ROM_DATE + ROM_DATE_LENGTH), 0x00);
    mem.wb(ROM, ROM_MODEL, ROM_MODEL_AT);

    // Entry of the speed service: CALL NEAR FF78 (E8 15 00) ; RETF (CB).
    if (c.speed_entry) {
        mem.wb(ROM, ROM_SPEED_ENTRY, ROM_SPEED_ENTRY_CALL);
        mem.ww(ROM, uint16_t(ROM_SPEED_ENTRY + 1), uint16_t(ROM_SPEED_SERVICE - ROM_SPEED_ENTRY_RETF));
        mem.wb(ROM, ROM_SPEED_ENTRY_RETF, ROM_SPEED_ENTRY_RETF_BYTE);
    }
    // The word that tells the speed service is there.
    if (c.speed_service) mem.ww(ROM, ROM_SPEED_MARK, ROM_SPEED_MARK_VALUE);

    install_speed_service(m);
    install_system_services(m);
}

}  // namespace pc
