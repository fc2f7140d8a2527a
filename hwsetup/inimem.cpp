// Base memory (registers 0x15/0x16 and the 640 KB flag in 0x33) and
// extended memory (registers 0x17/0x18), typed in kilobytes.
#include "inimem.h"

#include "editcmos.h"
#include "pc/hw/cmos.h"
#include "setup.h"
#include "show.h"
#include "utils.h"

namespace hwsetup {

using namespace pc::hw;
using namespace utils;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads up to `max_digits` leading digits (turned into their values in
// place) and checks that the end of the text, k or K follows.  -1 when the
// text is refused.
long read_size(char* cp, int max_digits) {
    if (!is_digit(*cp)) return -1;
    long number = 0;
    int n = 0;
    while (n < max_digits && is_digit(*cp)) {
        *cp = char(*cp - '0');
        number = number * 10 + *cp;
        ++cp;
        ++n;
    }
    if (*cp != 0 && *cp != 'k' && *cp != 'K') return -1;
    return number;
}

}  // namespace

int process_bmem(char* cp) {
    const long kb = read_size(cp, 3);
    if (kb != 640 && kb != 512 && kb != 256) return 1;
    const int flags = read_cmos(CMOS_INFO_FLAGS);
    write_cmos(CMOS_INFO_FLAGS, kb == 640 ? (flags | CMOS_INFO_640K) : (flags & ~CMOS_INFO_640K));
    write_cmos(CMOS_MEM_BASE_LOW, int(kb & 0xFF));
    write_cmos(CMOS_MEM_BASE_HIGH, int((kb >> 8) & 0xFF));
    return 0;
}

int process_xmem(char* cp) {
    const long kb = read_size(cp, 5);
    if (kb < 0 || kb > 15360) return 1;
    write_cmos(CMOS_MEM_EXTMEM_LOW, int(kb & 0xFF));
    write_cmos(CMOS_MEM_EXTMEM_HIGH, int((kb >> 8) & 0xFF));
    return 0;
}

void input_base() {
    static const PromptLine prompt[] = {
        {18, 21, "Enter the amount of Base System Memory,"},
        {19, 21, "in kilobytes, installed in your system."},
        {20, 21, "(In QEV systems, this is normally 640 K)"},
    };
    typed_value(prompt, 3, 21, 33, " Invalid memory size - Press any key ", 21, 22, process_bmem,
                show_base);
}

void input_xmem() {
    static const PromptLine prompt[] = {
        {18, 21, "Enter the  amount  of Extended Memory,"},
        {19, 21, "in kilobytes, installed in your system"},
        {20, 17, "(Valid entries are 0 through 15360 kilobytes)"},
    };
    typed_value(prompt, 3, 21, 34, " Invalid memory size - Press any key ", 21, 22, process_xmem,
                show_ram);
}

}  // namespace hwsetup
