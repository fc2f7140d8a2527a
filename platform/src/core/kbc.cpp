#include "pc/kbc.h"

#include "pc/events.h"

namespace pc {

Kbc::Kbc(bool mono_switch) : mono_(mono_switch) {}

uint8_t Kbc::input_port() const {
    // Bit 7 keyboard not inhibited, bit 5 no manufacturing jumper, bit 4
    // base RAM beyond 512 KB, bit 6 the display switch (set: monochrome).
    return uint8_t(0xB0 | (mono_ ? 0x40 : 0x00));
}

uint8_t Kbc::status() const {
    uint8_t s = 0x14;  // system flag (POST passed), keyboard not inhibited
    if (!output_.empty()) s |= 0x01;
    if (input_full_) s |= 0x02;
    if (last_was_command_) s |= 0x08;
    return s;
}

uint8_t Kbc::in(uint16_t port) {
    if (port == 0x64) {
        uint8_t s = status();
        // The controller takes the byte out of its input buffer once the
        // program has had a chance to see it there.
        input_full_ = false;
        return s;
    }
    if (!output_.empty()) {
        last_output_ = output_.front();
        output_.pop_front();
    }
    return last_output_;
}

void Kbc::out(uint16_t port, uint8_t value) {
    input_full_ = true;
    if (port == 0x64) {
        last_was_command_ = true;
        command(value);
    } else {
        last_was_command_ = false;
        data(value);
    }
}

void Kbc::command(uint8_t cmd) {
    pending_ = 0;
    switch (cmd) {
        case 0x20: answer(command_byte_); break;
        case 0x60: pending_ = cmd; break;
        case 0xAA: answer(0x55); break;
        case 0xAB: answer(0x00); break;
        case 0xAD: command_byte_ |= 0x10; break;
        case 0xAE: command_byte_ = uint8_t(command_byte_ & ~0x10); break;
        case 0xC0: answer(input_port()); break;
        case 0xD0: answer(output_port_); break;
        case 0xD1: pending_ = cmd; break;
        case 0xFE: throw MachineReset();
        default:
            // 0xF0-0xFD pulse output lines other than reset: nothing to do.
            break;
    }
}

void Kbc::data(uint8_t value) {
    uint8_t cmd = pending_;
    pending_ = 0;
    if (cmd == 0x60) {
        command_byte_ = value;
    } else if (cmd == 0xD1) {
        output_port_ = value;
        if (!(value & 0x01)) throw MachineReset();  // reset line asserted
    } else {
        // A byte for the keyboard itself: it acknowledges.
        answer(0xFA);
    }
}

}  // namespace pc
