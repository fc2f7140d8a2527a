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

    // A 16-bit data port backed by a buffer (the fixed disk controller's
    // sector buffer).  While the device holds the window open (`bytes` set,
    // `from_host` the direction the data goes), the bus moves the words of
    // the buffer through the port itself, without calling the device, up to
    // the last word; that one, and every word when the window is shut, goes
    // through the device's inw/outw, which keep `pos` as the bus does.
    struct DataWindow {
        uint8_t* bytes = nullptr;
        uint32_t pos = 0;   // bytes moved so far
        uint32_t size = 0;  // bytes of the whole transfer
        bool from_host = false;
        void open(uint8_t* b, uint32_t n, bool host_writes) {
            bytes = b;
            pos = 0;
            size = n;
            from_host = host_writes;
        }
        void shut() { bytes = nullptr; }
    };
    DataWindow window;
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
    // Word accesses; the data port of a device with an open DataWindow is
    // served here, inline (a whole format table or sector goes through it a
    // word at a time).
    uint16_t inw(uint16_t port) {
        if (port == data_port_) {
            PortDevice::DataWindow& w = data_dev_->window;
            if (w.bytes && !w.from_host && w.pos + 2 < w.size) {
                const uint16_t v = uint16_t(w.bytes[w.pos] | (w.bytes[w.pos + 1] << 8));
                w.pos += 2;
                return v;
            }
        }
        return inw_device(port);
    }
    void outw(uint16_t port, uint16_t value) {
        if (port == data_port_) {
            PortDevice::DataWindow& w = data_dev_->window;
            if (w.bytes && w.from_host && w.pos + 2 < w.size) {
                w.bytes[w.pos] = uint8_t(value);
                w.bytes[w.pos + 1] = uint8_t(value >> 8);
                w.pos += 2;
                return;
            }
        }
        outw_device(port, value);
    }

private:
    // Ports by high byte, then low byte; a page is made when a device
    // first claims a port in it (a machine uses a handful of pages).
    using Page = std::array<PortDevice*, 256>;
    std::array<std::unique_ptr<Page>, 256> map_{};
    PortDevice*& slot(uint16_t port);
    uint16_t inw_device(uint16_t port);
    void outw_device(uint16_t port, uint16_t value);
    // The one word port served inline: the first claimed port a device
    // answers word accesses on (out of the port range while there is none).
    uint32_t data_port_ = 0x10000;
    PortDevice* data_dev_ = nullptr;
    std::vector<std::unique_ptr<PortDevice>> adapters_;
};

}  // namespace pc
