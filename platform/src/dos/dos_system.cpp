// int 21h: the table of its functions, the dispatcher, and the console
// output, vector, version and terminate functions.
#include "pc/dos.h"

#include <cctype>
#include <string>
#include <utility>

#include "core/call_buffer.h"
#include "dos/files/files.h"
#include "pc/drives.h"
#include "pc/events.h"
#include "pc/machine.h"
#include "pc/memory.h"
#include "pc/video.h"
#include "pc/shell.h"

namespace pc {

DosSystem::DosSystem(Machine& m) : m_(m), bios_video_(m.vector(0x10)) {
    m.install_service(0x21, [this](Regs& r) { dispatch(r); });
    // Drive letters and the file functions (the file layer installs int 25h).
    drives_ = std::make_unique<Drives>(m);
    files_ = std::make_unique<FileServices>(m, *this);
    // The command interpreter; it serves the keyboard input functions.
    shell_ = std::make_unique<Shell>(m, *this);
    install_functions();
    // Our boot sectors, as the bootstrap loader starts them.
    m.set_boot_sector_code([&m](uint8_t drive, const uint8_t* sector) { return run_boot_sector(m, drive, sector); });
}

// Every int 21h function of this system, each number once, and the layer
// that serves it: this system (console output, vectors, version,
// terminate), the command interpreter (keyboard input) or the file layer
// (drives, transfer area, clock, files and directories).  Standard output
// and standard error (handles 1 and 2) are written by 40h of the file
// layer, which also keeps standard output's redirection.
void DosSystem::install_functions() {
    FileServices& f = *files_;
    Shell& sh = *shell_;
    const std::pair<uint8_t, Function> table[] = {
        {0x01, [&sh](Regs& r) { sh.dos_2101_read_echo(r); }},
        {0x02, [this](Regs& r) { dos_2102_output(r); }},
        {0x06, [&sh](Regs& r) { sh.dos_2106_direct_io(r); }},
        {0x07, [&sh](Regs& r) { sh.dos_2107_read_raw(r); }},
        {0x08, [&sh](Regs& r) { sh.dos_2107_read_raw(r); }},
        {0x09, [this](Regs& r) { dos_2109_print(r); }},
        {0x0A, [&sh](Regs& r) { sh.dos_210a_read_line(r); }},
        {0x0B, [&sh](Regs& r) { sh.dos_210b_input_status(r); }},
        {0x0C, [&sh](Regs& r) { sh.dos_210c_flush_and_read(r); }},
        {0x0E, [&f](Regs& r) { f.dos_210e_select_drive(r); }},
        {0x11, [&f](Regs& r) { f.dos_2111_fcb_find(r, true); }},
        {0x12, [&f](Regs& r) { f.dos_2111_fcb_find(r, false); }},
        {0x19, [&f](Regs& r) { f.dos_2119_current_drive(r); }},
        {0x1A, [&f](Regs& r) { f.dos_211a_set_dta(r); }},
        {0x25, [this](Regs& r) { dos_2125_set_vector(r); }},
        {0x2A, [&f](Regs& r) { f.dos_212a_get_date(r); }},
        {0x2B, [&f](Regs& r) { f.dos_212b_set_date(r); }},
        {0x2C, [&f](Regs& r) { f.dos_212c_get_time(r); }},
        {0x2D, [&f](Regs& r) { f.dos_212d_set_time(r); }},
        {0x2F, [&f](Regs& r) { f.dos_212f_get_dta(r); }},
        {0x30, [](Regs& r) { dos_2130_version(r); }},
        {0x35, [this](Regs& r) { dos_2135_get_vector(r); }},
        {0x36, [&f](Regs& r) { f.dos_2136_free_space(r); }},
        {0x39, [&f](Regs& r) { f.dos_2139_mkdir(r, false); }},
        {0x3A, [&f](Regs& r) { f.dos_2139_mkdir(r, true); }},
        {0x3B, [&f](Regs& r) { f.dos_213b_chdir(r); }},
        {0x3C, [&f](Regs& r) { f.dos_213c_open(r, true); }},
        {0x3D, [&f](Regs& r) { f.dos_213c_open(r, false); }},
        {0x3E, [&f](Regs& r) { f.dos_213e_close(r); }},
        {0x3F, [&f](Regs& r) { f.dos_213f_read(r); }},
        {0x40, [&f](Regs& r) { f.dos_2140_write(r); }},
        {0x41, [&f](Regs& r) { f.dos_2141_delete(r); }},
        {0x42, [&f](Regs& r) { f.dos_2142_seek(r); }},
        {0x43, [&f](Regs& r) { f.dos_2143_attr(r); }},
        {0x47, [&f](Regs& r) { f.dos_2147_getcwd(r); }},
        {0x4C, [](Regs& r) { dos_214c_terminate(r); }},
        {0x4E, [&f](Regs& r) { f.dos_214e_find_first(r); }},
        {0x4F, [&f](Regs& r) { f.dos_214f_find_next(r); }},
        {0x56, [&f](Regs& r) { f.dos_2156_rename(r); }},
        {0x57, [&f](Regs& r) { f.dos_2157_stamp(r); }},
        {0x5A, [&f](Regs& r) { f.dos_215a_create_unique(r); }},
    };
    for (const auto& [ah, fn] : table) set_function(ah, fn);
}

// 02h: character output (DL) to standard output.
void DosSystem::dos_2102_output(Regs& r) {
    char c = char(r.dl());
    write_stdout(&c, 1);
    r.set_al(uint8_t(c));
}

// 09h: "$"-terminated string at DS:DX to standard output.
void DosSystem::dos_2109_print(Regs& r) {
    const std::string text =
        CallBuffer(m_.mem(), r.ptr, r.ds, r.dx, CallBuffer::Addressing::InSegment).text_until('$', 65535);
    write_stdout(text.data(), text.size());
    r.set_al('$');
}

// 25h: set interrupt vector AL to DS:DX.
void DosSystem::dos_2125_set_vector(Regs& r) {
    m_.mem().ww(0, uint16_t(r.al() * 4), r.dx);
    m_.mem().ww(0, uint16_t(r.al() * 4 + 2), r.ds);
}

// 35h: get interrupt vector AL into ES:BX.
void DosSystem::dos_2135_get_vector(Regs& r) {
    r.bx = m_.mem().rw(0, uint16_t(r.al() * 4));
    r.es = m_.mem().rw(0, uint16_t(r.al() * 4 + 2));
}

// 30h: version 3.30.
void DosSystem::dos_2130_version(Regs& r) {
    r.ax = 0x1E03;
    r.bx = 0;
    r.cx = 0;
}

// 4Ch: terminate with return code AL.
void DosSystem::dos_214c_terminate(Regs& r) { throw ProgramExit(r.al()); }

DosSystem::~DosSystem() = default;

void DosSystem::dispatch(Regs& r) {
    auto it = functions_.find(r.ah());
    if (it == functions_.end()) {
        r.ax = 1;
        r.set_carry(true);
        return;
    }
    it->second(r);
}

// COMSPEC /c: the command interpreter of shell.h.
int DosSystem::run_command(const std::string& line) {
    history_.push_back(line);
    return shell_->run_child(line);
}

void DosSystem::console_write(const char* text, size_t length) {
    const FarPtr v = m_.vector(0x10);
    if (!config_.ansi && v == bios_video_) {
        m_.video().teletype_text(text, length);
        return;
    }
    for (size_t i = 0; i < length; ++i) {
        if (config_.ansi)
            ansi_write(uint8_t(text[i]));
        else
            teletype(uint8_t(text[i]));
    }
}

void DosSystem::teletype(uint8_t c) {
    Regs v;
    v.ax = uint16_t(0x0E00 | c);
    v.bx = 0x0007;
    m_.interrupt(0x10, v);
}

}  // namespace pc
