#include "pc/bus.h"

#include <stdexcept>
#include <string>

namespace pc {

namespace {
class FunctionDevice : public PortDevice {
public:
    FunctionDevice(std::function<uint8_t(uint16_t)> in, std::function<void(uint16_t, uint8_t)> out)
        : in_(std::move(in)), out_(std::move(out)) {}
    uint8_t in(uint16_t port) override { return in_ ? in_(port) : 0xFF; }
    void out(uint16_t port, uint8_t value) override {
        if (out_) out_(port, value);
    }
private:
    std::function<uint8_t(uint16_t)> in_;
    std::function<void(uint16_t, uint8_t)> out_;
};
}  // namespace

PortBus::PortBus() = default;
PortBus::~PortBus() = default;

PortDevice*& PortBus::slot(uint16_t port) {
    auto& page = map_[port >> 8];
    if (!page) page = std::make_unique<Page>();  // value-initialised: no port claimed
    return (*page)[port & 0xFF];
}

void PortBus::attach(uint16_t first, uint16_t last, PortDevice* device) {
    if (last < first || !device) throw std::logic_error("PortBus::attach: bad range or device");
    for (uint32_t p = first; p <= last; ++p) {
        PortDevice* d = device_at(uint16_t(p));
        if (d && d != device)
            throw std::logic_error("PortBus::attach: port " + std::to_string(p) + " is already claimed");
    }
    for (uint32_t p = first; p <= last; ++p) {
        slot(uint16_t(p)) = device;
        if (!data_dev_ && device->word_io(uint16_t(p))) {
            data_dev_ = device;
            data_port_ = p;
        }
    }
}

void PortBus::attach(uint16_t first, uint16_t last, std::function<uint8_t(uint16_t)> in,
                     std::function<void(uint16_t, uint8_t)> out) {
    auto dev = std::make_unique<FunctionDevice>(std::move(in), std::move(out));
    attach(first, last, dev.get());
    adapters_.push_back(std::move(dev));
}

void PortBus::detach(PortDevice* device) {
    if (data_dev_ == device) {
        data_dev_ = nullptr;
        data_port_ = 0x10000;
    }
    for (auto& page : map_)
        if (page)
            for (auto& d : *page)
                if (d == device) d = nullptr;
}

uint8_t PortBus::in(uint16_t port) {
    PortDevice* d = device_at(port);
    return d ? d->in(port) : 0xFF;
}

void PortBus::out(uint16_t port, uint8_t value) {
    if (PortDevice* d = device_at(port)) d->out(port, value);
}

uint16_t PortBus::inw_device(uint16_t port) {
    PortDevice* d = device_at(port);
    if (d && d->word_io(port)) return d->inw(port);
    return uint16_t(in(port) | (in(uint16_t(port + 1)) << 8));
}

void PortBus::outw_device(uint16_t port, uint16_t value) {
    PortDevice* d = device_at(port);
    if (d && d->word_io(port)) {
        d->outw(port, value);
        return;
    }
    out(port, uint8_t(value));
    out(uint16_t(port + 1), uint8_t(value >> 8));
}

}  // namespace pc
