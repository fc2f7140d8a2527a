// qevpc new: the options of a new machine, its making and the line on what
// was made.
#include <cctype>
#include <optional>
#include <sstream>
#include <string>

#include "cli.h"
#include "pc/config.h"
#include "pc/disks.h"
#include "pc/events.h"
#include "pc/new_machine.h"
#include "text_out.h"

namespace qevpc::cli {

namespace fs = std::filesystem;

namespace {

// Turns the arguments of `qevpc new` into a pc::NewOptions, has the machine created from it and
// prints one line on the result. cmd_new walks the arguments once; an option is looked up in
// NEW_OPTIONS, and its row reads any value from the same ArgReader and stores it. Bad arguments
// leave as a UsageError before creation starts, while a MachineError from the creation becomes the
// exit status through fail().
const char* const NEW_HELP =
    "usage: qevpc new DIR [--board ID] [--cpu 8088|80186|80286|80386]\n"
    "                     [--bios-date MM/DD/YY] [--video vga|ega|cga|mda]\n"
    "                     [--display-switch color|mono] [--fda CODE] [--fdb CODE]\n"
    "                     [--hd0 TYPE] [--hd1 TYPE] [--base KB] [--ext KB] [--fpu]\n"
    "                     [--blank-disks] [--shelf DIR]\n"
    "\n"
    "Creates a machine directory: machine.toml, cmos.bin (a consistent\n"
    "configuration with valid checksums, clock at the host's time), disk images\n"
    "and the diskette shelf.\n"
    "\n"
    "  --board ID          system board ID 0-7 (default 1)\n"
    "  --cpu MODEL         processor (default 80386)\n"
    "  --bios-date DATE    BIOS release date MM/DD/YY\n"
    "  --video ADAPTER     display adapter (default vga; mda starts in mode 7)\n"
    "  --display-switch S  the board's display switch (default: follows the video)\n"
    "  --fda/--fdb CODE    diskette drive: 0 none, 1 360K, 2 1.2M, 3 720K, 4 1.44M\n"
    "                      (default A: 2, B: 0)\n"
    "  --hd0/--hd1 TYPE    fixed disk type 1-47, 0 none (default 0)\n"
    "  --base KB           base memory (default 640)\n"
    "  --ext KB            extended memory (default 1024)\n"
    "  --fpu               a math coprocessor is fitted\n"
    "  --blank-disks       fixed disks start with every track unformatted\n"
    "  --shelf DIR         use the diskette images in DIR as the shelf\n";

// Both bounds are inclusive, and text that parse_number rejects gets the same message as a number
// out of range: `--hd0 48` gives "--hd0: expected a number 0-47, not '48'".
long int_option(const std::string& opt, const std::string& v, long lo, long hi) {
    auto n = parse_number(v);
    if (!n || *n < lo || *n > hi)
        throw UsageError(opt + ": expected a number " + std::to_string(lo) + "-" + std::to_string(hi) + ", not '" + v +
                         "'");
    return *n;
}

// Compares in lower case and returns the lowered word, so "VGA" is stored as "vga"; the entries of
// `allowed` must therefore be lower case themselves. The list for the error message is built up
// while searching and is complete only when nothing matched.
std::string choice_option(const std::string& opt, std::string v, std::initializer_list<const char*> allowed) {
    for (char& c : v) c = char(std::tolower(static_cast<unsigned char>(c)));
    std::string list;
    for (const char* a : allowed) {
        if (v == a) return v;
        list += (list.empty() ? "" : "|") + std::string(a);
    }
    throw UsageError(opt + ": expected " + list + ", not '" + v + "'");
}

// One line on what `new` made: "made DIR: board 1, 80386, VGA, A: 1.2M,
// B: none, C: type 40 (...), shelf DIR/shelf (...)".
std::string new_machine_summary(const fs::path& dir, const pc::NewOptions& o) {
    // Indexed directly by the drive code, so the order must follow the codes; take_drive keeps
    // codes from the command line within FD_NONE to FD_1440K.
    static const char* const FLOPPY[] = {"none", "360K", "1.2M", "720K", "1.44M"};
    std::string video = o.video;
    for (char& c : video) c = char(std::toupper(static_cast<unsigned char>(c)));
    std::ostringstream s;
    s << "made " << dir.string() << ": board " << o.board << ", " << o.cpu << ", " << video << ", "
      << o.base_kb << "K+" << o.ext_kb << "K" << (o.fpu ? ", coprocessor" : "") << "; A: " << FLOPPY[o.fda]
      << ", B: " << FLOPPY[o.fdb];
    auto disk = [&](const char* name, int type) {
        s << ", " << name << " ";
        if (type == 0) {
            s << "none";
            return;
        }
        s << "type " << type;
        // A type without a built-in geometry is shown by its number alone.
        if (auto t = pc::builtin_disk_type(type)) {
            const pc::DiskGeometry& g = t->geometry;
            s << " (" << g.cylinders << " cyl, " << g.heads << " heads, " << g.sectors << " sectors, "
              << g.bytes() / (1u << 20) << " MB" << (o.blank_disks ? ", unformatted" : "") << ")";
        }
    };
    disk("fixed disk 0:", o.hd0);
    // The first disk is always listed, as "none" if need be; the second only when it is fitted.
    if (o.hd1) disk("fixed disk 1:", o.hd1);
    fs::path shelf = o.shelf ? fs::absolute(*o.shelf) : dir / "shelf";
    s << "; shelf " << shelf.string();
    std::error_code ec;
    size_t images = 0;
    // With `ec`, a shelf that cannot be opened yields an empty range and a count of 0 instead of
    // an exception. Subfolders are not counted.
    for (const auto& e : fs::directory_iterator(shelf, ec))
        if (e.is_regular_file(ec)) ++images;
    s << " (" << images << (images == 1 ? " diskette image)" : " diskette images)");
    return s.str();
}

// The options of `new`, one row each: the option and what it sets.
struct NewOption {
    const char* name;
    // A plain function pointer, so a lambda in the table must not capture; what it needs comes in
    // as arguments.
    void (*take)(pc::NewOptions& o, const std::string& opt, ArgReader& r);
};

// Checks the folder while the options are still being read, so a mistyped path stops the command
// before a machine is made.
void take_shelf(pc::NewOptions& o, const std::string& opt, ArgReader& r) {
    o.shelf = fs::path(r.value(opt));
    std::error_code ec;
    if (!fs::is_directory(*o.shelf, ec))
        throw UsageError(opt + " " + o.shelf->string() + ": " +
                         (fs::exists(*o.shelf, ec) ? "not a folder" : "no such folder"));
}

void take_bios_date(pc::NewOptions& o, const std::string& opt, ArgReader& r) {
    o.bios_date = r.value(opt);
    if (!pc::valid_bios_date(o.bios_date)) throw UsageError(opt + ": expected MM/DD/YY, not '" + o.bios_date + "'");
}

// The diskette drives: their CMOS codes.
template <pc::DisketteDriveType pc::NewOptions::*field>
void take_drive(pc::NewOptions& o, const std::string& opt, ArgReader& r) {
    o.*field = pc::DisketteDriveType(int_option(opt, r.value(opt), pc::FD_NONE, pc::FD_1440K));
}

// The number options: where the value goes and its range.
template <int pc::NewOptions::*field, long lo, long hi>
void take_number(pc::NewOptions& o, const std::string& opt, ArgReader& r) {
    // The narrowing from long loses nothing as long as the row's range fits an int; the largest
    // bound in the table is 65535.
    o.*field = int(int_option(opt, r.value(opt), lo, hi));
}

// A new option needs only a row here and a line in NEW_HELP. Rows that take a value must consume
// it from the reader, or cmd_new would read it as the next argument. An option given twice keeps
// its last value.
const NewOption NEW_OPTIONS[] = {
    {"--board", take_number<&pc::NewOptions::board, 0, 7>},
    {"--cpu", [](pc::NewOptions& o, const std::string& a, ArgReader& r) {
         o.cpu = choice_option(a, r.value(a), {"8088", "80186", "80286", "80386"});
     }},
    {"--bios-date", take_bios_date},
    {"--video", [](pc::NewOptions& o, const std::string& a, ArgReader& r) {
         o.video = choice_option(a, r.value(a), {"vga", "ega", "cga", "mda"});
     }},
    {"--display-switch", [](pc::NewOptions& o, const std::string& a, ArgReader& r) {
         o.display_switch = choice_option(a, r.value(a), {"color", "mono"});
     }},
    {"--fda", take_drive<&pc::NewOptions::fda>},
    {"--fdb", take_drive<&pc::NewOptions::fdb>},
    {"--hd0", take_number<&pc::NewOptions::hd0, 0, 47>},
    {"--hd1", take_number<&pc::NewOptions::hd1, 0, 47>},
    {"--base", take_number<&pc::NewOptions::base_kb, 0, 640>},
    {"--ext", take_number<&pc::NewOptions::ext_kb, 0, 65535>},
    {"--fpu", [](pc::NewOptions& o, const std::string&, ArgReader&) { o.fpu = true; }},
    {"--blank-disks", [](pc::NewOptions& o, const std::string&, ArgReader&) { o.blank_disks = true; }},
    {"--shelf", take_shelf},
};

// The match is exact and case-sensitive; null leaves it to cmd_new to tell an unknown option from
// the directory.
const NewOption* new_option(const std::string& a) {
    for (const NewOption& opt : NEW_OPTIONS)
        if (a == opt.name) return &opt;
    return nullptr;
}

// Makes the machine; over an existing directory, another run may be using
// what is there, so the directory's lock is taken into `lock` first.  A
// failed creation leaves the directory as it was.
void create_locked(const fs::path& dir, const pc::NewOptions& o, std::optional<pc::MachineLock>& lock) {
    bool made_lock = false;
    try {
        std::error_code ec;
        if (fs::is_directory(dir, ec)) {
            // Must be asked before the lock is taken, since afterwards a new lock file could not
            // be told from an old one. symlink_status does not follow links, so a dangling link
            // counts as present.
            made_lock = !fs::exists(fs::symlink_status(dir / ".lock", ec));
            // Held in the caller's optional, so the lock outlives this function. If taking it
            // throws, `lock` stays empty and the cleanup below leaves the existing file alone.
            lock.emplace(dir, pc::MachineLock::Mode::Exclusive, "qevpc new");
        }
        pc::create_machine(dir, o);
    } catch (const pc::MachineError&) {
        if (lock && made_lock) {
            std::error_code rc;
            // The error code keeps a failed removal from replacing the creation error that is
            // rethrown below.
            fs::remove(dir / ".lock", rc);
        }
        throw;
    }
}

}  // namespace

int cmd_new(ArgReader r) {
    pc::NewOptions o;
    std::optional<fs::path> dir;
    while (!r.done()) {
        std::string a = r.next();
        // Help ends the command at once, even after valid options or a directory, with nothing
        // made.
        if (is_help(a)) {
            write_stdout(NEW_HELP);
            return 0;
        }
        // The order matters: known options first, then anything else starting with "-" is an
        // error. A lone "-" passes the size test and is taken as the directory.
        if (const NewOption* opt = new_option(a)) opt->take(o, a, r);
        else if (a.rfind("-", 0) == 0 && a.size() > 1) throw UsageError("new: unknown option " + a);
        else if (dir) throw UsageError("new: more than one directory given ('" + dir->string() + "', '" + a + "')");
        else dir = fs::path(a);
    }
    if (!dir) throw UsageError("new: missing DIR (see 'qevpc new --help')");
    // Declared outside the try block so that the lock is still held while the summary counts the
    // shelf.
    std::optional<pc::MachineLock> lock;
    try {
        create_locked(*dir, o, lock);
    } catch (const pc::MachineError& e) {
        return fail(e.what());
    }
    write_stdout(new_machine_summary(*dir, o) + "\n");
    return 0;
}

}  // namespace qevpc::cli
