// Window scrolling through the video BIOS (functions 06h and 07h).
#include "scroll.h"

#include "pc/api.h"

namespace utils {

namespace {
// Each argument is cut to one byte; a `lines` of 0 makes the BIOS blank the whole window.
void scroll(uint8_t function, int left, int top, int right, int bottom, int lines,
            int attribute) {
    pc::Regs r;
    r.ax = uint16_t((function << 8) | (lines & 0xFF));
    r.bx = uint16_t((attribute & 0xFF) << 8);
    r.cx = uint16_t(((top & 0xFF) << 8) | (left & 0xFF));
    // Corners are inclusive, row in the high byte: bottom 24, right 79 gives 0x184F.
    r.dx = uint16_t(((bottom & 0xFF) << 8) | (right & 0xFF));
    pc::int86(0x10, r);
}
}  // namespace

// Blank lines enter at the bottom; dropped while the `disable_vid` filter is installed.
void scroll_up(int left, int top, int right, int bottom, int lines, int attribute) {
    scroll(0x06, left, top, right, bottom, lines, attribute);
}

void scroll_down(int left, int top, int right, int bottom, int lines, int attribute) {
    scroll(0x07, left, top, right, bottom, lines, attribute);
}

}  // namespace utils
