// The DOS layer: FAT volumes in the images, drive letters, int 21h and
// int 25h, and the command interpreter with its commands.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pc/fat.h"
#include "pc/regs.h"

namespace pc {

class Machine;
class Drives;        // drives.h
class FileServices;  // the int 21h file functions (src/dos/files)
class Shell;         // shell.h: the command interpreter

// What CONFIG.SYS set when DOS started (DosSystem::boot).
struct DosConfig {
    int files = 8;          // FILES= (8 to 255)
    int buffers = 2;        // BUFFERS= (1 to 99)
    bool break_check = false;  // BREAK=ON
    char lastdrive = 'E';   // LASTDRIVE=
    bool ansi = false;      // DEVICE=...ANSI.SYS loaded
    struct RamDrive {
        int drive = 0;      // drive number (3 = D:)
        uint32_t kb = 0;    // size in KB
        bool extended = false;
        uint16_t root_entries = 0;
    };
    std::vector<RamDrive> ram_drives;  // DEVICE=...RAMDRIVE.SYS, in order
};

class DosSystem {
public:
    // Registers int 21h (and, with the file layer, int 25h).
    explicit DosSystem(Machine& m);
    ~DosSystem();

    // int 21h function AH -> service.  Functions not in the table return
    // with the carry flag set and AX = 1 (invalid function).
    using Function = std::function<void(Regs&)>;
    void set_function(uint8_t ah, Function f) { functions_[ah] = std::move(f); }

    // Writes bytes to the console through the BIOS teletype (int 10h 0Eh),
    // as DOS does for standard output.  With ANSI.SYS loaded, escape
    // sequences (ESC [ ... ) move the cursor, clear and set colours instead
    // of being shown.
    void console_write(const char* text, size_t length);

    // Starts DOS from `drive` ('A', 'C', ...) as the machine's start does
    // once the boot sector has loaded it: the drive's volume must be
    // readable with COMMAND.COM in its root; CONFIG.SYS of the root is
    // carried out (FILES, BUFFERS, DEVICE with our ANSI.SYS and RAMDRIVE.SYS,
    // unknown lines reported and skipped); then COMMAND.COM runs
    // AUTOEXEC.BAT of the root and gives the prompt, for ever.  Leaves only
    // through the machine's unwinding events (MachineReset, PowerOff,
    // ScriptEnd).  When the drive cannot start DOS (no volume, a root
    // directory that cannot be read, no COMMAND.COM) it says so and waits,
    // having written nothing to any disk.  Every call starts afresh: RAM
    // drives, environment and settings of an earlier start are gone.
    [[noreturn]] void boot(char drive);
    // What CONFIG.SYS set at the last boot.
    const DosConfig& config() const { return config_; }

    // Runs one command line of the command interpreter (what COMSPEC /c
    // does) and returns its status.
    int run_command(const std::string& line);
    // Every command line run_command was given in this machine's life, in
    // order (what a program handed to the command interpreter).
    const std::vector<std::string>& command_history() const { return history_; }

    // Drive letters, current drive and directories (drives.h).
    Drives& drives() { return *drives_; }

    // Standard input (handle 0).  By default the keyboard; the interpreter's
    // "<" opens the file (int 21h 3Dh) and redirects handle 0 to that DOS
    // handle until it calls redirect_stdin(-1) (which closes nothing).
    void redirect_stdin(int handle);
    int stdin_handle() const;
    // One byte of standard input: the next byte of the redirected file (-1
    // at its end), or a key from the BIOS keyboard (waiting for it).
    int read_stdin_byte();
    // Standard output (handle 1; int 21h 02h, 09h and 40h write it, and so
    // does the command interpreter).  By default the console
    // (console_write); the interpreter's ">" and ">>" redirect it to a DOS
    // handle (a file or a device) until redirect_stdout(-1).  Standard
    // error (handle 2) stays the console.
    void redirect_stdout(int handle);
    int stdout_handle() const;
    // Writes to standard output.  A device that is not ready says so on
    // the console once for each redirection and takes nothing more; a full
    // disk takes what fits.
    void write_stdout(const char* text, size_t length);

    // What DOS keeps per program (its PSP): the interpreter brackets every
    // program it starts with these, so that the program's disk transfer
    // area and the files it left open do not outlive it (end_program closes
    // them and gives the caller's transfer area back).  Calls nest.
    void begin_program();
    void end_program();

