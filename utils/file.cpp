// Boot records of DOS drives, whole-file save and restore with the file's
// time stamp, and the volume label test of drive A: (both editions).
#include "context.h"
#include "pc/api.h"
#include "utils.h"

namespace utils {
inline namespace UTILS_EDITION {

namespace {

constexpr unsigned MAX_STUFF = 0x6000;  // 24576 bytes

pc::Regs dos_call(uint16_t ax, void* buffer) {
    pc::Regs r;
    r.ax = ax;
    r.ptr = buffer;
    return r;
}

}  // namespace

// Absolute disk read of logical sector 0 of the drive (int 25h).
int get_pbr(unsigned char* buffer, int letter) {
    pc::Regs r;
    r.ax = uint16_t((letter - 0x41) & 0xFF);
    r.cx = 1;
    r.dx = 0;
    r.ptr = buffer;
    pc::int86(0x25, r);
    return r.carry() ? 1 : 0;
}

unsigned stuff_file(const char* name, unsigned char* buffer, uint16_t* stamp) {
    Context& c = ctx();
    pc::Regs r = dos_call(0x3D00, const_cast<char*>(name));
    pc::int86(0x21, r);
    if (r.carry()) {
        c.byte_count = 0;
        return 0;
    }
    c.file_handle = r.ax;

    pc::Regs t;
    t.ax = 0x5700;
    t.bx = uint16_t(c.file_handle);
    pc::int86(0x21, t);
    stamp[0] = t.cx;
    stamp[1] = t.dx;

    pc::Regs rd = dos_call(0x3F00, buffer);
    rd.bx = uint16_t(c.file_handle);
    rd.cx = MAX_STUFF;
    pc::int86(0x21, rd);
    c.byte_count = rd.carry() ? 0 : rd.ax;

    pc::Regs cl;
    cl.ax = 0x3E00;
    cl.bx = uint16_t(c.file_handle);
    pc::int86(0x21, cl);
    return c.byte_count;
}

void peel_file(const char* name, const unsigned char* buffer, unsigned length, const uint16_t* stamp) {
    Context& c = ctx();
    pc::Regs r = dos_call(0x3C00, const_cast<char*>(name));
    r.cx = 0;
    pc::int86(0x21, r);
    if (r.carry()) return;
    c.file_handle = r.ax;
    c.byte_count = length;

    pc::Regs w = dos_call(0x4000, const_cast<unsigned char*>(buffer));
    w.bx = uint16_t(c.file_handle);
    w.cx = uint16_t(length);
    pc::int86(0x21, w);

    pc::Regs t;
    t.ax = 0x5701;
    t.bx = uint16_t(c.file_handle);
    t.cx = stamp[0];
    t.dx = stamp[1];
    pc::int86(0x21, t);

    pc::Regs cl;
    cl.ax = 0x3E00;
    cl.bx = uint16_t(c.file_handle);
    pc::int86(0x21, cl);
}

int is_vol_label(const char* label) {
    Context& c = ctx();
    pc::Regs d = dos_call(0x1A00, c.dta);
    pc::int86(0x21, d);
    pc::Regs s = dos_call(0x1100, c.xfcb);
    pc::int86(0x21, s);
    if (s.al() == 0xFF) return 0;
    const unsigned char* found = c.dta + 8;
    for (int i = 0; i < 11; ++i) {
#if defined(UTILS_EDITION_SUITE)
        if (i == 7) continue;  // the suite's labels carry a placeholder here
#endif
        if (found[i] != static_cast<unsigned char>(label[i])) return 0;
    }
    return 1;
}

}  // inline namespace UTILS_EDITION
}  // namespace utils
