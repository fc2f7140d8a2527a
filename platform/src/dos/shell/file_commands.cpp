// DIR, VOL, TYPE, MD, RD, CD, REN and DEL, working on the FAT volumes of the
// drives.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "dos/shell/commands.h"
#include "dos/shell/text.h"
#include "pc/dos.h"
#include "pc/machine.h"

namespace pc::cmd {

using fat::FatError;

namespace {

void print_error(Shell& sh, FatError e) { sh.printf("%s\r\n", fat::message(e)); }

}  // namespace

// " Volume in drive C is LABEL" or " ... has no label", as DIR and VOL
// begin.
void volume_line(Shell& sh, fat::Volume& vol, int drive) {
    std::string label;
    char d = char('A' + drive);
    if (vol.get_label(label) == FatError::None) {
        while (!label.empty() && label.back() == ' ') label.pop_back();
        sh.printf("\r\n Volume in drive %c is %s\r\n", d, label.c_str());
    } else {
        sh.printf("\r\n Volume in drive %c has no label\r\n", d);
    }
}

namespace {

// DIR /P: after each screenful (23 lines, with the question and the line
// after it the screen's 25) "Strike a key when ready . . . " and a key.
struct Pager {
    Shell& sh;
    bool on;
    int lines = 0;
    void line(const std::string& text) {
        sh.print(text + "\r\n");
        if (!on || ++lines < 23) return;
        sh.print("Strike a key when ready . . . ");
        if (sh.read_char() == 0) sh.read_char();
        sh.print("\r\n");
        lines = 0;
    }
};

}  // namespace

int dir(Shell& sh, const CommandLine&, const Arguments& a) {
    Place p;
    if (!resolve(sh, a.words.empty() ? std::string() : a.words[0], p)) return 1;
    auto vol = mount(sh, p.drive);
    if (!vol) return 1;
    Pager page{sh, a.has("/P")};
    const bool wide = a.has("/W");
    volume_line(sh, *vol, p.drive);
    page.lines = 2;
    std::string folder = p.path, pat = "*.*";
    if (p.wild() || (!p.path.empty() && !vol->is_directory(p.path))) {
        folder = p.dir();
        pat = p.leaf();
        if (pat.find('.') == std::string::npos) pat += ".*";
    }
    page.line(" Directory of  " + show_path(p.drive, folder));
    page.line("");
    std::vector<fat::DirEntry> list;
    FatError err = vol->list(folder, pat, list);
    if (err != FatError::None) {
        print_error(sh, err);
        return 1;
    }
    int shown = 0;
    std::string row;  // DIR /W: five names a row
    for (auto& e : list) {
        if (!dir_lists(e)) continue;
        ++shown;
        if (!wide) {
            page.line(dir_entry_line(e));
            continue;
        }
        row += (row.empty() ? "" : "    ") + dir_name_columns(e);
        if (shown % 5 == 0) {
            page.line(row);
            row.clear();
        }
    }
    if (!row.empty()) page.line(row);
    if (shown == 0) page.line("File not found");
    uint32_t free_clusters = 0;
    vol->free_clusters(free_clusters);
    sh.print(dir_free_line(shown, uint64_t(free_clusters) * vol->cluster_bytes()) + "\r\n");
    return shown ? 0 : 1;
}

int vol(Shell& sh, const CommandLine&, const Arguments& a) {
    Place p;
    if (!resolve(sh, a.words.empty() ? std::string() : a.words[0], p)) return 1;
    auto v = mount(sh, p.drive);
    if (!v) return 1;
    volume_line(sh, *v, p.drive);
    return 0;
}

namespace {

// The place a command's first parameter names; false after the message
// when there is none or its drive does not exist.
bool first_place(Shell& sh, const Arguments& a, Place& p) {
    if (a.words.empty()) {
        sh.print("Required parameter missing\r\n");
        return false;
    }
    return resolve(sh, a.words[0], p);
}

}  // namespace

namespace {

// TYPE of a device: what it gives, up to a Ctrl-Z (NUL gives nothing, CON
// the lines typed until a Ctrl-Z).
int type_device(Shell& sh, const std::string& path, const DeviceName& dev) {
    std::string z = path;
    Regs r;
    r.ax = 0x3D00;
    r.ptr = z.data();
    sh.machine().interrupt(0x21, r);
    if (r.carry()) {
        sh.print("Invalid filename or file not found\r\n");
        return 1;
    }
    const uint16_t h = r.ax;
    int status = 0;
    for (;;) {
        char buf[128];
        Regs rd;
        rd.ax = 0x3F00;
        rd.bx = h;
        rd.cx = sizeof buf;
        rd.ptr = buf;
        sh.machine().interrupt(0x21, rd);
        if (rd.carry()) {
            sh.printf("Not ready error reading device %s\r\n", dev.name.c_str());
            status = 1;
            break;
        }
        if (rd.ax == 0) break;
        const std::string got(buf, rd.ax);
        const size_t eof = got.find('\x1a');
        sh.print(got.substr(0, eof));
        if (eof != std::string::npos) break;
    }
    Regs c;
    c.ax = 0x3E00;
    c.bx = h;
    sh.machine().interrupt(0x21, c);
    return status;
}

}  // namespace

int type(Shell& sh, const CommandLine&, const Arguments& a) {
    Place p;
    if (!first_place(sh, a, p)) return 1;
    if (const DeviceName dev = dos_device(a.words[0]); dev.kind != DosDevice::None)
        return type_device(sh, a.words[0], dev);
    if (p.wild()) {
        sh.print("Invalid filename or file not found\r\n");
        return 1;
    }
    auto vol = mount(sh, p.drive);
    if (!vol) return 1;
    std::vector<uint8_t> data;
    FatError err = vol->read_file(p.path, data);
    if (err == FatError::Corrupt || err == FatError::DeviceError) {
        // The file is there but cannot be read whole.
        sh.printf("Cannot read %s: %s\r\n", show_path(p.drive, p.path).c_str(), fat::message(err));
        return 1;
    }
    if (err != FatError::None) {
        sh.print("Invalid filename or file not found\r\n");
        return 1;
    }
    auto end = std::find(data.begin(), data.end(), uint8_t(0x1A));
    sh.print(std::string(data.begin(), end));
    return 0;
}

int md(Shell& sh, const CommandLine&, const Arguments& a) {
    Place p;
    if (!first_place(sh, a, p)) return 1;
    auto vol = mount(sh, p.drive);
    if (!vol) return 1;
    FatError err = p.path.empty() || dos_device(p.path).kind != DosDevice::None ? FatError::Exists : vol->mkdir(p.path);
    if (err != FatError::None) {
        sh.print("Unable to create directory\r\n");
        return 1;
    }
    return 0;
}

int rd(Shell& sh, const CommandLine&, const Arguments& a) {
    Place p;
    if (!first_place(sh, a, p)) return 1;
    auto vol = mount(sh, p.drive);
    if (!vol) return 1;
    Drives& drives = sh.machine().dos().drives();
    // The root, a file, a directory that still holds entries and the
    // current directory of its drive are not removed.
    FatError err = p.path.empty() || drives.cwd(p.drive) == p.path ? FatError::NotEmpty : vol->rmdir(p.path);
    if (err == FatError::WriteProtected || err == FatError::DeviceError || err == FatError::Corrupt) {
        print_error(sh, err);
        return 1;
    }
    if (err != FatError::None) {
        sh.print("Invalid path, not directory,\r\nor directory not empty\r\n");
        return 1;
    }
    return 0;
}

int ren(Shell& sh, const CommandLine&, const Arguments& a) {
    if (a.words.size() != 2) {
        sh.print("Invalid number of parameters\r\n");
        return 1;
    }
    Place p;
    if (!resolve(sh, a.words[0], p)) return 1;
    // The new name is a name only: it stays in the old one's directory.
    const std::string& to = a.words[1];
    if (to.find_first_of(":\\/") != std::string::npos) {
        sh.print("Invalid parameter\r\n");
        return 1;
    }
    if (dos_device(to).kind != DosDevice::None || dos_device(a.words[0]).kind != DosDevice::None) {
        sh.print("Duplicate file name or File not found\r\n");
        return 1;
    }
    auto vol = mount(sh, p.drive);
    if (!vol) return 1;
    std::vector<fat::DirEntry> all, files;
    FatError err = vol->list(p.dir(), p.leaf(), all);
    for (auto& e : all)
        if (!(e.attr & (fat::ATTR_VOLUME | fat::ATTR_HIDDEN | fat::ATTR_SYSTEM)) && e.name != "." && e.name != "..")
            files.push_back(e);
    if (err != FatError::None || files.empty()) {
        sh.print("Duplicate file name or File not found\r\n");
        return 1;
    }
    bool failed = false;
    for (auto& e : files) {
        FatError r = vol->rename(join(p.dir(), e.name), join(p.dir(), apply_pattern(e.name, upper(to))));
        if (r == FatError::WriteProtected || r == FatError::DeviceError || r == FatError::Corrupt) {
            print_error(sh, r);
            return 1;
        }
        failed |= r != FatError::None;
    }
    if (failed) sh.print("Duplicate file name or File not found\r\n");
    return failed ? 1 : 0;
}

int cd(Shell& sh, const CommandLine&, const Arguments& a) {
    Drives& drives = sh.machine().dos().drives();
    if (a.words.empty()) {
        int d = drives.current();
        sh.printf("%s\r\n", show_path(d, drives.cwd(d)).c_str());
        return 0;
    }
    Place p;
    if (!resolve(sh, a.words[0], p)) return 1;
    auto vol = mount(sh, p.drive);
    if (!vol) return 1;
    if (!p.path.empty() && !vol->is_directory(p.path)) {
        sh.print("Invalid directory\r\n");
        return 1;
    }
    drives.set_cwd(p.drive, p.path);
    return 0;
}

int del(Shell& sh, const CommandLine&, const Arguments& a) {
    Place p;
    if (!first_place(sh, a, p)) return 1;
    auto vol = mount(sh, p.drive);
    if (!vol) return 1;
    std::string dir;
    std::vector<fat::DirEntry> files;
    bool pattern = false;
    FatError err = expand(*vol, p, dir, files, pattern);
    bool everything = pattern && (!p.wild() || p.leaf() == "*.*" || p.leaf() == "????????.???");
    if (everything && !files.empty() &&
        !ask_yes_no(sh, "Are you sure (Y/N)? "))
        return 1;
    if (err != FatError::None || files.empty()) {
        sh.print("File not found\r\n");
        return 1;
    }
    int status = 0;
    for (auto& e : files) {
        err = vol->remove(join(dir, e.name));
        if (err == FatError::AccessDenied) {
            sh.printf("Access denied - %s\r\n", e.name.c_str());
            status = 1;
        } else if (err != FatError::None) {
            print_error(sh, err);
            return 1;
        }
    }
    return status;
}

}  // namespace pc::cmd

