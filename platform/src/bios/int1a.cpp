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
constexpr uint16_t BDA = BDA_SEG;

void time_service(Machine& m, Regs& r) {
    Rtc& rtc = m.rtc();
    Clock& clock = m.clock();
    switch (r.ah()) {
        case 0x00: {
            uint32_t t = clock.bios_ticks();
            r.cx = uint16_t(t >> 16);
            r.dx = uint16_t(t);
            r.set_al(clock.take_midnight_flag() ? 1 : 0);
            m.mem().ww(BDA, BDA_TICKS, r.dx);
            m.mem().ww(BDA, BDA_TICKS_HIGH, r.cx);
            m.mem().wb(BDA, BDA_MIDNIGHT, 0);
            break;
        }
        case 0x01:
            clock.set_bios_ticks(uint32_t(r.cx) << 16 | r.dx);
            break;
        case 0x02:
            // The clock is always readable here; the update cycle is
            // waited out by reading the chip afresh.
            r.set_ch(rtc.read(RTC_HOURS));
            r.set_cl(rtc.read(RTC_MINUTES));
            r.set_dh(rtc.read(RTC_SECONDS));
            r.set_dl(rtc.read(RTC_STATUS_B) & RTC_B_DSE);
            r.set_carry(false);
            break;
        case 0x03:
            // Like the AT BIOS: the divider is started, the chip put into
            // BCD 24-hour mode (daylight saving from DL), then the time set.
            rtc.write(RTC_STATUS_A, RTC_A_DEFAULT);
            rtc.write(RTC_STATUS_B, uint8_t((rtc.read(RTC_STATUS_B) & (RTC_B_PIE | RTC_B_AIE | RTC_B_UIE)) |
                                            RTC_B_24H | (r.dl() & RTC_B_DSE)));
            rtc.write(RTC_HOURS, r.ch());
            rtc.write(RTC_MINUTES, r.cl());
            rtc.write(RTC_SECONDS, r.dh());
            r.set_carry(false);
            break;
        case 0x04:
            r.set_ch(rtc.read(RTC_CENTURY));
            r.set_cl(rtc.read(RTC_YEAR));
            r.set_dh(rtc.read(RTC_MONTH));
            r.set_dl(rtc.read(RTC_DAY_OF_MONTH));
            r.set_carry(false);
            break;
        case 0x05:
            // Century first: setting the year then keeps it.
            rtc.write(RTC_CENTURY, r.ch());
            rtc.write(RTC_YEAR, r.cl());
            rtc.write(RTC_MONTH, r.dh());
            rtc.write(RTC_DAY_OF_MONTH, r.dl());
            r.set_carry(false);
            break;
        default:
            r.set_carry(true);
            break;
    }
}
}  // namespace

void install_time_service(Machine& m) {
    m.install_service(0x1A, [&m](Regs& r) { time_service(m, r); });
}

}  // namespace pc
