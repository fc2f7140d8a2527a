// The I/O port bus: devices claim port ranges; a read of a port nobody
// claims gives 0xFF (a floating ISA bus), a write to it goes nowhere.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace pc {

class PortDevice {
public:
    virtual ~PortDevice() = default;
    virtual uint8_t in(uint16_t port) = 0;
    virtual void out(uint16_t port, uint8_t value) = 0;
    // Devices with a 16-bit data port (the fixed disk controller's 0x1F0)
    // answer word accesses themselves; for the others a word access is two
    // byte accesses at port and port + 1.
    virtual bool word_io(uint16_t /*port*/) const { return false; }
    virtual uint16_t inw(uint16_t port) { return uint16_t(in(port) | (in(uint16_t(port + 1)) << 8)); }
    virtual void outw(uint16_t port, uint16_t value) {
        out(port, uint8_t(value));
        out(uint16_t(port + 1), uint8_t(value >> 8));
    }
};

class PortBus {
public:
    PortBus();
    ~PortBus();
    PortBus(const PortBus&) = delete;
    PortBus& operator=(const PortBus&) = delete;

    // Claims ports first..last (inclusive) for `device`, which must outlive
    // its claim.  Claiming a port that another device holds is a
    // programming error (std::logic_error).
    void attach(uint16_t first, uint16_t last, PortDevice* device);
    // Same, with plain functions; the bus keeps the adapter.
    void attach(uint16_t first, uint16_t last, std::function<uint8_t(uint16_t)> in,
                std::function<void(uint16_t, uint8_t)> out);
    // Gives up every port `device` holds.
    void detach(PortDevice* device);
    PortDevice* device_at(uint16_t port) const {
        const auto& page = map_[port >> 8];
        return page ? (*page)[port & 0xFF] : nullptr;
    }

    uint8_t in(uint16_t port);
    void out(uint16_t port, uint8_t value);
    uint16_t inw(uint16_t port);
    void outw(uint16_t port, uint16_t value);

private:
    // Ports by high byte, then low byte; a page is made when a device
    // first claims a port in it (a machine uses a handful of pages).
    using Page = std::array<PortDevice*, 256>;
    std::array<std::unique_ptr<Page>, 256> map_{};
    PortDevice*& slot(uint16_t port);
    std::vector<std::unique_ptr<PortDevice>> adapters_;
};

}  // namespace pc