namespace pc {

bool dir_lists(const fat::DirEntry& e) {
    return !(e.attr & (fat::ATTR_HIDDEN | fat::ATTR_SYSTEM | fat::ATTR_VOLUME));
}

std::string dir_name_columns(const fat::DirEntry& e) {
    std::string base = e.name, ext;
    size_t dot = base.find('.');
    if (dot != std::string::npos && base != "." && base != "..") {
        ext = base.substr(dot + 1);
        base = base.substr(0, dot);
    }
    char out[16];
    std::snprintf(out, sizeof out, "%-8s %-3s", base.c_str(), ext.c_str());
    return out;
}

std::string dir_entry_line(const fat::DirEntry& e) {
    const fat::Stamp s = e.stamp;
    int day = s.date & 31, month = (s.date >> 5) & 15, year = 1980 + (s.date >> 9);
    int hour = s.time >> 11, minute = (s.time >> 5) & 63;
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%2d-%02d-%02d  %2d:%02d%c", month, day, year % 100,
                  hour % 12 == 0 ? 12 : hour % 12, minute, hour < 12 ? 'a' : 'p');
    char line[96];
    if (e.is_dir())
        std::snprintf(line, sizeof line, "%s <DIR>     %s", dir_name_columns(e).c_str(), stamp);
    else
        std::snprintf(line, sizeof line, "%s%9u  %s", dir_name_columns(e).c_str(), unsigned(e.size), stamp);
    return line;
}

std::string dir_free_line(int files, uint64_t free_bytes) {
    char line[64];
    std::snprintf(line, sizeof line, "%9d File(s) %9llu bytes free", files, (unsigned long long)free_bytes);
    return line;
}

}  // namespace pc
