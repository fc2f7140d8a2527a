// int 1Ah, the BIOS time of day: the tick count of the BIOS data area and
// the clock chip's time and date (functions 00h-05h).
#include "bios/bios.h"

#include "pc/clock.h"
#include "pc/hw/bda.h"
#include "pc/hw/cmos.h"
#include "pc/machine.h"
#include "pc/memory.h"
#include "pc/rtc.h"

namespace pc {

using namespace hw;

namespace {

// 00h: the tick count in CX:DX, and in AL whether midnight passed since the
// last read (the flag is cleared by reading it).
void time_1a00_read_ticks(Machine& m, Regs& r) {
    Clock& clock = m.clock();
    uint32_t t = clock.bios_ticks();
    r.cx = uint16_t(t >> 16);
    r.dx = uint16_t(t);
    r.set_al(clock.take_midnight_flag() ? 1 : 0);
    m.mem().ww(BDA_SEG, BDA_TICKS, r.dx);
    m.mem().ww(BDA_SEG, BDA_TICKS_HIGH, r.cx);
    m.mem().wb(BDA_SEG, BDA_MIDNIGHT, 0);
}

// 01h: set the tick count from CX:DX.
void time_1a01_set_ticks(Machine& m, Regs& r) { m.clock().set_bios_ticks(uint32_t(r.cx) << 16 | r.dx); }

// 02h: the clock chip's time in BCD: CH hours, CL minutes, DH seconds, DL
// the daylight saving bit.  The clock is always readable here; the update
// cycle is waited out by reading the chip afresh.
void time_1a02_read_time(Machine& m, Regs& r) {
    Rtc& rtc = m.rtc();
    r.set_ch(rtc.read(RTC_HOURS));
    r.set_cl(rtc.read(RTC_MINUTES));
    r.set_dh(rtc.read(RTC_SECONDS));
    r.set_dl(rtc.read(RTC_STATUS_B) & RTC_B_DSE);
    r.set_carry(false);
}

// 03h: set the time.  Like the AT BIOS: the divider is started, the chip put
// into BCD 24-hour mode (daylight saving from DL), then the time set.
void time_1a03_set_time(Machine& m, Regs& r) {
    Rtc& rtc = m.rtc();
    rtc.write(RTC_STATUS_A, RTC_A_DEFAULT);
    rtc.write(RTC_STATUS_B, uint8_t((rtc.read(RTC_STATUS_B) & (RTC_B_PIE | RTC_B_AIE | RTC_B_UIE)) | RTC_B_24H |
                                    (r.dl() & RTC_B_DSE)));
    rtc.write(RTC_HOURS, r.ch());
    rtc.write(RTC_MINUTES, r.cl());
    rtc.write(RTC_SECONDS, r.dh());
    r.set_carry(false);
}

// 04h: the date in BCD: CH century, CL year, DH month, DL day.
void time_1a04_read_date(Machine& m, Regs& r) {
    Rtc& rtc = m.rtc();
    r.set_ch(rtc.read(RTC_CENTURY));
    r.set_cl(rtc.read(RTC_YEAR));
    r.set_dh(rtc.read(RTC_MONTH));
    r.set_dl(rtc.read(RTC_DAY_OF_MONTH));
    r.set_carry(false);
}

// 05h: set the date.  Century first: setting the year then keeps it.
void time_1a05_set_date(Machine& m, Regs& r) {
    Rtc& rtc = m.rtc();
    rtc.write(RTC_CENTURY, r.ch());
    rtc.write(RTC_YEAR, r.cl());
    rtc.write(RTC_MONTH, r.dh());
    rtc.write(RTC_DAY_OF_MONTH, r.dl());
    r.set_carry(false);
}

void time_service(Machine& m, Regs& r) {
    switch (r.ah()) {
        case 0x00: return time_1a00_read_ticks(m, r);
        case 0x01: return time_1a01_set_ticks(m, r);
        case 0x02: return time_1a02_read_time(m, r);
        case 0x03: return time_1a03_set_time(m, r);
        case 0x04: return time_1a04_read_date(m, r);
        case 0x05: return time_1a05_set_date(m, r);
        default: return r.set_carry(true);
    }
}
}  // namespace

void install_time_service(Machine& m) {
    m.install_service(0x1A, [&m](Regs& r) { time_service(m, r); });
}

}  // namespace pc
