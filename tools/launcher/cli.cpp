// The qevpc command line: new, run, boot, insert, eject, cmos, ...
#include <cctype>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host.h"
#include "launcher.h"
#include "pc/config.h"
#include "pc/disks.h"
#include "pc/disks.h"
#include "pc/events.h"
#include "pc/hw/board_ports.h"
#include "pc/hw/cmos.h"
#include "pc/machine.h"
#include "pc/machine_files.h"
#include "pc/machine_lock.h"
#include "pc/new_machine.h"
#include "pc/rtc.h"

#include "version.h"

namespace qevpc {

namespace fs = std::filesystem;

namespace {

const char* const MAIN_HELP =
    "usage: qevpc COMMAND [ARGS]\n"
    "\n"
    "Simulated PC/AT machines and the set-up programs that run on them.\n"
    "\n"
    "commands:\n"
    "  new DIR [OPTIONS]        create a machine in DIR\n"
    "  run [DIR] PROGRAM ...    run a program (or a command line) on a machine\n"
    "  boot [DIR] ...           switch a machine on: it starts from A: or C:\n"
    "  insert [DIR] A: FILE     put a diskette image into a drive\n"
    "  eject [DIR] A:           take the diskette out of a drive\n"
    "  cmos [DIR] ...           show or change the machine's CMOS bytes\n"
    "  export [DIR] --to EMU OUTDIR  start files for qemu, bochs or dosbox\n"
    "  ls [DIR] X:\\PATH         list a directory of the machine's drive X:\n"
    "  get [DIR] X:\\FILE HOST   copy a file of the machine to the host ('-': stdout)\n"
    "  put [DIR] FILES X:\\PATH  copy host files onto the machine's drive X:\n"
    "  del [DIR] X:\\FILE        delete files of the machine\n"
    "  md [DIR] X:\\PATH         make a directory on the machine\n"
    "  info [DIR] [--json]      the machine's state: hardware, CMOS, disks, volumes\n"
    "  types                    the fixed disk type list\n"
    "\n"
    "Without DIR the default machine is used ($XDG_DATA_HOME/qevpc/default or\n"
    "~/.local/share/qevpc/default), created on first use.\n"
    "'qevpc COMMAND --help' describes a command; 'qevpc --version' the version.\n";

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

// The options `run` and `boot` share beyond the key script.
#define RUN_FRONT_END_HELP \
    "  --png FILE      write the final screen as a PNG picture (640x400)\n" \
    "  --speed S       pace of device time (disk rotation, seeks, waits): max\n" \
    "                  (as fast as the host can), real (as the machine took), or\n" \
    "                  N times real; default 16 in the terminal, max headless\n" \
    "  --record FILE   terminal: write the keys typed, with their pauses, as a key\n" \
    "                  script for --script\n" \
    "  --cast FILE     write the session as an asciicast v2 file (headless: on\n" \
    "                  the machine's virtual clock)\n"

const char* const RUN_HELP =
    "usage: qevpc run [DIR] PROGRAM [--keys STEPS] [--script FILE]\n"
    "                 [--screen FILE] [--attrs FILE] [--png FILE]\n"
    "                 [--speed max|real|N] [--record FILE] [--cast FILE]\n"
    "\n"
    "Runs PROGRAM (hwsetup, prepmenu, flopgen, slicehd, volprep, sysload, hwcheck;\n"
    "any case) or a quoted command line of the machine's command interpreter.\n"
    "Without --keys or --script it runs in this terminal (F12 or Ctrl-]: machine\n"
    "menu, to power off or change diskettes; Ctrl-C is the PC's Ctrl-C key); with\n"
    "one of them it runs headless.\n"
    "\n"
    "  --keys STEPS    comma-separated steps: key names (Esc, Enter, Up, Down,\n"
    "                  Left, Right, Home, End, PgUp, PgDn, Ins, Del, Backspace,\n"
    "                  Tab, Space, F1-F12), \"text\" typed key by key, wait:N\n"
    "                  (N seconds pass), now:KEY (type-ahead at once)\n"
    "  --script FILE   the same steps one per line, # comments, and\n"
    "                  expect ROW COL \"text\", expect-attr ROW COL COUNT 0xNN,\n"
    "                  screen, insert A: FILE, eject A:\n"
    "  --screen FILE   write the final screen: 25 lines of 80 characters\n"
    "  --attrs FILE    write the final attributes: 25 lines of 160 hex digits\n"
    RUN_FRONT_END_HELP
    "\n"
    "Exit status: the program's exit code; 1 for a failed expect or a launcher\n"
    "error; 2 for an unusable machine, a machine in use by another run (the\n"
    "line names its process) or an unknown program; 127 when the machine's\n"
    "command interpreter refused the command line (\"Bad command or file name\");\n"
    "128+N when signal N (SIGINT, SIGTERM, SIGHUP) ended the run, its files saved.\n"
    "A machine restart ends the run with status 0 and \"qevpc: machine restarted\".\n";

const char* const BOOT_HELP =
    "usage: qevpc boot [DIR] [--keys STEPS] [--script FILE] [--screen FILE]\n"
    "                  [--attrs FILE] [--png FILE] [--speed max|real|N]\n"
    "                  [--record FILE] [--cast FILE]\n"
    "\n"
    "Switches the machine on: the BIOS's power-on screen and configuration check\n"
    "(a problem waits for F1), then it starts from the diskette in A:, else from\n"
    "the first fixed disk.  The set-up diskette starts our DOS: its AUTOEXEC.BAT\n"
    "runs HWCHECK and the set-up programs.  A restart (FDISK, HWSETUP's \"Save All\n"
    "Changes\", the machine menu's Reset) powers on again in the same run.\n"
    "Without --keys or --script it runs in this terminal until the machine menu\n"
    "(F12 or Ctrl-]) powers it off; with them it runs headless until the script\n"
    "is used up while the machine waits.  The options are those of 'qevpc run'.\n"
    "\n"
    "Exit status: 0 when the machine was switched off or the script ran out; 1 for\n"
    "a failed expect or a launcher error; 2 for an unusable machine or one in use\n"
    "by another run; 128+N when signal N ended the run.\n";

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

const char* const CMOS_HELP =
    "usage: qevpc cmos [DIR] [--set REG=VAL ...] [--fix-checksum]\n"
    "\n"
    "Without options: the 128 CMOS bytes as 8 lines of 16 hex bytes.\n"
    "  --set REG=VAL ...  write raw bytes (hex with 0x or decimal); checksums\n"
    "                     are left as they are\n"
    "  --fix-checksum     recompute the standard checksum (0x2E/0x2F) and, on\n"
    "                     boards 1 and 7, the extended one (0x7E/0x7F)\n";

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

int fail(const std::string& msg, int status = 2) {
    std::cerr << "qevpc: " << msg << "\n";
    return status;
}

bool is_help(const std::string& a) { return a == "--help" || a == "-h"; }

// The machine lock for a command on `dir`, when `dir` holds a machine (a
// directory without one is left untouched and refused by what follows).
std::unique_ptr<pc::MachineLock> lock_machine(const fs::path& dir, pc::MachineLock::Mode mode,
                                              const std::string& what) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(dir / "machine.toml", ec))) return nullptr;
    return std::make_unique<pc::MachineLock>(dir, mode, what);
}

