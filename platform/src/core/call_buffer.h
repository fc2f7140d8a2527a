// The buffer a BIOS or DOS call names in its registers.  A native caller
// (our own DOS and shell, the tests) may pass a host address in Regs::ptr;
// then the buffer is that host memory.  Otherwise it is simulated memory at
// the SEG:OFF the registers give, in one of the two addressings callers
// keep:
//   Addressing::Linear     the buffer runs on from SEG:OFF through
//                          linear memory (int 13h: a transfer of AL sectors
//                          at ES:BX may go past the end of the segment);
//   Addressing::InSegment  offsets wrap inside SEG, as 16-bit offset
//                          arithmetic gives (int 21h buffers at DS:DX).
// Either way memory wraps at 1 MiB (pc/memory.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "pc/memory.h"

namespace pc {

class CallBuffer {
public:
    enum class Addressing { Linear, InSegment };

    CallBuffer(Memory& mem, void* host, uint16_t seg, uint16_t off, Addressing a)
        : mem_(mem), host_(static_cast<uint8_t*>(host)), seg_(seg), off_(off), addressing_(a) {}

    uint8_t get(size_t i) const {
        if (host_) return host_[i];
        return addressing_ == Addressing::Linear ? mem_.rb(linear(i)) : mem_.rb(seg_, uint16_t(off_ + i));
    }
    void put(size_t i, uint8_t v) {
        if (host_) host_[i] = v;
        else if (addressing_ == Addressing::Linear) mem_.wb(linear(i), v);
        else mem_.wb(seg_, uint16_t(off_ + i), v);
    }

    // n bytes from offset `at` of the buffer.
    void read(size_t at, uint8_t* dst, size_t n) const {
        if (host_) std::memcpy(dst, host_ + at, n);
        else if (addressing_ == Addressing::Linear) mem_.read(linear(at), dst, n);
        else
            for (size_t i = 0; i < n; ++i) dst[i] = get(at + i);
    }
    void write(size_t at, const uint8_t* src, size_t n) {
        if (host_) std::memcpy(host_ + at, src, n);
        else if (addressing_ == Addressing::Linear) mem_.write(linear(at), src, n);
        else
            for (size_t i = 0; i < n; ++i) put(at + i, src[i]);
    }

    // The text up to (not with) the first `end` byte, at most `max` bytes:
    // ASCIIZ names (end 0) and the "$"-ended strings of int 21h function 09h.
    std::string text_until(char end, size_t max) const {
        std::string s;
        for (size_t i = 0; i < max; ++i) {
            const char c = char(get(i));
            if (c == end) break;
            s.push_back(c);
        }
        return s;
    }
    std::string asciiz(size_t max = 128) const { return text_until('\0', max); }

private:
    uint32_t linear(size_t i) const { return uint32_t(Memory::linear(seg_, off_) + i); }

    Memory& mem_;
    uint8_t* host_;
    uint16_t seg_, off_;
    Addressing addressing_;
};

}  // namespace pc
