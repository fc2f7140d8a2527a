// int 15h, the AT system services: the wait of function 86h (it lets the
// machine's clock run on by CX:DX microseconds); everything else answers
// "not supported" (carry set, AH = 86h) as a BIOS without it does.
#include "bios/bios.h"
#include "pc/clock.h"
#include "pc/machine.h"

namespace pc {

void install_system_services(Machine& m) {
    m.install_service(0x15, [&m](Regs& r) {
        if (r.ah() == 0x86) {
            const int64_t us = (int64_t(r.cx) << 16) | r.dx;
            m.clock().advance(us);
            r.set_carry(false);
            r.set_ah(0);
            return;
        }
        r.set_ah(0x86);
        r.set_carry(true);
    });
}

}  // namespace pc
