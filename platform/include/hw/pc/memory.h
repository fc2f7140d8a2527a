// 1 MiB of real-mode memory.  Addresses wrap at 1 MiB like an 8086 with
// address line 20 off.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace pc {

class Memory {
public:
    static constexpr uint32_t SIZE = 1u << 20;
    // Zero-filled pages straight from the host, touched only where the
    // machine writes (the vector table, the BIOS data area, the ROMs).
    Memory() : bytes_(static_cast<uint8_t*>(std::calloc(SIZE, 1))) {
        if (!bytes_) throw std::bad_alloc();
    }
    ~Memory() { std::free(bytes_); }
    Memory(const Memory&) = delete;
    Memory& operator=(const Memory&) = delete;

    static constexpr uint32_t linear(uint16_t seg, uint16_t off) {
        return ((uint32_t(seg) << 4) + off) & (SIZE - 1);
    }
    uint8_t rb(uint16_t seg, uint16_t off) const { return bytes_[linear(seg, off)]; }
    void wb(uint16_t seg, uint16_t off, uint8_t v) { bytes_[linear(seg, off)] = v; }
    uint16_t rw(uint16_t seg, uint16_t off) const {
        return uint16_t(rb(seg, off) | (rb(seg, uint16_t(off + 1)) << 8));
    }
    void ww(uint16_t seg, uint16_t off, uint16_t v) {
        wb(seg, off, uint8_t(v));
        wb(seg, uint16_t(off + 1), uint8_t(v >> 8));
    }
    uint8_t rb(uint32_t lin) const { return bytes_[lin & (SIZE - 1)]; }
    void wb(uint32_t lin, uint8_t v) { bytes_[lin & (SIZE - 1)] = v; }
    // Copies in and out of memory (wrapping at the top).
    void read(uint32_t lin, void* dst, size_t n) const {
        auto* d = static_cast<uint8_t*>(dst);
        lin &= SIZE - 1;
        if (n <= SIZE - lin) {
            std::memcpy(d, bytes_ + lin, n);
            return;
        }
        for (size_t i = 0; i < n; ++i) d[i] = rb(uint32_t(lin + i));
    }
    void write(uint32_t lin, const void* src, size_t n) {
        auto* s = static_cast<const uint8_t*>(src);
        lin &= SIZE - 1;
        if (n <= SIZE - lin) {
            std::memcpy(bytes_ + lin, s, n);
            return;
        }
        for (size_t i = 0; i < n; ++i) wb(uint32_t(lin + i), s[i]);
    }

private:
    uint8_t* bytes_;
};

}  // namespace pc
