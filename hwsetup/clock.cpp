// The running clock: reads the time straight from the clock chip and
// redraws it through the video BIOS only when the text would change.
#include "clock.h"

#include "editcmos.h"
#include "pc/api.h"
#include "pc/hw/cmos.h"

namespace hwsetup {

using namespace pc::hw;

namespace {

// The index port selects the register that the data port then returns, so nothing else may touch
// the index port between these two accesses.
uint8_t rtc_read(uint8_t reg) {
    pc::outp(CMOS_INDEX_PORT, reg);
    return pc::inp(CMOS_DATA_PORT);
}

// Each nibble is one decimal digit: 0x47 gives '4' and '7'. Writes exactly two characters and no
// terminator, which leaves the colons of clock_text alone.
void put_bcd(char* at, uint8_t bcd) {
    at[0] = char('0' + (bcd >> 4));
    at[1] = char('0' + (bcd & 0x0F));
}

}  // namespace

void clock(int force, int column, int row) {
    Editor& e = ed();
    // While the update flag is set the chip may be changing its time registers, and a read could
    // mix old and new digits.
    while (rtc_read(RTC_STATUS_A) & RTC_A_UIP) {
    }
    pc::cli();
    e.cur_sec = rtc_read(RTC_SECONDS);
    e.cur_min = rtc_read(RTC_MINUTES);
    e.cur_hour = rtc_read(RTC_HOURS);
    pc::sti();

    // 0xFF is no BCD hour or minute, so the comparison below must fail and the text is drawn.
    if (force) {
        e.last_hour = 0xFF;
        e.last_min = 0xFF;
    }
    put_bcd(e.clock_text + 0, e.cur_hour);
    put_bcd(e.clock_text + 3, e.cur_min);
    put_bcd(e.clock_text + 6, e.cur_sec);
    if (e.cur_sec == e.last_sec && e.cur_min == e.last_min && e.cur_hour == e.last_hour) return;
    e.last_sec = e.cur_sec;
    e.last_min = e.cur_min;
    e.last_hour = e.cur_hour;

    pc::Regs r;
    r.ax = 0x0300;
    r.bx = 0;
    pc::int86(0x10, r);
    const uint16_t saved = r.dx;
    // Function 09h does not advance the cursor, so each cell is positioned first.
    for (int i = 0; i < 8; ++i) {
        pc::Regs p;
        p.ax = 0x0200;
        p.bx = 0;
        p.dx = uint16_t((row << 8) | ((column + i) & 0xFF));
        pc::int86(0x10, p);
        pc::Regs w;
        w.ax = uint16_t(0x0900 | uint8_t(e.clock_text[i]));
        w.bx = 0x0007;
        w.cx = 1;
        pc::int86(0x10, w);
    }
    pc::Regs back;
    back.ax = 0x0200;
    back.bx = 0;
    back.dx = saved;
    pc::int86(0x10, back);
}

}  // namespace hwsetup
