#include "pc/kbc.h"

#include "pc/events.h"
#include "pc/hw/kbc.h"

namespace pc {

using namespace hw;

Kbc::Kbc(bool mono_switch) : mono_(mono_switch) {}

uint8_t Kbc::input_port() const {
    return uint8_t(KBC_IN_UNLOCKED | KBC_IN_NO_JUMPER | KBC_IN_RAM_512K | (mono_ ? KBC_IN_MONO : 0x00));
}

uint8_t Kbc::status() const {
    uint8_t s = KBC_ST_SYSTEM | KBC_ST_UNLOCKED;
    if (!output_.empty()) s |= KBC_ST_OBF;
    if (input_full_) s |= KBC_ST_IBF;
    if (last_was_command_) s |= KBC_ST_COMMAND;
    return s;
}

uint8_t Kbc::in(uint16_t port) {
    if (port == KBC_STATUS_PORT) {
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
    if (port == KBC_COMMAND_PORT) {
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
        case KBC_CMD_READ_BYTE: answer(command_byte_); break;
        case KBC_CMD_WRITE_BYTE: pending_ = cmd; break;
        case KBC_CMD_SELF_TEST: answer(KBC_SELF_TEST_OK); break;
        case KBC_CMD_KBD_TEST: answer(0x00); break;
        case KBC_CMD_KBD_DISABLE: command_byte_ |= KBC_CB_KBD_DISABLED; break;
        case KBC_CMD_KBD_ENABLE: command_byte_ = uint8_t(command_byte_ & ~KBC_CB_KBD_DISABLED); break;
        case KBC_CMD_READ_INPUT: answer(input_port()); break;
        case KBC_CMD_READ_OUTPUT: answer(output_port_); break;
        case KBC_CMD_WRITE_OUTPUT: pending_ = cmd; break;
        case KBC_CMD_RESET: throw MachineReset();
        default:
            // 0xF0-0xFD pulse output lines other than reset: nothing to do.
            break;
    }
}

void Kbc::data(uint8_t value) {
    uint8_t cmd = pending_;
    pending_ = 0;
    if (cmd == KBC_CMD_WRITE_BYTE) {
        command_byte_ = value;
    } else if (cmd == KBC_CMD_WRITE_OUTPUT) {
        output_port_ = value;
        if (!(value & KBC_OUT_RESET)) throw MachineReset();  // reset line asserted
    } else {
        // A byte for the keyboard itself: it acknowledges.
        answer(KBC_ACK);
    }
}

}  // namespace pc