std::optional<long> parse_number(const std::string& s) {
    if (s.empty()) return std::nullopt;
    size_t used = 0;
    long v = 0;
    try {
        if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) v = std::stol(s.substr(2), &used, 16), used += 2;
        else v = std::stol(s, &used, 10);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (used != s.size() || (s[0] == '-' || s[0] == '+')) return std::nullopt;
    return v;
}

// Splits "--opt=value" and takes the value of "--opt value".
struct ArgReader {
    std::vector<std::string> args;
    size_t i = 0;
    bool done() const { return i >= args.size(); }
    std::string next() { return args[i++]; }
    std::string value(const std::string& opt) {
        if (done()) throw UsageError(opt + " needs a value");
        return next();
    }
};

std::vector<std::string> expand_equals(int argc, char** argv, int from) {
    std::vector<std::string> out;
    for (int k = from; k < argc; ++k) {
        std::string a = argv[k];
        size_t eq = a.find('=');
        if (a.rfind("--", 0) == 0 && eq != std::string::npos && a.rfind("--set", 0) != 0) {
            out.push_back(a.substr(0, eq));
            out.push_back(a.substr(eq + 1));
        } else {
            out.push_back(a);
        }
    }
    return out;
}

long int_option(const std::string& opt, const std::string& v, long lo, long hi) {
    auto n = parse_number(v);
    if (!n || *n < lo || *n > hi)
        throw UsageError(opt + ": expected a number " + std::to_string(lo) + "-" + std::to_string(hi) + ", not '" + v +
                         "'");
    return *n;
}

