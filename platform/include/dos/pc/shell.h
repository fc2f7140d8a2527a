// The command interpreter (what COMSPEC runs with "/c", and the interactive
// prompt of COMMAND) and its commands: the built-in DOS commands (DIR, TYPE,
// CLS, VER, EXIT, CD, MD, COPY, DEL, SET, PATH, PROMPT, drive changes), the
// batch language of DOS 3.30 (ECHO, REM, PAUSE, GOTO, IF, FOR, SHIFT, CALL,
// %0-%9 and %NAME%) and our own programs standing in for FDISK, FORMAT,
// DISKCOPY and ZIZIZ.  Nothing here ever reaches the
// host's shell: a name that is neither a command nor a program of the
// machine's program table is "Bad command or file name".
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pc/regs.h"

namespace pc {

class Machine;
class DosSystem;

// One command line taken apart the way the interpreter reads it.
struct CommandLine {
    std::string name;    // upper case, as typed: "FORMAT", "A:\FORMAT.COM", "C:"
    std::string typed;   // the name with its case as typed ("echo.Hello", %0 of a batch file)
    std::string tail;    // everything after the name, redirection removed
    std::string input;   // the path after "<" (empty: no redirection)
    std::string output;  // the path after ">" or ">>" (empty: no redirection)
    bool append = false; // ">>": standard output goes on at the file's end
    std::string error;   // set when the line cannot be run (e.g. "<" without a file)
    bool empty() const { return name.empty(); }
};
CommandLine parse_command_line(const std::string& line);

// The command name with any drive, directory and .COM/.EXE/.BAT extension
// removed ("A:\SETUP\FORMAT.COM" -> "FORMAT").
std::string command_base_name(const std::string& name);

// The arguments of a command tail: blank-separated words, where every "/"
// starts a switch of its own even without a blank before it
// ("  C:/V/S" -> "C:", "/V", "/S"; "A: /s/N:9 /T:80" -> "A:", "/S", "/N:9",
// "/T:80").  Switches are upper-cased; other words are kept as typed.
struct Arguments {
    std::vector<std::string> words;     // non-switch words in order
    std::vector<std::string> switches;  // "/S", "/N:9", ...
    bool has(const std::string& sw) const;        // exact switch, case-insensitive
    std::string value(const std::string& key) const;  // "/N" -> "9" for "/N:9"
};
Arguments split_arguments(const std::string& tail);

class Shell {
public:
    // Registers the keyboard functions of int 21h (01h, 06h, 07h, 08h, 0Ah,
    // 0Bh, 0Ch), which read standard input (the keyboard, or the file "<"
    // redirected it to).
    Shell(Machine& m, DosSystem& dos);
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Runs one command line and returns its status: the program's exit
    // code, 0 for a command that worked, 1 for an error.  Inside a running
    // batch file the line belongs to it (a batch file named without CALL
    // takes its place, GOTO moves it).
    int run(const std::string& line);
    // Runs one command line the way COMSPEC /c does: a command interpreter
    // of its own, with a copy of the environment, echo on and no batch file
    // running, so nothing it does reaches the batch file of the caller.
    int run_child(const std::string& line);

    // Whether `name` (a command's first word) is something this interpreter
    // runs: a built-in command, a drive change, one of our stand-in
    // programs, a program of the machine or a file the program search finds.
    bool can_run(const std::string& name);

    // The interactive prompt: reads command lines from standard input until
    // EXIT (or the end of a redirected input).
    int interactive();

    // --- DOS started from a disk (DosSystem::boot) -----------------------
    // Back to the state of a freshly loaded COMMAND.COM: an environment
    // with only COMSPEC, no batch file, echo on, error level 0.  `booted`
    // selects DOS's own rules: the program search finds only files (the
    // current directory, then PATH), and the default prompt is "$n$g".
    // Not booted (a command line of `qevpc run`), a name that no file holds
    // still runs the machine's program or stand-in of that name, and the
    // prompt is "$p$g".
    void reset(bool booted, const std::string& comspec);
    // The primary command interpreter: runs AUTOEXEC.BAT of the boot drive
    // when `autoexec` names it (else asks for the date and time, as DATE and
    // TIME do, and shows the banner), then reads command
    // lines for ever; EXIT does nothing here.  Leaves only through the
    // machine's unwinding events.
    [[noreturn]] void primary(const std::string& autoexec);