    // The command interpreter behind run_command (shell.h).
    Shell& shell() { return *shell_; }

private:
    // The int 21h table (dos_system.cpp) and the functions this class
    // serves; every int 21h handler is named dos_21NN_* by its number NN.
    void install_functions();
    void dos_2102_output(Regs& r);
    void dos_2109_print(Regs& r);
    void dos_2125_set_vector(Regs& r);
    void dos_2135_get_vector(Regs& r);
    static void dos_2130_version(Regs& r);
    [[noreturn]] static void dos_214c_terminate(Regs& r);
    void dispatch(Regs& r);
    // CONFIG.SYS (startup.cpp): its text, then each line's command; a line
    // that is not a command this DOS knows, or a bad value, is reported
    // and skipped (config_command false), the others go on.
    void read_config_sys(int drive);
    bool config_text(int drive, std::string& text);
    bool config_command(int drive, const std::string& key, const std::string& value);
    void config_device(int drive, const std::string& value);
    void load_ram_drive(const std::string& shown, const std::string& args);
    [[noreturn]] void halt(const std::string& message);
    void teletype(uint8_t c);
    void ansi_write(uint8_t c);
    void ansi_sequence(char final);
    DosConfig config_;
    // ANSI.SYS state: the sequence read so far (after ESC), the attribute
    // of written text, the saved cursor.
    bool ansi_escape_ = false;
    std::string ansi_seq_;
    uint8_t ansi_attr_ = 0x07;
    int saved_row_ = 0, saved_col_ = 0;
    Machine& m_;
    // Where int 10h led when DOS started: the BIOS's own video service.
    // While it still leads there, console output goes to the video service
    // a text at a time; a program's handler in its place sees every byte.
    FarPtr bios_video_{};
    std::map<uint8_t, Function> functions_;
    std::unique_ptr<Drives> drives_;
    std::unique_ptr<FileServices> files_;
    std::unique_ptr<Shell> shell_;
    std::vector<std::string> history_;
};

// The character devices of DOS.  A path whose last component's base name
// (the part before any extension) is a device's name names that device,
// in any directory: "NUL", "C:\DOS\NUL", "con.txt".  CON is the console
// (the screen, and the keyboard line by line), NUL is empty and takes
// everything; the printers (PRN, LPT1-LPT3) and serial ports (AUX,
// COM1-COM4) are not ready: this machine has no printer or serial device
// behind its ports.
enum class DosDevice : uint8_t { None, Con, Nul, Printer, Serial };
struct DeviceName {
    DosDevice kind = DosDevice::None;
    std::string name;  // "PRN", "COM1": the device's own name, upper case
    std::string dir;   // what stands before the name ("C:\DOS\", "A:", "")
};
DeviceName dos_device(const std::string& path);

// Our boot code (boot.cpp), as the machine runs the sectors FORMAT and
// FDISK write.  What a boot sector holds, as it tells them apart:
enum class BootCode {
    KitSystem,    // the set-up kit's system boot sector (either edition)
    NoSystem,     // our boot sector of a disk formatted without the system
    MasterBoot,   // our master boot code (FDISK's sector 0)
    Foreign,      // boot code of another system
    Empty,        // no boot signature (55 AA) or nothing but one value
};
BootCode classify_boot_sector(const uint8_t sector[512]);

// Runs the boot sector the bootstrap read from BIOS drive `bios_drive`
// (00h A:, 80h fixed disk 1): the kit's system sector starts DOS from that
// drive (DosSystem::boot, no return); a sector without the system, or our
// master boot code that finds no bootable partition, shows its message and
// takes a key (returns true: boot again).  False for code that is not ours
// (our master boot code counts as not ours on a diskette).
bool run_boot_sector(Machine& m, uint8_t bios_drive, const uint8_t sector[512]);

// DIR's listing, which `qevpc ls` prints as well (file_commands.cpp):
// whether DIR lists an entry (not hidden, system or the label), the line of
// one entry (name, extension, size or <DIR>, date and time; no line end),
// and the closing count of files and free bytes (no line end).
bool dir_lists(const fat::DirEntry& e);
std::string dir_entry_line(const fat::DirEntry& e);
// The name and extension columns that begin it ("COMMAND  COM"), as DIR /W
// lists them five a row.
std::string dir_name_columns(const fat::DirEntry& e);
std::string dir_free_line(int files, uint64_t free_bytes);

}  // namespace pc
