// The C runtime's text-mode file output, on int 21h like a DOS program's.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "pc/api.h"

namespace pc {

struct DosFile {
    uint16_t handle = 0;
    bool failed = false;
};

DosFile* dos_fopen(const char* path, const char* mode) {
    const std::string m = mode ? mode : "";
    Regs r;
    r.ptr = const_cast<char*>(path);
    if (!m.empty() && m[0] == 'w') {
        r.ax = 0x3C00;  // create, truncating
        r.cx = 0;
    } else if (!m.empty() && m[0] == 'a') {
        r.ax = 0x3D01;  // open for writing, then seek to the end
    } else {
        r.ax = m.find('+') != std::string::npos ? 0x3D02 : 0x3D00;
    }
    int86(0x21, r);
    if (r.carry() && !m.empty() && m[0] == 'a') {
        r = Regs{};
        r.ptr = const_cast<char*>(path);
        r.ax = 0x3C00;
        int86(0x21, r);
    } else if (!r.carry() && !m.empty() && m[0] == 'a') {
        Regs s;
        s.ax = 0x4202;
        s.bx = r.ax;
        int86(0x21, s);
    }
    if (r.carry()) return nullptr;
    auto* f = new DosFile;
    f->handle = r.ax;
    return f;
}

namespace {
bool write_raw(DosFile* f, const char* data, size_t n) {
    while (n > 0) {
        const uint16_t chunk = uint16_t(n > 0x8000 ? 0x8000 : n);
        Regs r;
        r.ax = 0x4000;
        r.bx = f->handle;
        r.cx = chunk;
        r.ptr = const_cast<char*>(data);
        int86(0x21, r);
        if (r.carry() || r.ax != chunk) {
            f->failed = true;
            return false;
        }
        data += chunk;
        n -= chunk;
    }
    return true;
}
}  // namespace

int dos_fputs(const char* text, DosFile* f) {
    if (!f) return -1;
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p == '\n') out.push_back('\r');
        out.push_back(*p);
    }
    return write_raw(f, out.data(), out.size()) ? int(out.size()) : -1;
}

int dos_fprintf(DosFile* f, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list copy;
    va_copy(copy, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string text(size_t(n > 0 ? n : 0), '\0');
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, fmt, ap);
    va_end(ap);
    return dos_fputs(text.c_str(), f) < 0 ? -1 : n;
}

int dos_fclose(DosFile* f) {
    if (!f) return -1;
    Regs r;
    r.ax = 0x3E00;
    r.bx = f->handle;
    int86(0x21, r);
    const bool ok = !f->failed && !r.carry();
    delete f;
    return ok ? 0 : -1;
}

}  // namespace pc
