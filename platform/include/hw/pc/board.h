// The system board's own ports: the parallel port block 0x378-0x37A (the
// maker puts the board's ID into bits 0-2 of the status port 0x379 and
// the ROM shadowing switches into bits 5 and 7 of 0x37A) and the speaker
// control port 0x61 (bits 0 and 1 both set: the speaker sounds).
#pragma once
#include <cstdint>

#include "pc/bus.h"
#include "pc/hw/board_ports.h"

namespace pc {

class DeviceHost;

struct BoardSettings {
    int id = hw::BOARD_ID_K3;      // 0-7
    bool video_shadow_switch = false;  // 0x37A bit 5
    bool bios_shadow_switch = false;   // 0x37A bit 7
};

class BoardPorts : public PortDevice {
public:
    // `host` may be null (no speaker to sound: beeps are only counted).
    BoardPorts(DeviceHost* host, const BoardSettings& s);

    // Times the speaker was switched on.
    unsigned beeps() const { return beeps_; }
    bool speaker_on() const { return (port61_ & hw::BOARD_B_SPEAKER) == hw::BOARD_B_SPEAKER; }

    uint8_t in(uint16_t port) override;
    void out(uint16_t port, uint8_t value) override;

private:
    DeviceHost* host_;
    BoardSettings s_;
    uint8_t data_ = 0;
    uint8_t control_ = 0x0C;
    uint8_t port61_ = 0;
    bool refresh_ = false;
    unsigned beeps_ = 0;
};

}  // namespace pc
