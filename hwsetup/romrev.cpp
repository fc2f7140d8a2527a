// BIOS release identification: the ROM keeps its release date as mm/dd/yy
// at F000:FFF5.
#include "romrev.h"

#include <cstring>

#include "pc/api.h"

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
    char rom_date[8];
    for (int i = 0; i < 8; ++i) rom_date[i] = char(pc::peekb(0xF000, uint16_t(0xFFF5 + i)));
    for (int i = 0; rel_dates[i] != nullptr; ++i) {
        if (FarMemCmp(rel_dates[i], rom_date, int(std::strlen(rel_dates[i]))) == 0) return i;
    }
    return 99;
}

}  // namespace hwsetup