std::string choice_option(const std::string& opt, std::string v, std::initializer_list<const char*> allowed) {
    for (char& c : v) c = char(std::tolower(static_cast<unsigned char>(c)));
    std::string list;
    for (const char* a : allowed) {
        if (v == a) return v;
        list += (list.empty() ? "" : "|") + std::string(a);
    }
    throw UsageError(opt + ": expected " + list + ", not '" + v + "'");
}

// --- new ------------------------------------------------------------------
// One line on what `new` made: "made DIR: board 1, 80386, VGA, A: 1.2M,
// B: none, C: type 40 (...), shelf DIR/shelf (...)".
std::string new_machine_summary(const fs::path& dir, const pc::NewOptions& o) {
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
        if (auto t = pc::builtin_disk_type(type)) {
            const pc::DiskGeometry& g = t->geometry;
            s << " (" << g.cylinders << " cyl, " << g.heads << " heads, " << g.sectors << " sectors, "
              << g.bytes() / (1u << 20) << " MB" << (o.blank_disks ? ", unformatted" : "") << ")";
        }
    };
    disk("fixed disk 0:", o.hd0);
    if (o.hd1) disk("fixed disk 1:", o.hd1);
    fs::path shelf = o.shelf ? fs::absolute(*o.shelf) : dir / "shelf";
    s << "; shelf " << shelf.string();
    std::error_code ec;
    size_t images = 0;
    for (const auto& e : fs::directory_iterator(shelf, ec))
        if (e.is_regular_file(ec)) ++images;
    s << " (" << images << (images == 1 ? " diskette image)" : " diskette images)");
    return s.str();
}

// The options of `new`, one row each: the option and what it sets.
struct NewOption {
    const char* name;
    void (*take)(pc::NewOptions& o, const std::string& opt, ArgReader& r);
};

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

// The number options: where the value goes and its range.
template <int pc::NewOptions::*field, long lo, long hi>
void take_number(pc::NewOptions& o, const std::string& opt, ArgReader& r) {
    o.*field = int(int_option(opt, r.value(opt), lo, hi));
}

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
    {"--fda", take_number<&pc::NewOptions::fda, 0, 4>},
    {"--fdb", take_number<&pc::NewOptions::fdb, 0, 4>},
    {"--hd0", take_number<&pc::NewOptions::hd0, 0, 47>},
    {"--hd1", take_number<&pc::NewOptions::hd1, 0, 47>},
    {"--base", take_number<&pc::NewOptions::base_kb, 0, 640>},
    {"--ext", take_number<&pc::NewOptions::ext_kb, 0, 65535>},
    {"--fpu", [](pc::NewOptions& o, const std::string&, ArgReader&) { o.fpu = true; }},
    {"--blank-disks", [](pc::NewOptions& o, const std::string&, ArgReader&) { o.blank_disks = true; }},
    {"--shelf", take_shelf},
};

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
            made_lock = !fs::exists(fs::symlink_status(dir / ".lock", ec));
            lock.emplace(dir, pc::MachineLock::Mode::Exclusive, "qevpc new");
        }
        pc::create_machine(dir, o);
    } catch (const pc::MachineError&) {
        if (lock && made_lock) {
            std::error_code rc;
            fs::remove(dir / ".lock", rc);
        }
        throw;
    }
}

