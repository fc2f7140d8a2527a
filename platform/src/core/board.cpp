#include "pc/board.h"

#include "pc/console.h"
#include "pc/machine.h"

namespace pc {

BoardPorts::BoardPorts(Machine* m, const BoardSettings& s) : m_(m), s_(s) {}

uint8_t BoardPorts::in(uint16_t port) {
    switch (port) {
        case 0x378: return data_;
        case 0x379:
            // Printer idle (not busy, no acknowledge, selected, no error);
            // the low three bits are the board's ID.
            return uint8_t(0xD8 | (s_.id & 0x07));
        case 0x37A:
            return uint8_t((control_ & 0x1F) | (s_.video_shadow_switch ? 0x20 : 0) |
                           (s_.bios_shadow_switch ? 0x80 : 0));
        case 0x61: {
            // Bit 4 toggles with every read (memory refresh), bit 5 follows
            // the timer 2 output (on while the gate is).
            refresh_ = !refresh_;
            uint8_t v = uint8_t(port61_ & 0x0F);
            if (refresh_) v |= 0x10;
            if (port61_ & 0x01) v |= 0x20;
            return v;
        }
    }
    return 0xFF;
}

void BoardPorts::out(uint16_t port, uint8_t value) {
    switch (port) {
        case 0x378: data_ = value; break;
        case 0x37A: control_ = value; break;
        case 0x61: {
            bool was_on = speaker_on();
            port61_ = value;
            if (!was_on && speaker_on()) {
                ++beeps_;
                if (m_ && m_->has_console()) m_->console().beep(*m_, 100);
            }
            break;
        }
        default: break;
    }
}

}  // namespace pc
