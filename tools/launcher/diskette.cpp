// qevpc insert and qevpc eject: a diskette image into a drive, or out of it.
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "pc/disks.h"
#include "pc/events.h"
#include "pc/machine.h"
#include "pc/new_machine.h"
#include "text_out.h"

namespace qevpc::cli {

namespace fs = std::filesystem;

namespace {

const char* const INSERT_HELP =
    "usage: qevpc insert [DIR] A:|B: FILE\n"
    "\n"
    "Puts the diskette image FILE into the drive, as the machine menu does while\n"
    "the machine runs; it stays there for the next run.  FILE is absolute, or\n"
    "relative to the machine directory or to the shelf (shelf/setup-1200k.img or\n"
    "setup-1200k.img); it must lie in the machine directory or on a shelf\n"
    "machine.toml names.  An image of a size the drive cannot take is refused.\n";

const char* const EJECT_HELP =
    "usage: qevpc eject [DIR] A:|B:\n"
    "\n"
    "Takes the diskette out of the drive; the next 'qevpc boot' starts from the\n"
    "fixed disk when drive A: is empty.\n";

// "A:" or "B:" (any case, the colon optional) -> 0 or 1.
std::optional<int> drive_letter(const std::string& s) {
    if (s.size() < 1 || s.size() > 2 || (s.size() == 2 && s[1] != ':')) return std::nullopt;
    char c = char(std::toupper(static_cast<unsigned char>(s[0])));
    if (c != 'A' && c != 'B') return std::nullopt;
    return c - 'A';
}

// A diskette image named on the command line: absolute, or relative to the
// machine directory, or to one of the shelf's folders (a shelf image by its
// file name).
fs::path find_diskette(pc::Machine& m, const std::string& name) {
    fs::path p(name);
    std::error_code ec;
    if (p.is_absolute()) return p;
    if (fs::exists(m.dir() / p, ec)) return m.dir() / p;
    std::vector<fs::path> folders{m.dir() / "shelf"};
    for (const fs::path& img : m.disks().shelf()) folders.push_back(img.parent_path());
    for (const fs::path& f : folders)
        if (fs::exists(f / p, ec)) return f / p;
    throw pc::MachineError("no diskette image " + name + " in " + m.dir().string() + " or on its shelf");
}

}  // namespace

int cmd_diskette(ArgReader r, bool insert) {
    const char* help = insert ? INSERT_HELP : EJECT_HELP;
    const std::string cmd = insert ? "insert" : "eject";
    std::vector<std::string> pos;
    while (!r.done()) {
        std::string a = r.next();
        if (is_help(a)) {
            write_stdout(help);
            return 0;
        }
        if (a.rfind("--", 0) == 0) throw UsageError(cmd + ": unknown option " + a);
        pos.push_back(a);
    }
    // [DIR] DRIVE [FILE]
    size_t want = insert ? 2 : 1;
    if (pos.size() < want || pos.size() > want + 1)
        throw UsageError(cmd + ": expected " + (insert ? "[DIR] A:|B: FILE" : "[DIR] A:|B:") + " (see 'qevpc " + cmd +
                         " --help')");
    bool has_dir = pos.size() == want + 1;
    const std::string& drive_word = pos[has_dir ? 1 : 0];
    auto drive = drive_letter(drive_word);
    if (!drive) {
        // A machine directory where the drive belongs: the drive was left out.
        std::error_code ec;
        if (!has_dir && fs::exists(fs::symlink_status(fs::path(drive_word) / "machine.toml", ec)))
            throw UsageError(cmd + ": missing the drive A: or B: after " + drive_word + " (qevpc " + cmd + " " +
                             drive_word + (insert ? " A: FILE)" : " A:)"));
        throw UsageError(cmd + ": expected the drive A: or B:, not '" + drive_word + "'");
    }
    try {
        fs::path dir = has_dir ? fs::path(pos[0]) : pc::ensure_default_machine();
        auto lock = lock_machine(dir, pc::MachineLock::Mode::Exclusive, "qevpc " + cmd);
        pc::Machine m(fs::absolute(dir), pc::ClockMode::Headless);
        const char letter = char('A' + *drive);
        if (m.disks().diskette_drive_type(*drive) == pc::FD_NONE)
            return fail(std::string("the machine has no drive ") + letter + ":");
        if (insert) {
            fs::path image = find_diskette(m, pos.back());
            // The machine keeps only diskettes of its own directory and
            // shelves in a drive from one run to the next.
            std::error_code ec;
            fs::path real = fs::weakly_canonical(image, ec);
            fs::path home = fs::weakly_canonical(m.dir(), ec);
            auto rel = real.lexically_relative(home);
            bool kept = !rel.empty() && *rel.begin() != "..";
            for (const fs::path& s : m.disks().shelf()) kept = kept || fs::weakly_canonical(s, ec) == real;
            if (!kept)
                return fail(image.string() + " lies outside the machine directory and its shelves: copy it into " +
                            (m.dir() / "shelf").string() + ", or name its folder in machine.toml's [shelf] dirs");
            m.disks().insert_diskette(*drive, image);
        }
        else
            m.disks().eject_diskette(*drive);
    } catch (const pc::MachineError& e) {
        return fail(e.what());
    }
    return 0;
}

}  // namespace qevpc::cli