    // The environment (SET, PATH, PROMPT, COMSPEC), in the order the
    // variables were made.  Names are upper case.
    std::string env(const std::string& name) const;
    // Sets (or, with an empty value, removes) a variable; false when the
    // environment has no room left ("Out of environment space").
    bool set_env(const std::string& name, const std::string& value);
    const std::vector<std::pair<std::string, std::string>>& environment() const { return env_; }
    // Room for the environment in bytes (each variable NAME=value and a 0,
    // and the final 0), as SHELL /E: gives it; 160 by default.
    void set_env_size(size_t bytes) { env_size_ = bytes; }

    // Exit code of the last program run (what IF ERRORLEVEL tests).
    int errorlevel() const { return errorlevel_; }
    bool echo_on() const { return echo_; }

    // Limits of the batch interpreter.  Every batch line costs simulated
    // time (LINE_US); a headless run that spends BOUND_LINES lines (5
    // minutes of machine time) in batch files without the operator being
    // asked for a key stops the batch job with a message.  CALL nests at
    // most MAX_CALLS batch files.
    static constexpr int64_t LINE_US = 10'000;
    static constexpr uint64_t BOUND_LINES = 30'000;
    static constexpr size_t MAX_CALLS = 32;

    // --- Standard input, as the stand-in programs read it -----------------
    // One byte: the next byte of the redirected file (-1 at its end), or the
    // character of a key (0 then the scan code for keys without one).
    int read_char();
    bool input_redirected() const;
    // Reads one line of input with echo (backspace edits), up to `max`
    // characters; Enter ends it, Ctrl-C shows "^C" and gives an empty line.
    // Returns false at the end of a redirected input.  `escaped` is set when
    // Esc was pressed (the line is then empty).
    bool read_line(std::string& line, size_t max, bool* escaped = nullptr);

    // --- Output -------------------------------------------------------------
    // Standard output (int 21h handle 1): the BIOS teletype at the cursor,
    // or the file or device ">" redirected it to.
    void print(std::string_view text);
    void printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    Machine& machine() { return m_; }
    DosSystem& dos() { return dos_; }

    // A program file the search found.
    struct Found {
        int drive = 0;
        std::string path;   // volume path of the file
        std::string ext;    // "COM", "EXE" or "BAT"
        std::string shown;  // "C:\DOS\ZIZIZ.EXE"
    };
    // The program search of DOS for a command name: a name with a drive or
    // directory names the place; otherwise the current directory, then
    // each directory of PATH.  Without an extension NAME.COM, NAME.EXE and
    // NAME.BAT are tried in that order in each place.
    bool find_program(const std::string& name, Found& out);

private:
    // What carries out a built-in command or a stand-in program: every
    // command has this one signature.  The commands that change the
    // interpreter's own state (the batch language, the environment, echo,
    // COMMAND) are the static cmd_* members below; the ones that work on
    // drives and files are functions of pc::cmd (dos/shell/commands.h).
    using Handler = int (*)(Shell& sh, const CommandLine& cl, const Arguments& args);
    // The built-in commands, one row each (name, handler, what it does):
    // the table in shell.cpp is the one place a new command goes.
    struct BuiltIn;
    static const BuiltIn* built_in(const std::string& name);
    // The built-in command of a line, also when its name runs on into a
    // '.' or '\' ("CD..", "CD\", "MD\X": the rest goes to the tail);
    // null when the line names none.
    static const BuiltIn* built_in(CommandLine& cl);
    // The stand-in programs (FORMAT, FDISK, DISKCOPY, COMMAND, ZIZIZ), one
    // row each in the same way: run when the program search finds their
    // file, or by name as the machine's own programs are (runs_by_name).
    struct StandIn;
    static const StandIn* stand_in(const std::string& base);
    // Without DOS started from a disk, the machine's programs and the
    // stand-ins that need no file answer to their names.
    bool runs_by_name(const std::string& base);
    int dispatch(const CommandLine& cl);
    // Commands joined by "|", each one's standard output the next one's
    // standard input.
    int run_pipe(const std::vector<std::string>& stages);
    bool redirected_input_left();  // bytes left in the redirected input
    std::string prompt_text();
    void show_prompt();
    // The keyboard functions of int 21h; DosSystem's table installs them.
    friend class DosSystem;
    void dos_2101_read_echo(Regs& r);
    void dos_2106_direct_io(Regs& r);
    void dos_2107_read_raw(Regs& r);  // 07h and 08h
    void dos_210a_read_line(Regs& r);
    void dos_210b_input_status(Regs& r);
    void dos_210c_flush_and_read(Regs& r);
    int run_external(const CommandLine& cl);
    // A stand-in or one of the machine's programs, `base` one of them; sets
    // ERRORLEVEL.  At most 8 programs run inside one another.
    int run_program(const std::string& base, const Arguments& args, const CommandLine& cl);
    int run_machine_program(const std::string& base);  // in its own DOS program scope

