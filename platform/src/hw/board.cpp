#include "pc/board.h"

#include "pc/device_host.h"
#include "pc/hw/board_ports.h"

namespace pc {

using namespace hw;

BoardPorts::BoardPorts(DeviceHost* host, const BoardSettings& s) : host_(host), s_(s) {}

uint8_t BoardPorts::in(uint16_t port) {
    switch (port) {
        case BOARD_PRINTER_DATA: return data_;
        case BOARD_PRINTER_STATUS:
            // Printer idle; the low three bits are the board's ID.
            return uint8_t(BOARD_PRINTER_IDLE | (s_.id & BOARD_ID_MASK));
        case BOARD_PRINTER_CONTROL:
            return uint8_t((control_ & BOARD_CONTROL_MASK) | (s_.video_shadow_switch ? BOARD_VIDEO_SHADOW : 0) |
                           (s_.bios_shadow_switch ? BOARD_BIOS_SHADOW : 0));
        case BOARD_PORT_B: {
            // Bit 4 toggles with every read (memory refresh), bit 5 follows
            // the timer 2 output (on while the gate is).
            refresh_ = !refresh_;
            uint8_t v = uint8_t(port61_ & 0x0F);
            if (refresh_) v |= BOARD_B_REFRESH;
            if (port61_ & BOARD_B_TIMER2_GATE) v |= BOARD_B_TIMER2_OUT;
            return v;
        }
    }
    return 0xFF;
}

void BoardPorts::out(uint16_t port, uint8_t value) {
    switch (port) {
        case BOARD_PRINTER_DATA: data_ = value; break;
        case BOARD_PRINTER_CONTROL: control_ = value; break;
        case BOARD_PORT_B: {
            bool was_on = speaker_on();
            port61_ = value;
            if (!was_on && speaker_on()) {
                ++beeps_;
                if (host_) host_->beep(100);
            }
            break;
        }
        default: break;
    }
}

}  // namespace pc
