// BIOS time of day (int 1Ah) and the equipment and memory size services
// (int 11h, int 12h).
#include "core/services.h"

#include "pc/clock.h"
#include "pc/machine.h"
#include "pc/memory.h"
#include "pc/rtc.h"

namespace pc {

namespace {
constexpr uint16_t BDA = 0x40;

void time_service(Machine& m, Regs& r) {
    Rtc& rtc = m.rtc();
    Clock& clock = m.clock();
    switch (r.ah()) {
        case 0x00: {
            uint32_t t = clock.bios_ticks();
            r.cx = uint16_t(t >> 16);
            r.dx = uint16_t(t);
            r.set_al(clock.take_midnight_flag() ? 1 : 0);
            m.mem().ww(BDA, 0x6C, r.dx);
            m.mem().ww(BDA, 0x6E, r.cx);
            m.mem().wb(BDA, 0x70, 0);
            break;
        }
        case 0x01:
            clock.set_bios_ticks(uint32_t(r.cx) << 16 | r.dx);
            break;
        case 0x02:
            // The clock is always readable here; the update cycle is
            // waited out by reading the chip afresh.
            r.set_ch(rtc.read(0x04));
            r.set_cl(rtc.read(0x02));
            r.set_dh(rtc.read(0x00));
            r.set_dl(rtc.read(0x0B) & 0x01);
            r.set_carry(false);
            break;
        case 0x03:
            // Like the AT BIOS: the divider is started, the chip put into
            // BCD 24-hour mode (daylight saving from DL), then the time set.
            rtc.write(0x0A, 0x26);
            rtc.write(0x0B, uint8_t((rtc.read(0x0B) & 0x70) | 0x02 | (r.dl() & 0x01)));
            rtc.write(0x04, r.ch());
            rtc.write(0x02, r.cl());
            rtc.write(0x00, r.dh());
            r.set_carry(false);
            break;
        case 0x04:
            r.set_ch(rtc.read(0x32));
            r.set_cl(rtc.read(0x09));
            r.set_dh(rtc.read(0x08));
            r.set_dl(rtc.read(0x07));
            r.set_carry(false);
            break;
        case 0x05:
            // Century first: setting the year then keeps it.
            rtc.write(0x32, r.ch());
            rtc.write(0x09, r.cl());
            rtc.write(0x08, r.dh());
            rtc.write(0x07, r.dl());
            r.set_carry(false);
            break;
        default:
            r.set_carry(true);
            break;
    }
}
}  // namespace

void install_time_services(Machine& m) {
    m.install_service(0x1A, [&m](Regs& r) { time_service(m, r); });
    m.install_service(0x11, [&m](Regs& r) { r.ax = m.mem().rw(BDA, 0x10); });
    m.install_service(0x12, [&m](Regs& r) { r.ax = m.mem().rw(BDA, 0x13); });
}

}  // namespace pc