    // --- Batch files (batch.cpp) ---------------------------------------------
    // A running batch file is read from its file at the offset of its next
    // line, line by line as it goes (as DOS does): a file that changed goes
    // on at the same offset in its new text.
    struct BatchFile {
        std::string shown;                // where it came from, for messages
        int drive = 0;
        std::string path;                 // volume path of the file
        uint32_t changes = 0;             // the diskette drive's change count when last read
        size_t at = 0;                    // offset of the next line; ENDED: no more lines
        std::vector<std::string> params;  // %0 (the name as typed), then the arguments
        size_t shift = 0;                 // SHIFTs done
    };
    static constexpr size_t ENDED = SIZE_MAX;
    // The batch file's text up to its Ctrl-Z, read afresh.  When it cannot
    // be read: on a diskette that was changed since it was last read,
    // "Insert disk with batch file" and a key, until it can (Ctrl-C offers
    // to end the batch job); otherwise "Batch file missing".  False when
    // it is not read.
    bool load_batch(BatchFile& b, std::string& text);
    bool in_batch() const { return !batch_.empty(); }
    // A second command interpreter for its lifetime (COMSPEC /c, COMMAND
    // typed at the prompt): the caller's batch files, echo state and
    // environment are set aside and come back untouched.
    class Secondary {
    public:
        explicit Secondary(Shell& sh);
        ~Secondary();
    private:
        Shell& sh_;
        std::vector<BatchFile> batch_;
        std::vector<std::pair<std::string, std::string>> env_;
        bool echo_, in_for_;
    };
    // Starts a batch file: at the prompt it runs to its end; inside a batch
    // file it takes that one's place, or with `call` runs nested and returns.
    int start_batch(const Found& f, const CommandLine& cl, bool call);
    // Runs batch lines until the stack is back at `base` entries.
    void batch_loop(size_t base);
    void end_batch_job();  // every batch file of this interpreter ends
    // Replaces %0-%9, %% and %NAME% in a batch line.
    std::string substitute(const std::string& raw) const;
    // Between batch lines: simulated time, the keyboard, the headless bound.
    // False when the batch job ended (Ctrl-C answered Y, the bound reached).
    bool between_lines();
    // Ctrl-C waiting at the front of the keyboard buffer (taken).
    bool take_ctrl_c();
    // "Terminate batch job (Y/N)? "; true for Y.
    bool ask_terminate();
    // The interpreter's own commands (Handler): the batch language and the
    // environment in batch.cpp, the rest in shell.cpp.
    static int cmd_goto(Shell& sh, const CommandLine& cl, const Arguments& a);
    static int cmd_if(Shell& sh, const CommandLine& cl, const Arguments& a);
    static int cmd_for(Shell& sh, const CommandLine& cl, const Arguments& a);
    static int cmd_call(Shell& sh, const CommandLine& cl, const Arguments& a);
    static int cmd_shift(Shell& sh, const CommandLine& cl, const Arguments& a);
    static int cmd_pause(Shell& sh, const CommandLine& cl, const Arguments& a);
    static int cmd_echo(Shell& sh, const CommandLine& cl, const Arguments& a);
    static int cmd_echo_dot(Shell& sh, const CommandLine& cl, const Arguments& a);  // "ECHO.text"
    static int cmd_set(Shell& sh, const CommandLine& cl, const Arguments& a);
    static int cmd_path(Shell& sh, const CommandLine& cl, const Arguments& a);
    static int cmd_prompt(Shell& sh, const CommandLine& cl, const Arguments& a);
    static int cmd_cls(Shell& sh, const CommandLine& cl, const Arguments& a);
    static int cmd_ver(Shell& sh, const CommandLine& cl, const Arguments& a);
    // COMMAND: a line after /C, or a secondary prompt.
    static int cmd_command(Shell& sh, const CommandLine& cl, const Arguments& a);
    // REM, EXIT (only the prompt leaves on it) and the maker's start-up
    // utility: nothing to do.
    static int cmd_nothing(Shell& sh, const CommandLine& cl, const Arguments& a);
    // Files matching a path with wildcards ("A:\*.BAT" -> "A:\X.BAT", ...),
    // directories and labels left out.
    std::vector<std::string> matching_files(const std::string& pattern);
    bool file_exists(const std::string& path);
    bool read_dos_file(int drive, const std::string& path, std::string& text, std::string* why = nullptr);

