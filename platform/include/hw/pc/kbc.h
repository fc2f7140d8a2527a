// The 8042 keyboard controller at ports 0x60 (data) and 0x64 (status on
// read, command on write).  Keys themselves reach the BIOS key buffer
// directly (keyboard.h); the controller answers the commands programs
// send it:
//   0x20 read command byte, 0x60 write command byte, 0xAA self test (0x55),
//   0xAB interface test (0x00), 0xAD/0xAE disable/enable the keyboard,
//   0xC0 read input port (bit 6: display switch, set = monochrome),
//   0xD0 read output port, 0xD1 write output port (next data byte; bit 0
//   clear pulses reset), 0xFE pulse the reset line (MachineReset);
//   0xF0-0xFD pulse nothing.
// Status: bit 0 output buffer full, bit 1 input buffer full (a byte just
// written stays "in the input buffer" until the next status read has seen
// it), bit 2 system flag, bit 3 last write was a command, bit 4 keyboard
// not inhibited.
#pragma once
#include <cstdint>
#include <deque>

#include "pc/bus.h"
#include "pc/hw/kbc.h"

namespace pc {

class Kbc : public PortDevice {
public:
    explicit Kbc(bool mono_switch);

    uint8_t status() const;
    uint8_t input_port() const;
    uint8_t output_port() const { return output_port_; }
    bool a20() const { return output_port_ & hw::KBC_OUT_A20; }
    uint8_t command_byte() const { return command_byte_; }

    uint8_t in(uint16_t port) override;
    void out(uint16_t port, uint8_t value) override;

private:
    void command(uint8_t cmd);
    void data(uint8_t value);
    void answer(uint8_t value) { output_.push_back(value); }

    bool mono_;
    std::deque<uint8_t> output_;
    uint8_t last_output_ = 0;
    bool input_full_ = false;
    bool last_was_command_ = false;
    uint8_t pending_ = 0;       // command waiting for its data byte
    uint8_t output_port_ = hw::KBC_OUT_DEFAULT;
    uint8_t command_byte_ = 0x45;
};

}  // namespace pc
