// BIOS release identification: the ROM keeps its release date as mm/dd/yy
// at F000:FFF5.
#include "romrev.h"

#include <cstring>

#include "pc/api.h"
#include "pc/hw/rom.h"

namespace hwsetup {

const char* const rel_dates[8] = {
    "12/15/86", "02/27/87", "06/24/87", "08/28/87", "12/08/87", "01/15/88", "06/01/88", nullptr,
};

int FarMemCmp(const char* string1, const char* string2, int length) {
    int i = 0;
    while (i < length - 1 && string1[i] == string2[i]) ++i;
    return int(static_cast<signed char>(string1[i])) - int(static_cast<signed char>(string2[i]));
}

int rom_revision() {
    char rom_date[pc::hw::ROM_DATE_LENGTH];
    for (int i = 0; i < pc::hw::ROM_DATE_LENGTH; ++i)
        rom_date[i] = char(pc::peekb(pc::hw::BIOS_ROM_SEG, uint16_t(pc::hw::ROM_DATE + i)));
    for (int i = 0; rel_dates[i] != nullptr; ++i) {
        if (FarMemCmp(rel_dates[i], rom_date, int(std::strlen(rel_dates[i]))) == 0) return i;
    }
    return 99;
}

}  // namespace hwsetup
