// What the commands share: places resolved against the current drive and
// directory, volumes mounted with the reason a drive cannot be read, and
// the operator's answers (Y/N, Enter).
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
        sh.print("Invalid drive specification\r\n");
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
