// Processor registers as a program hands them to an interrupt service,
// the way a real-mode C program fills a REGS/SREGS pair before int86x.
#pragma once
#include <cstdint>

namespace pc {

// A real-mode far address.
struct FarPtr {
    uint16_t seg = 0;
    uint16_t off = 0;
    constexpr uint32_t linear() const { return (uint32_t(seg) << 4) + off; }
    friend constexpr bool operator==(FarPtr a, FarPtr b) { return a.seg == b.seg && a.off == b.off; }
};

constexpr uint16_t FLAG_CF = 0x0001;
constexpr uint16_t FLAG_ZF = 0x0040;
constexpr uint16_t FLAG_IF = 0x0200;

struct Regs {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
    uint16_t si = 0, di = 0, bp = 0;
    uint16_t ds = 0, es = 0;
    uint16_t flags = 0;
    // Host address of the buffer the call names through ES:BX (disk
    // services) or DS:DX / DS:BX (DOS services).  Program buffers live in
    // the program's own data; when this is null the service uses the
    // simulated memory at the segment:offset in the registers instead.
    void* ptr = nullptr;

    uint8_t ah() const { return uint8_t(ax >> 8); }
    uint8_t al() const { return uint8_t(ax); }
    uint8_t bh() const { return uint8_t(bx >> 8); }
    uint8_t bl() const { return uint8_t(bx); }
    uint8_t ch() const { return uint8_t(cx >> 8); }
    uint8_t cl() const { return uint8_t(cx); }
    uint8_t dh() const { return uint8_t(dx >> 8); }
    uint8_t dl() const { return uint8_t(dx); }
    void set_ah(uint8_t v) { ax = uint16_t((ax & 0x00FF) | (v << 8)); }
    void set_al(uint8_t v) { ax = uint16_t((ax & 0xFF00) | v); }
    void set_bh(uint8_t v) { bx = uint16_t((bx & 0x00FF) | (v << 8)); }
    void set_bl(uint8_t v) { bx = uint16_t((bx & 0xFF00) | v); }
    void set_ch(uint8_t v) { cx = uint16_t((cx & 0x00FF) | (v << 8)); }
    void set_cl(uint8_t v) { cx = uint16_t((cx & 0xFF00) | v); }
    void set_dh(uint8_t v) { dx = uint16_t((dx & 0x00FF) | (v << 8)); }
    void set_dl(uint8_t v) { dx = uint16_t((dx & 0xFF00) | v); }
    bool carry() const { return flags & FLAG_CF; }
    void set_carry(bool on) { flags = on ? uint16_t(flags | FLAG_CF) : uint16_t(flags & ~FLAG_CF); }
};

}  // namespace pc
