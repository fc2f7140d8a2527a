// The int 21h file functions (drives, directories, handles, searches, date
// and time) and the absolute disk read int 25h, on the FAT volumes of the
// drive letters.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pc/dos.h"
#include "pc/fat.h"
#include "pc/regs.h"

namespace pc {

class Machine;
class DosSystem;

class FileServices {
public:
    // Puts the functions into the dispatcher of `dos` and installs int 25h.
    FileServices(Machine& m, DosSystem& dos);
    ~FileServices();

    void redirect_stdin(int handle) { stdin_ = handle; }
    int stdin_handle() const { return stdin_; }
    int read_stdin_byte();
    void redirect_stdout(int handle) {
        stdout_ = handle;
        stdout_refused_ = false;
    }
    int stdout_handle() const { return stdout_; }
    void write_stdout(const char* text, size_t length);
    void begin_program();
    void end_program();

    static constexpr int MAX_HANDLES = 20;
    static constexpr int FIRST_FILE = 5;  // 0-4: standard devices

private:
    struct Open {
        bool used = false;
        int drive = 0;
        fat::FileRef ref;
        uint32_t pos = 0;
        uint8_t mode = 0;  // 0 read, 1 write, 2 both
        int owner = 0;     // program depth that opened it
        DeviceName device; // a character device instead of a file
    };
    struct Saved {
        void* dta_host;
        FarPtr dta;
    };
    std::vector<Saved> programs_;
    struct Search {
        int drive = 0;
        std::string dir;
        std::string pattern;
        uint8_t attr = 0;
        size_t next = 0;
        bool fcb = false;
        bool extended = false;
    };
    // int 25h.  The int 21h functions below, each named dos_21NN_* by its
    // number NN (as every int 21h handler is), are installed by DosSystem's
    // table.
    void install();
    friend class DosSystem;
    void dos_210e_select_drive(Regs& r);
    void dos_2119_current_drive(Regs& r);
    void dos_211a_set_dta(Regs& r);
    void dos_212f_get_dta(Regs& r);
    void dos_212a_get_date(Regs& r);
    void dos_212b_set_date(Regs& r);
    void dos_212c_get_time(Regs& r);
    void dos_212d_set_time(Regs& r);
    void dos_2136_free_space(Regs& r);
    // Common steps of the handle functions.
    Open* handle(Regs& r);
    std::unique_ptr<fat::Volume> mount_for(Regs& r, int drive);
    bool resolve(Regs& r, const std::string& path, int& drive, std::string& vol_path);
    // The path at DS:DX resolved and its drive's volume mounted (null and
    // the error set in `r` when either fails).
    std::unique_ptr<fat::Volume> mount_path(Regs& r, int& drive, std::string& vol_path);
    // Carry clear on success, else the DOS code of `e`.
    void finish(Regs& r, fat::FatError e);
    void fail(Regs& r, uint16_t code);
    void fail(Regs& r, fat::FatError e);
    // Directory searches (4Eh/4Fh, 11h/12h).
    bool next_match(Search& s, fat::DirEntry& out, uint16_t& error);

    // Handle `h` open for a transfer (not in `refused_mode`: 1 for a read, 0
    // for a write); null with `error` when it is not.
    Open* usable(int h, uint8_t refused_mode, uint16_t& error);
    int read_handle(int h, uint8_t* buf, uint32_t n, uint16_t& error);
    // The console read as DOS reads it through a handle: a line typed with
    // echo (Backspace edits, F6 or Ctrl-Z gives a Ctrl-Z) ending CR LF,
    // handed out over as many reads as it takes.
    size_t console_read(uint8_t* buf, size_t n);
    // Writes `n` bytes to handle `h` (a file or a device); the count
    // written, -1 with `error`.
    int write_handle(int h, const uint8_t* data, uint32_t n, uint16_t& error);
    void dos_213f_read(Regs& r);
    void dos_2140_write(Regs& r);
    void dos_213c_open(Regs& r, bool create);  // 3Ch create, 3Dh open
    void dos_213e_close(Regs& r);
    void dos_2142_seek(Regs& r);
    void dos_2141_delete(Regs& r);
    void dos_2143_attr(Regs& r);
    void dos_2139_mkdir(Regs& r, bool remove);  // 39h, 3Ah remove
    void dos_213b_chdir(Regs& r);
    void dos_2147_getcwd(Regs& r);
    void dos_214e_find_first(Regs& r);
    void dos_214f_find_next(Regs& r);
    void dos_2111_fcb_find(Regs& r, bool first);  // 11h first, 12h next
    void dos_2157_stamp(Regs& r);
    void dos_2156_rename(Regs& r);
    void dos_215a_create_unique(Regs& r);
    void dos_25_absolute_read(Regs& r);

    Machine& m_;
    DosSystem& dos_;
    Open files_[MAX_HANDLES];
    int stdin_ = -1;
    int stdout_ = -1;
    bool stdout_refused_ = false;  // the redirected output's device said it is not ready
    std::string pending_input_;  // keyboard line not yet read by 3Fh handle 0
    // Disk transfer area: a host buffer (Regs::ptr of 1Ah) or simulated
    // memory.
    void* dta_host_ = nullptr;
    FarPtr dta_{0, 0x80};
    std::map<uint16_t, Search> searches_;
    uint16_t next_search_ = 1;
    Search fcb_search_;
};

}  // namespace pc
