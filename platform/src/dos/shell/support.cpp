// What the commands share: places resolved against the current drive and
// directory, volumes mounted with the reason a drive cannot be read, the
// files a name or wildcard matches, and the operator's answers (Y/N,
// Enter).
#include <algorithm>
#include <cctype>

#include "dos/shell/commands.h"
#include "pc/dos.h"
#include "pc/machine.h"

namespace pc::cmd {

using fat::FatError;

std::string Place::dir() const {
    size_t cut = path.rfind('\\');
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}
std::string Place::leaf() const {
    size_t cut = path.rfind('\\');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}
bool Place::wild() const { return leaf().find_first_of("*?") != std::string::npos; }

std::string join(const std::string& dir, const std::string& name) {
    return dir.empty() ? name : dir + "\\" + name;
}

std::string show_path(int drive, const std::string& path) {
    return std::string(1, char('A' + drive)) + ":\\" + path;
}

bool resolve(Shell& sh, const std::string& text, Place& out) {
    Drives& drives = sh.machine().dos().drives();
    std::string t = text;
    for (char& c : t)
        if (c == '/') c = '\\';
    if (!drives.resolve(t.empty() ? std::string(".") : t, out.drive, out.path) ||
        !drives.valid(out.drive)) {
        sh.print(INVALID_DRIVE);
        return false;
    }
    for (char& c : out.path) c = char(std::toupper(static_cast<unsigned char>(c)));
    return true;
}

std::unique_ptr<fat::Volume> mount(Shell& sh, int drive) {
    FatError err = FatError::None;
    std::string detail;
    auto vol = sh.machine().dos().drives().mount(drive, err, &detail);
    if (vol) return vol;
    char d = char('A' + drive);
    switch (err) {
    case FatError::DeviceError:
        sh.printf("Not ready reading drive %c\r\n", d);
        break;
    case FatError::NoFilesystem:
        sh.printf("Drive %c: holds no DOS volume (not formatted)\r\n", d);
        break;
    case FatError::Corrupt:
        sh.printf("The volume in drive %c: is damaged: %s\r\n", d, detail.c_str());
        break;
    default:
        sh.printf("Cannot read drive %c: %s\r\n", d, fat::message(err));
    }
    return nullptr;
}

bool usable_name(const fat::DirEntry& e) {
    char raw[11];
    return e.name != "." && e.name != ".." && fat::make_83(e.name, raw) == FatError::None &&
           std::equal(raw, raw + 11, e.raw);
}

std::string raw_name(const fat::DirEntry& e) {
    std::string n;
    for (char c : e.raw) n += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
    while (!n.empty() && n.back() == ' ') n.pop_back();
    return "\"" + n + "\"";
}

FatError expand(fat::Volume& vol, const Place& p, std::string& dir, std::vector<fat::DirEntry>& files,
                bool& pattern, std::vector<fat::DirEntry>* damaged) {
    files.clear();
    pattern = p.wild();
    std::string pat;
    if (pattern) {
        dir = p.dir();
        pat = p.leaf();
    } else if (p.path.empty() || vol.is_directory(p.path)) {
        dir = p.path;
        pat = "*.*";
        pattern = true;
    } else {
        dir = p.dir();
        fat::DirEntry e;
        FatError err = vol.stat(p.path, e);
        if (err != FatError::None) return err;
        if (e.is_dir() || e.is_label()) return FatError::NotFound;
        files.push_back(e);
        return FatError::None;
    }
    std::vector<fat::DirEntry> all;
    FatError err = vol.list(dir, pat, all);
    if (err != FatError::None) return err;
    for (auto& e : all) {
        if (e.attr & (fat::ATTR_DIRECTORY | fat::ATTR_VOLUME | fat::ATTR_HIDDEN | fat::ATTR_SYSTEM))
            continue;
        if (damaged && !usable_name(e))
            damaged->push_back(e);
        else
            files.push_back(e);
    }
    return FatError::None;
}

std::string apply_pattern(const std::string& name, const std::string& pattern) {
    char n[11], p[11];
    if (fat::make_83(name, n) != FatError::None) return name;
    if (fat::make_83(pattern, p, true) != FatError::None) return pattern;
    char out[11];
    for (int i = 0; i < 11; ++i) out[i] = p[i] == '?' ? n[i] : p[i];
    return fat::show_83(out);
}

bool ask_yes_no(Shell& sh, const std::string& question) {
    for (;;) {
        sh.print(question);
        std::string answer;
        if (!sh.read_line(answer, 8)) return false;
        while (!answer.empty() && answer.back() == ' ') answer.pop_back();
        if (answer.size() == 1) {
            char c = char(std::toupper(static_cast<unsigned char>(answer[0])));
            if (c == 'Y') return true;
            if (c == 'N') return false;
        }
    }
}

bool wait_enter(Shell& sh) {
    for (;;) {
        int c = sh.read_char();
        if (c < 0) return false;
        if (c == 0) {
            sh.read_char();
            continue;
        }
        if (c == '\r') {
            sh.print("\r\n");
            return true;
        }
    }
}

}  // namespace pc::cmd
