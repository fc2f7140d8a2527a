// The command interpreter (what COMSPEC runs with "/c", and the interactive
// prompt of COMMAND) and its commands: the built-in DOS commands (DIR, TYPE,
// CLS, VER, EXIT, CD, MD, COPY, DEL, ECHO, REM, PROMPT, drive changes, and
// batch files) and our own programs
// standing in for FDISK, FORMAT and DISKCOPY.  Nothing here ever reaches the
// host's shell: a name that is neither a command nor a program of the
// machine's program table is "Bad command or file name".
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pc {

class Machine;
class DosSystem;

// One command line taken apart the way the interpreter reads it.
struct CommandLine {
    std::string name;    // upper case, as typed: "FORMAT", "A:\FORMAT.COM", "C:"
    std::string tail;    // everything after the name, redirection removed
    std::string input;   // the path after "<" (empty: no redirection)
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

    // Runs one command line (COMSPEC /c) and returns its status: the
    // program's exit code, 0 for a command that worked, 1 for an error.
    int run(const std::string& line);

    // Whether `name` (a command's first word) is something this interpreter
    // runs: a built-in command, a drive change, one of our stand-in
    // programs, a program of the machine or a batch file it can find.
    bool can_run(const std::string& name);

    // The interactive prompt: reads command lines from standard input until
    // EXIT (or the end of a redirected input).
    int interactive();

    // --- Standard input, as the stand-in programs read it -----------------
    // One byte: the next byte of the redirected file (-1 at its end), or the
    // character of a key (0 then the scan code for keys without one).
    int read_char();
    bool input_redirected() const;
    // Reads one line of input with echo (backspace edits), up to `max`
    // characters; Enter ends it.  Returns false at the end of a redirected
    // input.  `escaped` is set when Esc was pressed (the line is then empty).
    bool read_line(std::string& line, size_t max, bool* escaped = nullptr);

    // --- Output -------------------------------------------------------------
    // DOS console output (int 21h, handle 1): the BIOS teletype at the cursor.
    void print(const std::string& text);
    void printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    Machine& machine() { return m_; }

private:
    int dispatch(const CommandLine& cl);
    bool redirected_input_left();  // bytes left in the redirected input
    // Runs NAME.BAT (the current directory, or the path typed) line by line;
    // false when there is no such file.
    bool run_batch(const CommandLine& cl, int& status);
    bool read_batch(const std::string& name, std::vector<uint8_t>& data);
    std::string prompt_text();
    std::string prompt_ = "$p$g";
    bool chained_ = false;  // the command just run was a batch file
    void install_keyboard_functions();
    int pending_scan_ = -1;  // scan code still owed after a character 0
    Machine& m_;
    DosSystem& dos_;
    int depth_ = 0;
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
// 0x01 while FORMAT gives it a 12-bit FAT, 0x04 otherwise.
uint8_t dos_sys_ind(uint32_t sectors);
bool is_dos(uint8_t sys);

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

}  // namespace fdisk
}  // namespace pc