    Machine& m_;
    DosSystem& dos_;
    std::vector<BatchFile> batch_;
    std::vector<std::pair<std::string, std::string>> env_;
    size_t env_size_ = 160;
    std::string default_prompt_ = "$p$g";
    bool booted_ = false;
    bool echo_ = true;
    bool in_for_ = false;
    int errorlevel_ = 0;
    int program_depth_ = 0;   // programs and COMMAND /C inside programs
    uint64_t lines_since_key_ = 0;
    uint64_t keys_seen_ = 0;  // Keyboard::taken() when last looked at
    uint64_t job_ends_ = 0;   // batch jobs ended early (Ctrl-C, a limit)
    int pending_scan_ = -1;   // scan code still owed after a character 0
    // The last program search, for the same search again while the disks
    // have not been touched (no disk activity, no diskette changed) and
    // the operator has typed no line: a command line is looked up before
    // it runs and again as it runs.
    struct LastSearch {
        std::vector<std::string> exts;
        std::vector<std::pair<int, std::string>> places;  // drive, volume path
        uint32_t diskette_changes[2] = {0, 0};
        uint64_t activity = 0;
        bool found = false;
        Found result;
        bool valid = false;
    } last_search_;
};

// --- Partition tables, as FDISK edits them ----------------------------------
namespace fdisk {

struct Geometry {
    uint32_t cylinders = 0, heads = 0, sectors = 0;
    uint32_t cylinder_sectors() const { return heads * sectors; }
    uint64_t total() const { return uint64_t(cylinders) * heads * sectors; }
};

struct Entry {
    uint8_t boot = 0;
    uint8_t sys = 0;
    uint32_t first = 0;   // first sector (LBA)
    uint32_t count = 0;   // sectors
    bool used() const { return sys != 0 && count != 0; }
};
using Table = std::array<Entry, 4>;

// The table of a master boot record; all empty when the sector does not end
// in 55 AA.
Table read_table(const uint8_t mbr[512]);
// Sector 0 as FDISK writes it: our master boot code, the table (with its
// CHS fields; cylinders past 1023 are given as 1023) and 55 AA.
void build_mbr(const Table& t, const Geometry& g, uint8_t out[512]);
// CHS bytes (head, sector|cylinder-high, cylinder-low) of a sector.
std::array<uint8_t, 3> chs_bytes(uint32_t lba, const Geometry& g);

// The system indicator for a primary DOS partition of `sectors` sectors:
// hw::MBR_SYS_FAT12 while FORMAT gives it a 12-bit FAT, hw::MBR_SYS_FAT16
// otherwise (the DOS ones: hw::mbr_is_dos).
uint8_t dos_sys_ind(uint32_t sectors);

// Cylinders covered by an entry (first, last).
std::pair<uint32_t, uint32_t> cylinder_span(const Entry& e, const Geometry& g);
// The largest run of unused cylinders: start and length (length 0: full).
std::pair<uint32_t, uint32_t> largest_free(const Table& t, const Geometry& g);
// Cylinders needed for `mb` megabytes (1 MB = 1,048,576 bytes), rounded
// down, at least 1.
uint32_t cylinders_for_mb(uint32_t mb, const Geometry& g);
uint32_t mb_of(uint64_t sectors);

// Creates a primary DOS partition of `cylinders` cylinders (clamped to the
// largest free run; 0 = all of it) in the first unused entry.  A partition
// at cylinder 0 starts on head 1 (the first track is the boot record's).
// Returns the entry index, or -1 with `error` set (no free entry, no free
// cylinder, a primary DOS partition exists already).
int create_primary(Table& t, const Geometry& g, uint32_t cylinders, std::string& error);
// Makes entry `index` the only active one; false when it is unused.
bool set_active(Table& t, int index);
bool remove(Table& t, int index);

// --- The extended DOS partition and its logical drives ----------------------
// As DOS 3.30 lays them out: the extended partition (system indicator 05h)
// is whole cylinders (from head 1 of cylinder 0 when it starts there); each
// logical drive has an area of whole cylinders inside it, whose first
// sector is the drive's extended boot record and whose second track on
// is the drive.  Each record's table holds the drive (its start relative
// to the record: one track) and, when another drive follows, a link of
// type 05h to that drive's area (relative to the extended partition's
// start, the whole area).  The first record is always at the extended
// partition's start: with no drive of its own there, its first entry is
// empty and it only links on.  Links are hw::MBR_SYS_EXTENDED (pc/hw/mbr.h).

struct Logical {
    uint32_t area = 0;            // first sector of the area: the extended boot record
    uint32_t first = 0;           // the drive's first sector (LBA)
    uint32_t count = 0;           // its sectors
    uint8_t sys = 0;
    uint32_t end() const { return first + count; }  // one past the area
};
using Chain = std::vector<Logical>;  // in the order of their areas

// The table's extended partition (its entry index), -1 for none.
int extended_entry(const Table& t);
// Creates the extended partition of `cylinders` cylinders (clamped to the
// largest free run; 0 = all of it) in the first unused entry.  Refused
// (-1, `error`) when the disk has one, no entry or no cylinder is free, or
// on the first fixed disk (`first_disk`) before its primary DOS partition.
int create_extended(Table& t, const Geometry& g, uint32_t cylinders, bool first_disk, std::string& error);
// The largest run of cylinders of the extended partition no drive's area
// takes: start and length (length 0: full).
std::pair<uint32_t, uint32_t> largest_free(const Chain& c, const Entry& ext, const Geometry& g);
// Creates a logical drive of `cylinders` cylinders (clamped; 0 = all of the
// largest free run) in the extended partition: its index in the chain,
// or -1 with `error`.
int create_logical(Chain& c, const Entry& ext, const Geometry& g, uint32_t cylinders, std::string& error);
// The logical drives an extended partition's records describe, following
// the links from the record at its start; `read` gives a sector (false
// when it cannot).  Records outside the partition, seen before or
// unreadable end the chain; a record without a drive of its own is
// passed over.
Chain read_chain(const Entry& ext, const std::function<bool(uint32_t lba, uint8_t out[512])>& read);
// The extended boot records of the chain as FDISK writes them: sector and
// its 512 bytes, the first at the extended partition's start.
std::vector<std::pair<uint32_t, std::array<uint8_t, 512>>> build_chain(const Chain& c, const Entry& ext,
                                                                       const Geometry& g);

}  // namespace fdisk
}  // namespace pc
