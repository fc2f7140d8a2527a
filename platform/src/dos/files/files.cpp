// int 21h file functions and int 25h, on the FAT volumes of the drives.
//
// Buffers named by DS:DX (DS:SI, DS:BX) are taken from Regs::ptr when the
// caller gives a host address there, else from simulated memory.  Every call
// mounts the drive's volume afresh, so a diskette change between calls is
// always seen; an open file is found again through the place of its entry.
#include "dos/files/files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/call_buffer.h"
#include "pc/clock.h"
#include "pc/dos.h"
#include "pc/drives.h"
#include "pc/hw/disk_status.h"
#include "pc/machine.h"
#include "pc/memory.h"

namespace pc {

using fat::FatError;

namespace {

// DOS error codes.
constexpr uint16_t E_FUNCTION = 1, E_NOT_FOUND = 2, E_PATH = 3, E_TOO_MANY = 4, E_ACCESS = 5,
                   E_HANDLE = 6, E_ACCESS_CODE = 0x0C, E_DRIVE = 0x0F, E_CURRENT_DIR = 0x10,
                   E_NO_MORE = 0x12, E_WRITE_PROTECT = 0x13, E_NOT_READY = 0x15,
                   E_GENERAL = 0x1F;

uint16_t dos_code(FatError e) {
    switch (e) {
    case FatError::None: return 0;
    case FatError::NotFound: return E_NOT_FOUND;
    case FatError::PathNotFound:
    case FatError::NotDirectory:
    case FatError::BadName: return E_PATH;
    case FatError::Exists:
    case FatError::DiskFull:
    case FatError::DirFull:
    case FatError::IsDirectory:
    case FatError::NotEmpty:
    case FatError::AccessDenied: return E_ACCESS;
    case FatError::WriteProtected: return E_WRITE_PROTECT;
    case FatError::DeviceError: return E_NOT_READY;
    case FatError::Corrupt:
    case FatError::NoFilesystem: return E_GENERAL;
    }
    return E_GENERAL;
}

// A buffer of the caller at SEG:OFF, or at the host address it passed;
// offsets wrap inside the segment.
CallBuffer buffer_at(Machine& m, void* host, uint16_t seg, uint16_t off) {
    return CallBuffer(m.mem(), host, seg, off, CallBuffer::Addressing::InSegment);
}

CallBuffer at_dx(Machine& m, Regs& r) { return buffer_at(m, r.ptr, r.ds, r.dx); }

// The 32 bytes of a directory entry.
void entry_bytes(const fat::DirEntry& e, uint8_t out[32]) {
    std::memset(out, 0, 32);
    std::memcpy(out, e.raw, 11);
    out[11] = e.attr;
    out[22] = uint8_t(e.stamp.time);
    out[23] = uint8_t(e.stamp.time >> 8);
    out[24] = uint8_t(e.stamp.date);
    out[25] = uint8_t(e.stamp.date >> 8);
    out[26] = uint8_t(e.first_cluster);
    out[27] = uint8_t(e.first_cluster >> 8);
    for (int i = 0; i < 4; ++i) out[28 + i] = uint8_t(e.size >> (8 * i));
}

// Splits a volume path into its directory and last component.
void split_last(const std::string& path, std::string& dir, std::string& leaf) {
    size_t k = path.rfind('\\');
    if (k == std::string::npos) {
        dir.clear();
        leaf = path;
    } else {
        dir = path.substr(0, k);
        leaf = path.substr(k + 1);
    }
}

// The found entry in a 4Eh/4Fh transfer area record (bytes 21 to 42: attribute,
// time, date, size, "NAME.EXT" with its zero).
void found_record(const fat::DirEntry& e, uint8_t rec[43]) {
    std::memset(rec + 21, 0, 43 - 21);
    rec[21] = e.attr;
    rec[22] = uint8_t(e.stamp.time);
    rec[23] = uint8_t(e.stamp.time >> 8);
    rec[24] = uint8_t(e.stamp.date);
    rec[25] = uint8_t(e.stamp.date >> 8);
    for (int i = 0; i < 4; ++i) rec[26 + i] = uint8_t(e.size >> (8 * i));
    std::string name = e.is_label() ? fat::show_83(e.raw) : e.name;
    std::memcpy(rec + 30, name.c_str(), std::min<size_t>(name.size(), 12));
}

// Whether an entry is returned to a search with attribute mask `attr`.
bool attr_selects(const fat::DirEntry& e, uint8_t attr) {
    if (attr == fat::ATTR_VOLUME) return e.is_label();
    if (e.is_label()) return (attr & fat::ATTR_VOLUME) != 0;
    uint8_t special = e.attr & (fat::ATTR_HIDDEN | fat::ATTR_SYSTEM | fat::ATTR_DIRECTORY);
    return (special & ~attr) == 0;
}

}  // namespace

FileServices::FileServices(Machine& m, DosSystem& dos) : m_(m), dos_(dos) { install(); }
FileServices::~FileServices() = default;

void FileServices::fail(Regs& r, uint16_t code) {
    r.ax = code;
    r.set_carry(true);
}
void FileServices::fail(Regs& r, FatError e) { fail(r, dos_code(e)); }

bool FileServices::resolve(Regs& r, const std::string& path, int& drive, std::string& vol_path) {
    Drives& d = dos_.drives();
    if (!d.resolve(path, drive, vol_path)) {
        fail(r, E_PATH);
        return false;
    }
    if (!d.valid(drive)) {
        fail(r, E_DRIVE);
        return false;
    }
    return true;
}

std::unique_ptr<fat::Volume> FileServices::mount_for(Regs& r, int drive) {
    m_.note_activity();
    FatError e;
    auto v = dos_.drives().mount(drive, e);
    if (!v) fail(r, e == FatError::DeviceError ? E_NOT_READY : dos_code(e));
    return v;
}

std::unique_ptr<fat::Volume> FileServices::mount_path(Regs& r, int& drive, std::string& vol_path) {
    if (!resolve(r, at_dx(m_, r).asciiz(), drive, vol_path)) return nullptr;
    return mount_for(r, drive);
}

void FileServices::finish(Regs& r, FatError e) {
    if (e != FatError::None) return fail(r, e);
    r.set_carry(false);
}

FileServices::Open* FileServices::handle(Regs& r) {
    if (r.bx >= MAX_HANDLES || !files_[r.bx].used) {
        fail(r, E_HANDLE);
        return nullptr;
    }
    return &files_[r.bx];
}

void FileServices::install() { m_.install_service(0x25, [this](Regs& r) { dos_25_absolute_read(r); }); }

// 0Eh select drive: AL = number of drive letters.
void FileServices::dos_210e_select_drive(Regs& r) {
    dos_.drives().set_current(r.dl());
    r.set_al(uint8_t(std::max(5, dos_.drives().count())));
}

// 19h current drive.
void FileServices::dos_2119_current_drive(Regs& r) { r.set_al(uint8_t(dos_.drives().current())); }

// 1Ah set the disk transfer area (DS:DX); 2Fh get it (ES:BX).
void FileServices::dos_211a_set_dta(Regs& r) {
    dta_host_ = r.ptr;
    dta_ = FarPtr{r.ds, r.dx};
}
void FileServices::dos_212f_get_dta(Regs& r) {
    r.es = dta_.seg;
    r.bx = dta_.off;
    r.ptr = dta_host_;
}

// 2Ah get date, 2Ch get time: the machine's clock.
void FileServices::dos_212a_get_date(Regs& r) {
    int64_t us = m_.clock().now_us();
    CivilTime t = us_to_civil(us);
    r.cx = uint16_t(t.year);
    r.set_dh(uint8_t(t.month));
    r.set_dl(uint8_t(t.day));
    r.set_al(uint8_t(day_of_week(us) - 1));
}
void FileServices::dos_212c_get_time(Regs& r) {
    CivilTime t = m_.clock().now();
    r.set_ch(uint8_t(t.hour));
    r.set_cl(uint8_t(t.minute));
    r.set_dh(uint8_t(t.second));
    r.set_dl(uint8_t(t.micro / 10000));
}

namespace {
uint8_t bcd(int v) { return uint8_t((v / 10) << 4 | v % 10); }
}  // namespace

// 2Bh set date (CX year 1980-2099, DH month, DL day), 2Dh set time (CH
// hours, CL minutes, DH seconds, DL hundredths): AL = 0, or FFh for a
// value that names no date or time.  As DOS 3.30 does, the clock chip is
// set through the BIOS (int 1Ah 05h, 03h), which sets the machine's clock.
void FileServices::dos_212b_set_date(Regs& r) {
    const int year = r.cx, month = r.dh(), day = r.dl();
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    if (year < 1980 || year > 2099 || month < 1 || month > 12 || day < 1 ||
        day > days[month - 1] + (month == 2 && leap ? 1 : 0)) {
        r.set_al(0xFF);
        return;
    }
    Regs b;
    b.ax = 0x0500;
    b.set_ch(bcd(year / 100));
    b.set_cl(bcd(year % 100));
    b.set_dh(bcd(month));
    b.set_dl(bcd(day));
    m_.interrupt(0x1A, b);
    r.set_al(0);
}

void FileServices::dos_212d_set_time(Regs& r) {
    if (r.ch() > 23 || r.cl() > 59 || r.dh() > 59 || r.dl() > 99) {
        r.set_al(0xFF);
        return;
    }
    Regs b;
    b.ax = 0x0300;
    b.set_ch(bcd(r.ch()));
    b.set_cl(bcd(r.cl()));
    b.set_dh(bcd(r.dh()));
    b.set_dl(0);  // no daylight saving
    m_.interrupt(0x1A, b);
    r.set_al(0);
}

// 36h free space of drive DL (0 = current).
void FileServices::dos_2136_free_space(Regs& r) {
    int drive = r.dl() ? r.dl() - 1 : dos_.drives().current();
    Regs probe = r;
    auto v = dos_.drives().valid(drive) ? mount_for(probe, drive) : nullptr;
    uint32_t free_n = 0;
    if (!v || v->free_clusters(free_n) != FatError::None) {
        r.ax = 0xFFFF;
        return;
    }
    r.ax = uint16_t(v->cluster_bytes() / SECTOR_SIZE);
    r.bx = uint16_t(free_n);
    r.cx = SECTOR_SIZE;
    r.dx = uint16_t(v->cluster_count());
}

// --- Handles -----------------------------------------------------------------

void FileServices::dos_213c_open(Regs& r, bool create) {
    std::string path = at_dx(m_, r).asciiz();
    uint8_t mode = create ? 2 : uint8_t(r.al() & 7);
    if (mode > 2) return fail(r, E_ACCESS_CODE);
    int drive = 0;
    std::string vp;
    if (!resolve(r, path, drive, vp)) return;
    int h = FIRST_FILE;
    while (h < MAX_HANDLES && files_[h].used) ++h;
    if (h == MAX_HANDLES) return fail(r, E_TOO_MANY);
    // A device's name in any directory opens the device; a directory
    // named before it must be there.
    if (DeviceName dev = dos_device(path); dev.kind != DosDevice::None) {
        size_t cut = vp.rfind('\\');
        if (cut != std::string::npos) {
            auto v = mount_for(r, drive);
            if (!v) return;
            if (!v->is_directory(vp.substr(0, cut))) return fail(r, E_PATH);
        }
        files_[h] = Open{true, drive, {}, 0, mode, int(programs_.size()), dev};
        r.ax = uint16_t(h);
        r.set_carry(false);
        return;
    }
    auto v = mount_for(r, drive);
    if (!v) return;
    fat::FileRef ref;
    FatError e = create ? v->create(vp, uint8_t(r.cx), ref) : v->open(vp, ref);
    if (e != FatError::None) return fail(r, e);
    if (!create && mode != 0 && (ref.entry.attr & fat::ATTR_READONLY)) return fail(r, E_ACCESS);
    files_[h] = Open{true, drive, ref, 0, mode, int(programs_.size()), {}};
    r.ax = uint16_t(h);
    r.set_carry(false);
}

void FileServices::dos_213e_close(Regs& r) {
    if (r.bx < FIRST_FILE) {  // the standard devices stay open
        r.set_carry(false);
        return;
    }
    Open* f = handle(r);
    if (!f) return;
    f->used = false;
    if (stdin_ == r.bx) stdin_ = -1;
    if (stdout_ == r.bx) stdout_ = -1;
    r.set_carry(false);
}

FileServices::Open* FileServices::usable(int h, uint8_t refused_mode, uint16_t& error) {
    error = 0;
    if (h < 0 || h >= MAX_HANDLES || !files_[h].used) {
        error = E_HANDLE;
        return nullptr;
    }
    if (files_[h].mode == refused_mode) {
        error = E_ACCESS;
        return nullptr;
    }
    return &files_[h];
}

int FileServices::read_handle(int h, uint8_t* buf, uint32_t n, uint16_t& error) {
    Open* open = usable(h, 1, error);
    if (!open) return -1;
    Open& f = *open;
    switch (f.device.kind) {
    case DosDevice::None: break;
    case DosDevice::Con: return int(console_read(buf, n));
    case DosDevice::Nul: return 0;
    case DosDevice::Printer: error = E_ACCESS; return -1;  // nothing to read from a printer
    case DosDevice::Serial: error = E_NOT_READY; return -1;
    }
    m_.note_activity();
    FatError e;
    auto v = dos_.drives().mount(f.drive, e);
    if (v) e = v->reopen(f.ref);
    uint32_t got = 0;
    if (v && e == FatError::None) e = v->read(f.ref, f.pos, buf, n, got);
    if (e != FatError::None) {
        error = dos_code(e);
        return -1;
    }
    f.pos += got;
    return int(got);
}

int FileServices::read_stdin_byte() {
    if (stdin_ >= 0) {
        uint8_t b = 0;
        uint16_t err = 0;
        int n = read_handle(stdin_, &b, 1, err);
        return n == 1 ? b : -1;
    }
    Regs k;
    k.ax = 0x0000;
    m_.interrupt(0x16, k);
    return k.al();
}

size_t FileServices::console_read(uint8_t* buf, size_t n) {
    if (pending_input_.empty()) {
        std::string line;
        for (;;) {
            Regs k;
            k.ax = 0x0000;
            m_.interrupt(0x16, k);
            char c = char(k.al());
            if (c == 0 && k.ah() == 0x40) c = 0x1A;  // F6
            if (c == '\r') break;
            if (c == '\b') {
                if (!line.empty()) {
                    // A Ctrl-Z was shown as "^Z": both go.
                    const bool z = line.back() == 0x1A;
                    line.pop_back();
                    dos_.console_write(z ? "\b\b  \b\b" : "\b \b", z ? 6 : 3);
                }
                continue;
            }
            if (c == 0 || line.size() >= 127) continue;
            line.push_back(c);
            if (c == 0x1A)
                dos_.console_write("^Z", 2);
            else
                dos_.console_write(&c, 1);
        }
        dos_.console_write("\r\n", 2);
        pending_input_ = line + "\r\n";
    }
    size_t k = std::min<size_t>(n, pending_input_.size());
    std::memcpy(buf, pending_input_.data(), k);
    pending_input_.erase(0, k);
    return k;
}

void FileServices::dos_213f_read(Regs& r) {
    uint16_t n = r.cx;
    int h = r.bx;
    if (h < FIRST_FILE && !(h == 0 && stdin_ >= 0)) {
        if (h >= 3) {  // AUX and PRN have nothing to read
            r.ax = 0;
            r.set_carry(false);
            return;
        }
        // The console: one line from the keyboard, with echo, ending CR LF.
        std::vector<uint8_t> line(n);
        size_t k = console_read(line.data(), n);
        at_dx(m_, r).write(0, line.data(), k);
        r.ax = uint16_t(k);
        r.set_carry(false);
        return;
    }
    if (h == 0) h = stdin_;
    std::vector<uint8_t> tmp(n);
    uint16_t err = 0;
    int got = read_handle(h, tmp.data(), n, err);
    if (got < 0) return fail(r, err);
    CallBuffer out = at_dx(m_, r);
    out.write(0, tmp.data(), size_t(got));
    r.ax = uint16_t(got);
    r.set_carry(false);
}

void FileServices::dos_2140_write(Regs& r) {
    uint16_t n = r.cx;
    std::vector<uint8_t> tmp(n);
    at_dx(m_, r).read(0, tmp.data(), n);
    int h = r.bx;
    if (h == 1 && stdout_ >= 0) h = stdout_;
    if (h < FIRST_FILE) {
        if (h <= 2) dos_.console_write(reinterpret_cast<const char*>(tmp.data()), n);
        r.ax = n;
        r.set_carry(false);
        return;
    }
    uint16_t err = 0;
    int put = write_handle(h, tmp.data(), n, err);
    if (put < 0) return fail(r, err);
    r.ax = uint16_t(put);
    r.set_carry(false);
}

int FileServices::write_handle(int h, const uint8_t* data, uint32_t n, uint16_t& error) {
    Open* open = usable(h, 0, error);
    if (!open) return -1;
    Open& f = *open;
    switch (f.device.kind) {
    case DosDevice::None: break;
    case DosDevice::Con: dos_.console_write(reinterpret_cast<const char*>(data), n); return int(n);
    case DosDevice::Nul: return int(n);
    case DosDevice::Printer:
    case DosDevice::Serial: error = E_NOT_READY; return -1;
    }
    Regs r;
    auto v = mount_for(r, f.drive);
    if (!v) {
        error = r.ax;
        return -1;
    }
    FatError e = v->reopen(f.ref);
    if (e == FatError::None && n == 0) e = v->truncate(f.ref, f.pos);  // a write of nothing sets the size
    uint32_t put = 0;
    if (e == FatError::None && n > 0) {
        e = v->write(f.ref, f.pos, data, n, put);
        f.pos += put;
    }
    // A full disk is a short count, not an error.
    if (e != FatError::None && e != FatError::DiskFull) {
        error = dos_code(e);
        return -1;
    }
    return int(put);
}

void FileServices::write_stdout(const char* text, size_t length) {
    if (stdout_ < 0) {
        dos_.console_write(text, length);
        return;
    }
    if (stdout_refused_ || length == 0) return;
    uint16_t err = 0;
    if (write_handle(stdout_, reinterpret_cast<const uint8_t*>(text), uint32_t(length), err) >= 0) return;
    // What the device or the file did not take is lost, as DOS loses it
    // once the operator answers Abort; the console says so once.
    stdout_refused_ = true;
    const Open& f = files_[stdout_];
    std::string why = f.device.kind != DosDevice::None ? "Not ready error writing device " + f.device.name
                                                       : "Write fault error writing the redirected output";
    why += "\r\n";
    dos_.console_write(why.data(), why.size());
}

void FileServices::dos_2142_seek(Regs& r) {
    if (r.bx < FIRST_FILE || (r.bx < MAX_HANDLES && files_[r.bx].used && files_[r.bx].device.kind != DosDevice::None)) {
        r.ax = 0;
        r.dx = 0;
        r.set_carry(false);
        return;
    }
    Open* f = handle(r);
    if (!f) return;
    int64_t off = int32_t((uint32_t(r.cx) << 16) | r.dx);
    int64_t base = 0;
    switch (r.al()) {
    case 0: base = 0; break;
    case 1: base = f->pos; break;
    case 2: {
        auto v = mount_for(r, f->drive);
        if (!v) return;
        FatError e = v->reopen(f->ref);
        if (e != FatError::None) return fail(r, e);
        base = f->ref.entry.size;
        break;
    }
    default: return fail(r, E_FUNCTION);
    }
    int64_t pos = base + off;
    if (pos < 0) return fail(r, E_FUNCTION);
    if (pos > 0xFFFFFFFFll) pos = 0xFFFFFFFFll;
    f->pos = uint32_t(pos);
    r.ax = uint16_t(f->pos);
    r.dx = uint16_t(f->pos >> 16);
    r.set_carry(false);
}

void FileServices::dos_2157_stamp(Regs& r) {
    Open* f = handle(r);
    if (!f) return;
    if (f->device.kind != DosDevice::None) return fail(r, E_HANDLE);
    auto v = mount_for(r, f->drive);
    if (!v) return;
    FatError e = v->reopen(f->ref);
    if (e != FatError::None) return fail(r, e);
    if (r.al() == 0) {
        r.cx = f->ref.entry.stamp.time;
        r.dx = f->ref.entry.stamp.date;
    } else if (r.al() == 1) {
        e = v->set_stamp(f->ref, fat::Stamp{r.cx, r.dx});
        if (e != FatError::None) return fail(r, e);
    } else {
        return fail(r, E_FUNCTION);
    }
    r.set_carry(false);
}

// --- Names ---------------------------------------------------------------------

void FileServices::dos_2141_delete(Regs& r) {
    int drive = 0;
    std::string vp;
    auto v = mount_path(r, drive, vp);
    if (!v) return;
    finish(r, v->remove(vp));
}

void FileServices::dos_2156_rename(Regs& r) {
    int d1 = 0, d2 = 0;
    std::string from, to;
    if (!resolve(r, at_dx(m_, r).asciiz(), d1, from)) return;
    CallBuffer dst = buffer_at(m_, nullptr, r.es, r.di);
    if (!resolve(r, dst.asciiz(), d2, to)) return;
    if (d1 != d2) return fail(r, 0x11);  // not the same device
    auto v = mount_for(r, d1);
    if (!v) return;
    finish(r, v->rename(from, to));
}

// 5Ah create a file of a name no file of the directory at DS:DX (ending in
// "\") has, with attributes CX: eight hex digits from the clock, appended
// to the caller's path.  AX = the handle.
void FileServices::dos_215a_create_unique(Regs& r) {
    CallBuffer buf = at_dx(m_, r);
    std::string dir = buf.asciiz();
    int drive = 0;
    std::string vp;
    if (!resolve(r, dir.empty() ? std::string(".") : dir, drive, vp)) return;
    int h = FIRST_FILE;
    while (h < MAX_HANDLES && files_[h].used) ++h;
    if (h == MAX_HANDLES) return fail(r, E_TOO_MANY);
    auto v = mount_for(r, drive);
    if (!v) return;
    if (!vp.empty() && !v->is_directory(vp)) return fail(r, E_PATH);
    if (!dir.empty() && dir.back() != '\\' && dir.back() != '/' && dir.back() != ':') dir += '\\';
    uint32_t n = uint32_t(m_.clock().now_us() / 10000);
    for (int tries = 0; tries < 256; ++tries, ++n) {
        char name[9];
        std::snprintf(name, sizeof name, "%08X", n);
        const std::string path = vp.empty() ? name : vp + "\\" + name;
        fat::DirEntry e;
        FatError st = v->stat(path, e);
        if (st == FatError::None) continue;
        if (st != FatError::NotFound) return fail(r, st);
        fat::FileRef ref;
        if (FatError c = v->create(path, uint8_t(r.cx), ref); c != FatError::None) return fail(r, c);
        const std::string full = dir + name;
        buf.write(0, reinterpret_cast<const uint8_t*>(full.c_str()), full.size() + 1);
        files_[h] = Open{true, drive, ref, 0, 2, int(programs_.size()), {}};
        r.ax = uint16_t(h);
        r.set_carry(false);
        return;
    }
    fail(r, E_ACCESS);
}

void FileServices::dos_2143_attr(Regs& r) {
    int drive = 0;
    std::string vp;
    auto v = mount_path(r, drive, vp);
    if (!v) return;
    if (r.al() == 0) {
        fat::DirEntry e;
        FatError err = v->stat(vp, e);
        if (err != FatError::None) return fail(r, err);
        r.cx = e.attr;
    } else if (r.al() == 1) {
        FatError err = v->set_attr(vp, uint8_t(r.cx));
        if (err != FatError::None) return fail(r, err);
    } else {
        return fail(r, E_FUNCTION);
    }
    r.set_carry(false);
}

void FileServices::dos_2139_mkdir(Regs& r, bool remove) {
    int drive = 0;
    std::string vp;
    if (!resolve(r, at_dx(m_, r).asciiz(), drive, vp)) return;
    if (remove && drive == dos_.drives().current() && vp == dos_.drives().cwd(drive))
        return fail(r, E_CURRENT_DIR);
    auto v = mount_for(r, drive);
    if (!v) return;
    FatError e = remove ? v->rmdir(vp) : v->mkdir(vp);
    if (e != FatError::None) return fail(r, e == FatError::NotFound && !remove ? E_PATH : dos_code(e));
    r.set_carry(false);
}

void FileServices::dos_213b_chdir(Regs& r) {
    int drive = 0;
    std::string vp;
    auto v = mount_path(r, drive, vp);
    if (!v) return;
    if (!v->is_directory(vp)) return fail(r, E_PATH);
    dos_.drives().set_cwd(drive, vp);
    r.set_carry(false);
}

void FileServices::dos_2147_getcwd(Regs& r) {
    int drive = r.dl() ? r.dl() - 1 : dos_.drives().current();
    if (!dos_.drives().valid(drive)) return fail(r, E_DRIVE);
    std::string cwd = dos_.drives().cwd(drive).substr(0, 63);
    CallBuffer out = buffer_at(m_, r.ptr, r.ds, r.si);
    out.write(0, reinterpret_cast<const uint8_t*>(cwd.c_str()), cwd.size() + 1);
    r.ax = 0x0100;
    r.set_carry(false);
}

// --- Searches ------------------------------------------------------------------

bool FileServices::next_match(Search& s, fat::DirEntry& out, uint16_t& error) {
    error = E_NO_MORE;
    if (s.next == SIZE_MAX) return false;
    FatError e;
    auto v = dos_.drives().mount(s.drive, e);
    if (!v) {
        error = dos_code(e);
        return false;
    }
    std::vector<fat::DirEntry> all;
    e = v->list(s.dir, s.pattern, all);
    if (e != FatError::None) {
        error = e == FatError::PathNotFound || e == FatError::BadName ? E_PATH : dos_code(e);
        return false;
    }
    for (; s.next < all.size(); ++s.next) {
        if (attr_selects(all[s.next], s.attr)) {
            out = all[s.next++];
            return true;
        }
    }
    return false;
}

void FileServices::dos_214e_find_first(Regs& r) {
    int drive = 0;
    std::string vp;
    if (!resolve(r, at_dx(m_, r).asciiz(), drive, vp)) return;
    m_.note_activity();
    Search s;
    s.drive = drive;
    split_last(vp, s.dir, s.pattern);
    if (s.pattern.empty()) s.pattern = "*.*";
    s.attr = uint8_t(r.cx);
    if (s.attr == fat::ATTR_VOLUME) s.dir.clear();  // labels live in the root
    fat::DirEntry e;
    uint16_t err = 0;
    if (!next_match(s, e, err)) return fail(r, err == E_NO_MORE ? E_NOT_FOUND : err);
    // Keep the search for 4Fh; its number goes into the reserved area.
    if (searches_.size() >= 64) searches_.erase(searches_.begin());
    uint16_t id = next_search_++;
    if (next_search_ == 0) next_search_ = 1;
    searches_[id] = s;
    CallBuffer dta = buffer_at(m_, dta_host_, dta_.seg, dta_.off);
    uint8_t rec[43] = {};
    rec[0] = uint8_t(drive + 1);
    std::memcpy(rec + 1, "QS", 2);
    rec[13] = uint8_t(id);
    rec[14] = uint8_t(id >> 8);
    found_record(e, rec);
    dta.write(0, rec, sizeof rec);
    r.ax = 0;
    r.set_carry(false);
}

void FileServices::dos_214f_find_next(Regs& r) {
    CallBuffer dta = buffer_at(m_, dta_host_, dta_.seg, dta_.off);
    uint16_t id = uint16_t(dta.get(13) | (dta.get(14) << 8));
    auto it = searches_.find(id);
    if (dta.get(1) != 'Q' || dta.get(2) != 'S' || it == searches_.end()) return fail(r, E_NO_MORE);
    fat::DirEntry e;
    uint16_t err = 0;
    if (!next_match(it->second, e, err)) {
        searches_.erase(it);
        return fail(r, err);
    }
    uint8_t rec[43];
    dta.read(0, rec, sizeof rec);
    found_record(e, rec);
    dta.write(0, rec, sizeof rec);
    r.ax = 0;
    r.set_carry(false);
}

// 11h/12h: search by FCB (normal or extended); the found entry goes to the
// DTA after the drive byte (and after the extended header).
void FileServices::dos_2111_fcb_find(Regs& r, bool first) {
    CallBuffer fcb = at_dx(m_, r);
    bool ext = fcb.get(0) == 0xFF;
    size_t base = ext ? 7 : 0;
    if (first) {
        Search s;
        s.fcb = true;
        s.extended = ext;
        s.attr = ext ? fcb.get(6) : 0;
        int drive_byte = fcb.get(base);
        s.drive = drive_byte ? drive_byte - 1 : dos_.drives().current();
        if (!dos_.drives().valid(s.drive)) {
            r.set_al(0xFF);
            return;
        }
        char raw[11];
        for (int i = 0; i < 11; ++i) raw[i] = char(fcb.get(base + 1 + i));
        // The FCB holds the pattern in directory form already.
        std::string name(raw, 8), extn(raw + 8, 3);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        while (!extn.empty() && extn.back() == ' ') extn.pop_back();
        s.pattern = extn.empty() ? name : name + "." + extn;
        if (s.pattern.empty()) s.pattern = "*.*";
        s.dir = s.attr == fat::ATTR_VOLUME ? std::string() : dos_.drives().cwd(s.drive);
        fcb_search_ = s;
        m_.note_activity();
    }
    fat::DirEntry e;
    uint16_t err = 0;
    Search& s = fcb_search_;
    if (!s.fcb || !next_match(s, e, err)) {
        s.next = SIZE_MAX;
        r.set_al(0xFF);
        return;
    }
    CallBuffer dta = buffer_at(m_, dta_host_, dta_.seg, dta_.off);
    uint8_t out[40] = {};
    size_t o = 0;
    if (s.extended) {
        out[0] = 0xFF;
        out[6] = s.attr;
        o = 7;
    }
    out[o] = uint8_t(s.drive + 1);
    entry_bytes(e, out + o + 1);
    dta.write(0, out, o + 33);
    r.set_al(0);
}

// --- int 25h -----------------------------------------------------------------

void FileServices::dos_25_absolute_read(Regs& r) {
    int drive = r.al();
    Drives& d = dos_.drives();
    m_.note_activity();
    BlockDevice* dev = d.valid(drive) ? d.device(drive) : nullptr;
    if (!dev) {
        r.ax = d.valid(drive) ? 0x8002 : 0x0201;  // not ready / bad drive
        r.set_carry(true);
        return;
    }
    uint32_t count = r.cx, first = r.dx;
    if (count == 0) {
        r.set_carry(false);
        return;
    }
    std::vector<uint8_t> buf(size_t(count) * SECTOR_SIZE);
    int s = (first >= dev->sector_count() || count > dev->sector_count() - first)
                ? hw::BIOS_DISK_NOT_FOUND
                : dev->read(first, count, buf.data());
    if (s) {
        r.ax = uint16_t((uint8_t(s) << 8) | (s == hw::BIOS_DISK_TIMEOUT ? 0x02 : 0x08));
        r.set_carry(true);
        return;
    }
    CallBuffer out = buffer_at(m_, r.ptr, r.ds, r.bx);
    out.write(0, buf.data(), buf.size());
    r.set_carry(false);
}

// --- Programs -----------------------------------------------------------------

void FileServices::begin_program() {
    programs_.push_back(Saved{dta_host_, dta_});
    // A new program's transfer area is at offset 80h of its PSP; the
    // caller's buffer is not the child's.
    dta_host_ = nullptr;
    dta_ = FarPtr{0, 0x80};
}

void FileServices::end_program() {
    if (programs_.empty()) return;
    int depth = int(programs_.size());
    for (int h = FIRST_FILE; h < MAX_HANDLES; ++h) {
        if (files_[h].used && files_[h].owner >= depth) {
            files_[h].used = false;
            if (stdin_ == h) stdin_ = -1;
            if (stdout_ == h) stdout_ = -1;
        }
    }
    dta_host_ = programs_.back().dta_host;
    dta_ = programs_.back().dta;
    programs_.pop_back();
}

// --- DosSystem's standard input and program bracket -----------------------------

void DosSystem::begin_program() { files_->begin_program(); }
void DosSystem::end_program() { files_->end_program(); }

void DosSystem::redirect_stdin(int handle) { files_->redirect_stdin(handle); }
void DosSystem::redirect_stdout(int handle) { files_->redirect_stdout(handle); }
int DosSystem::stdout_handle() const { return files_->stdout_handle(); }
void DosSystem::write_stdout(const char* text, size_t length) { files_->write_stdout(text, length); }
int DosSystem::stdin_handle() const { return files_->stdin_handle(); }
int DosSystem::read_stdin_byte() { return files_->read_stdin_byte(); }

}  // namespace pc