int cmd_new(ArgReader r) {
    pc::NewOptions o;
    std::optional<fs::path> dir;
    while (!r.done()) {
        std::string a = r.next();
        if (is_help(a)) {
            std::cout << NEW_HELP;
            return 0;
        }
        if (const NewOption* opt = new_option(a)) opt->take(o, a, r);
        else if (a.rfind("-", 0) == 0 && a.size() > 1) throw UsageError("new: unknown option " + a);
        else if (dir) throw UsageError("new: more than one directory given ('" + dir->string() + "', '" + a + "')");
        else dir = fs::path(a);
    }
    if (!dir) throw UsageError("new: missing DIR (see 'qevpc new --help')");
    std::optional<pc::MachineLock> lock;
    try {
        create_locked(*dir, o, lock);
    } catch (const pc::MachineError& e) {
        return fail(e.what());
    }
    std::cout << new_machine_summary(*dir, o) << "\n";
    return 0;
}

// --- run ------------------------------------------------------------------
std::string read_text_file(const fs::path& p) {
    std::error_code ec;
    if (fs::is_directory(p, ec)) throw UsageError("script " + p.string() + ": is a directory, not a key script");
    std::ifstream in(p, std::ios::binary);
    if (!in) throw UsageError("cannot read script " + p.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool write_text_file(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return bool(out);
}

// The options of `run` (and of the commands that run a machine the same
// way): one parser, one record.
struct RunOptions {
    std::vector<std::string> positional;
    std::optional<std::string> keys, script, screen, attrs, png, record;
    FrontEndOptions fe;
    bool help = false;
    bool headless() const { return keys || script; }
};

double speed_option(const std::string& v) {
    std::string low;
    for (char c : v) low.push_back(char(std::tolower(static_cast<unsigned char>(c))));
    if (low == "max") return 0;
    if (low == "real") return 1;
    size_t used = 0;
    double n = 0;
    try {
        n = std::stod(low, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != low.size() || !(n > 0) || n > 1e6)
        throw UsageError("--speed: expected max, real or a number above 0, not '" + v + "'");
    return n;
}

RunOptions parse_run_options(ArgReader& r, const std::string& cmd) {
    RunOptions o;
    while (!r.done()) {
        std::string a = r.next();
        if (is_help(a)) {
            o.help = true;
            return o;
        }
        if (a == "--keys") o.keys = r.value(a);
        else if (a == "--script") o.script = r.value(a);
        else if (a == "--screen") o.screen = r.value(a);
        else if (a == "--attrs") o.attrs = r.value(a);
        else if (a == "--png") o.png = r.value(a);
        else if (a == "--speed") o.fe.speed = speed_option(r.value(a));
        else if (a == "--record") o.record = r.value(a);
        else if (a == "--cast") o.fe.cast = r.value(a);
        else if (a.rfind("--", 0) == 0) throw UsageError(cmd + ": unknown option " + a);
        else o.positional.push_back(a);
    }
    if (o.keys && o.script) throw UsageError(cmd + ": give either --keys or --script, not both");
    if (o.record && o.headless())
        throw UsageError(cmd + ": --record writes what is typed in the terminal; a headless run has its script already");
    o.fe.record = bool(o.record);
    return o;
}

// Writes the files a finished run was asked for; returns the status.
int write_run_outputs(const RunOptions& opt, const RunOutcome& o, int status) {
    if (status == 2) return status;
    auto put = [&](const std::optional<std::string>& file, const std::string& text) {
        if (file && !write_text_file(*file, text)) {
            std::cerr << "qevpc: cannot write " << *file << "\n";
            status = 1;
        }
    };
    put(opt.screen, screen_file_text(o));
    put(opt.attrs, attrs_file_text(o));
    if (opt.record) put(opt.record, o.recorded);
    if (opt.png) {
        try {
            write_png_file(*opt.png, o);
        } catch (const std::exception& e) {
            std::cerr << "qevpc: " << e.what() << "\n";
            status = 1;
        }
    }
    return status;
}

// What standard error says when a run ended, and how to go on.
void report_run_end(const RunOutcome& o, const std::string& command) {
    if (!o.error.empty()) std::cerr << "qevpc: " << o.error << "\n";
    if (o.refused)
        std::cerr << "qevpc: Bad command or file name: the machine's command interpreter has no command '" << command
                  << "'\n";
    if (o.stop_signal)
        std::cerr << "qevpc: stopped by signal " << o.stop_signal << " (" << strsignal(o.stop_signal)
                  << "); the machine's files are saved\n";
    if (o.restarted) {
        std::cerr << "qevpc: machine restarted\n";
        std::cerr << "qevpc: to go on, start the next program with 'qevpc run'; 'qevpc boot' starts the machine "
                     "and goes on by itself\n";
    }
}

// The machine directory and the command line of `run`: [DIR] PROGRAM.
struct RunTarget {
    fs::path dir;  // empty: the default machine
    std::string command;
};

RunTarget run_target(const std::vector<std::string>& positional) {
    if (positional.size() == 2) return {positional[0], positional[1]};
    if (positional.size() == 1) {
        // A lone machine directory is a forgotten PROGRAM, not a program name.
        std::error_code ec;
        if (fs::is_regular_file(fs::path(positional[0]) / "machine.toml", ec))
            throw UsageError("run: missing PROGRAM after " + positional[0]);
        return {fs::path(), positional[0]};
    }
    if (positional.empty()) throw UsageError("run: missing PROGRAM (see 'qevpc run --help')");
    throw UsageError("run: too many arguments (quote a command line: \"FORMAT C:\")");
}

// The steps of --keys (read at once, before the machine is touched).
std::vector<pc::Step> keys_steps(const RunOptions& opt) {
    try {
        if (opt.keys) return pc::parse_keys(*opt.keys);
    } catch (const pc::ScriptError& e) {
        throw UsageError(std::string("--keys: ") + e.what());
    }
    return {};
}

// The steps of --script, read once the machine is locked: a script that
// arrives through a pipe finds the machine already reserved for it.
void read_script_steps(const RunOptions& opt, std::vector<pc::Step>& steps) {
    try {
        if (opt.script) steps = pc::parse_script(read_text_file(*opt.script));
    } catch (const pc::ScriptError& e) {
        throw UsageError("script " + *opt.script + ": " + e.what());
    }
}

// The files and messages of a finished run; returns the status.
int finish_run(const RunOptions& opt, const RunOutcome& o, const std::string& command) {
    int status = write_run_outputs(opt, o, o.status);
    report_run_end(o, command);
    return status;
}

int cmd_run(ArgReader r) {
    RunOptions opt = parse_run_options(r, "run");
    if (opt.help) {
        std::cout << RUN_HELP;
        return 0;
    }
    auto [dir, command] = run_target(opt.positional);
    std::vector<pc::Step> steps = keys_steps(opt);
    if (dir.empty()) {
        try {
            dir = pc::ensure_default_machine();
        } catch (const pc::MachineError& e) {
            return fail(e.what());
        }
    }
    std::unique_ptr<pc::MachineLock> lock;
    try {
        lock = lock_machine(dir, pc::MachineLock::Mode::Exclusive, "qevpc run " + command);
    } catch (const pc::MachineError& e) {
        return fail(e.what());
    }
    read_script_steps(opt, steps);
    RunOutcome o = opt.headless() ? run_headless(dir, command, std::move(steps), nullptr, opt.fe)
                                  : run_terminal(dir, command, opt.fe);
    return finish_run(opt, o, command);
}

// --- boot -----------------------------------------------------------------
int cmd_boot(ArgReader r) {
    RunOptions opt = parse_run_options(r, "boot");
    if (opt.help) {
        std::cout << BOOT_HELP;
        return 0;
    }
    if (opt.positional.size() > 1)
        throw UsageError("boot: too many arguments (a machine directory at most; see 'qevpc boot --help')");
    std::vector<pc::Step> steps = keys_steps(opt);
    fs::path dir;
    // The machine is held for the whole run, restarts included.
    std::unique_ptr<pc::MachineLock> lock;
    try {
        dir = opt.positional.empty() ? pc::ensure_default_machine() : fs::path(opt.positional[0]);
        lock = lock_machine(dir, pc::MachineLock::Mode::Exclusive, "qevpc boot");
    } catch (const pc::MachineError& e) {
        return fail(e.what());
    }
    read_script_steps(opt, steps);
    RunOutcome o = opt.headless() ? boot_headless(dir, std::move(steps), nullptr, opt.fe) : boot_terminal(dir, opt.fe);
    return finish_run(opt, o, "");
}

// --- insert / eject -------------------------------------------------------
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

int cmd_diskette(ArgReader r, bool insert) {
    const char* help = insert ? INSERT_HELP : EJECT_HELP;
    const std::string cmd = insert ? "insert" : "eject";
    std::vector<std::string> pos;
    while (!r.done()) {
        std::string a = r.next();
        if (is_help(a)) {
            std::cout << help;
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
    if (!drive) throw UsageError(cmd + ": expected the drive A: or B:, not '" + drive_word + "'");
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

// --- cmos -----------------------------------------------------------------
// What `cmos` was asked: the machine, the bytes to set, whether to fix the
// checksums.
struct CmosRequest {
    std::optional<fs::path> dir;
    std::vector<std::pair<int, int>> sets;  // register, value
    bool fix = false;
    bool help = false;
    bool writes() const { return !sets.empty() || fix; }
};

// The REG=VAL words of one --set: the one joined to it or after it, then
// every following word that holds '=' and is no option.
void take_cmos_sets(const std::string& a, ArgReader& r, CmosRequest& q) {
    std::vector<std::string> items;
    if (a.size() > 6) items.push_back(a.substr(6));
    else {
        if (r.done()) throw UsageError("--set needs REG=VAL");
        items.push_back(r.next());
    }
    while (!r.done() && r.args[r.i].rfind("--", 0) != 0 && r.args[r.i].find('=') != std::string::npos)
        items.push_back(r.next());
    for (const std::string& it : items) {
        size_t eq = it.find('=');
        auto reg = eq == std::string::npos ? std::nullopt : parse_number(it.substr(0, eq));
        auto val = eq == std::string::npos ? std::nullopt : parse_number(it.substr(eq + 1));
        if (!reg || !val || *reg < 0 || *reg > 127 || *val < 0 || *val > 255)
            throw UsageError("--set: expected REG=VAL with REG 0-127 and VAL 0-255, not '" + it + "'");
        q.sets.emplace_back(int(*reg), int(*val));
    }
}

CmosRequest parse_cmos_args(ArgReader& r) {
    CmosRequest q;
    while (!r.done()) {
        std::string a = r.next();
        if (is_help(a)) {
            q.help = true;
            return q;
        }
        if (a == "--set" || a.rfind("--set=", 0) == 0) take_cmos_sets(a, r, q);
        else if (a == "--fix-checksum") q.fix = true;
        else if (a.rfind("-", 0) == 0 && a.size() > 1) throw UsageError("cmos: unknown option " + a);
        else if (q.dir) throw UsageError("cmos: more than one directory given");
        else q.dir = fs::path(a);
    }
    return q;
}

// The 128 bytes as 8 rows of 16 in hex.
void print_cmos_bytes(const pc::CmosBytes& b) {
    std::ostringstream out;
    for (int row = 0; row < 8; ++row) {
        for (int c = 0; c < 16; ++c)
            out << (c ? " " : "") << std::hex << std::setw(2) << std::setfill('0') << std::uppercase
                << int(b[size_t(row * 16 + c)]);
        out << "\n";
    }
    std::cout << out.str();
}

// The standard checksum, and on the boards that keep one the extended
// checksum, made right for the bytes as they are.
void fix_cmos_checksums(pc::CmosBytes& b, int board) {
    uint16_t s = pc::cmos_standard_sum(b);
    b[pc::hw::CMOS_CHECKSUM_HI] = uint8_t(s >> 8);
    b[pc::hw::CMOS_CHECKSUM_LO] = uint8_t(s);
    if (board == pc::hw::BOARD_ID_K3 || board == pc::hw::BOARD_ID_K3_20) {
        uint16_t e = pc::cmos_extended_sum(b);
        b[pc::hw::CMOS_EXT_CHECKSUM_HI] = uint8_t(e >> 8);
        b[pc::hw::CMOS_EXT_CHECKSUM_LO] = uint8_t(e);
    }
}

int cmd_cmos(ArgReader r) {
    const CmosRequest q = parse_cmos_args(r);
    if (q.help) {
        std::cout << CMOS_HELP;
        return 0;
    }
    try {
        fs::path d = q.dir ? *q.dir : pc::ensure_default_machine();
        // Only the description and the CMOS bytes are checked: the CMOS
        // bytes are what this command exists to inspect and repair, even
        // when the rest of the machine would refuse them.
        fs::path toml = d / "machine.toml";
        std::error_code ec;
        if (!fs::is_regular_file(toml, ec)) throw pc::MachineError("no machine in " + d.string() + " (no machine.toml)");
        auto lock = lock_machine(d, q.writes() ? pc::MachineLock::Mode::Exclusive : pc::MachineLock::Mode::Shared,
                                 q.writes() ? "qevpc cmos --set" : "qevpc cmos");
        pc::check_machine_file(d, toml);
        int board = pc::load_machine_config(toml).board_id;
        fs::path file = d / "cmos.bin";
        pc::check_machine_file(d, file);
        pc::CmosBytes b = pc::Rtc::load_file(file);
        if (!q.writes()) {
            print_cmos_bytes(b);
            return 0;
        }
        for (auto [reg, val] : q.sets) b[size_t(reg)] = uint8_t(val);
        if (q.fix) fix_cmos_checksums(b, board);
        pc::Rtc::save_file(file, b);
    } catch (const pc::MachineError& e) {
        return fail(e.what());
    }
    return 0;
}

}  // namespace

int qevpc_main(int argc, char** argv) {
    if (argc < 2) return fail("missing command (see 'qevpc --help' for the list)");
    std::string cmd = argv[1];
    try {
        if (is_help(cmd) || cmd == "help") {
            std::cout << MAIN_HELP;
            return 0;
        }
        if (cmd == "--version" || cmd == "-V") {
            std::cout << "qevpc " << QEVPC_VERSION << " (commit " << QEVPC_COMMIT << ")\n";
            return 0;
        }
        if (is_host_command(cmd)) return host_main(cmd, std::vector<std::string>(argv + 2, argv + argc));
        ArgReader r{expand_equals(argc, argv, 2)};
        if (cmd == "new") return cmd_new(r);
        if (cmd == "run") return cmd_run(r);
        if (cmd == "cmos") return cmd_cmos(r);
        if (cmd == "export") return export_command(r.args);
        if (cmd == "boot") return cmd_boot(r);
        if (cmd == "insert") return cmd_diskette(r, true);
        if (cmd == "eject") return cmd_diskette(r, false);
        throw UsageError("unknown command '" + cmd + "' (see 'qevpc --help' for the list)");
    } catch (const UsageError& e) {
        return fail(e.what());
    } catch (const std::exception& e) {
        return fail(std::string("error: ") + e.what(), 1);
    }
}

int program_main(const char* program, int argc, char** /*argv*/) {
    std::string name = program;
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (argc > 1) {
        std::cerr << name << ": takes no arguments (the machine comes from $QEVPC_MACHINE)\n";
        return 2;
    }
    try {
        const char* env = std::getenv("QEVPC_MACHINE");
        fs::path dir = (env && *env) ? fs::path(env) : pc::ensure_default_machine();
        auto lock = lock_machine(dir, pc::MachineLock::Mode::Exclusive, name);
        RunOutcome o = run_terminal(dir, program);
        if (!o.error.empty()) std::cerr << name << ": " << o.error << "\n";
        if (o.stop_signal)
            std::cerr << name << ": stopped by signal " << o.stop_signal << " (" << strsignal(o.stop_signal)
                      << "); the machine's files are saved\n";
        if (o.restarted)
            std::cerr << name << ": machine restarted\n"
                      << name << ": to go on, start the next program; 'qevpc boot' starts the machine and goes on by "
                                 "itself\n";
        return o.status;
    } catch (const pc::MachineError& e) {
        std::cerr << name << ": " << e.what() << "\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << name << ": error: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace qevpc
