// int 21h dispatcher and the console, vector and terminate functions.  The
// file functions are added by the file layer through set_function.
#include "pc/dos.h"

#include <cctype>
#include <string>

#include "dos/files/files.h"
#include "pc/drives.h"
#include "pc/events.h"
#include "pc/machine.h"
#include "pc/memory.h"
#include "pc/shell.h"

namespace pc {

DosSystem::DosSystem(Machine& m) : m_(m) {
    // 02h: character output (DL).
    set_function(0x02, [this](Regs& r) {
        char c = char(r.dl());
        console_write(&c, 1);
        r.set_al(uint8_t(c));
    });
    // 09h: "$"-terminated string at DS:DX.
    set_function(0x09, [this](Regs& r) {
        const char* s = static_cast<const char*>(r.ptr);
        size_t n = 0;
        if (s) {
            while (n < 65535 && s[n] != '$') ++n;
            console_write(s, n);
        } else {
            uint16_t off = r.dx;
            std::string text;
            for (n = 0; n < 65535; ++n) {
                char c = char(m_.mem().rb(r.ds, uint16_t(off + n)));
                if (c == '$') break;
                text.push_back(c);
            }
            console_write(text.data(), text.size());
        }
        r.set_al('$');
    });
    // 40h: write to a handle.  Handles 1 (standard output) and 2 (standard
    // error) are the console; the file layer replaces this function and
    // keeps that rule.
    set_function(0x40, [this](Regs& r) {
        if (r.bx != 1 && r.bx != 2) {
            r.ax = 6;  // invalid handle
            r.set_carry(true);
            return;
        }
        const char* s = static_cast<const char*>(r.ptr);
        std::string text;
        if (!s) {
            for (uint16_t i = 0; i < r.cx; ++i) text.push_back(char(m_.mem().rb(r.ds, uint16_t(r.dx + i))));
            s = text.data();
        }
        console_write(s, r.cx);
        r.ax = r.cx;
        r.set_carry(false);
    });
    // 25h: set interrupt vector AL to DS:DX.
    set_function(0x25, [this](Regs& r) {
        m_.mem().ww(0, uint16_t(r.al() * 4), r.dx);
        m_.mem().ww(0, uint16_t(r.al() * 4 + 2), r.ds);
    });
    // 35h: get interrupt vector AL into ES:BX.
    set_function(0x35, [this](Regs& r) {
        r.bx = m_.mem().rw(0, uint16_t(r.al() * 4));
        r.es = m_.mem().rw(0, uint16_t(r.al() * 4 + 2));
    });
    // 30h: version 3.30.
    set_function(0x30, [](Regs& r) {
        r.ax = 0x1E03;
        r.bx = 0;
        r.cx = 0;
    });
    // 4Ch: terminate with return code AL.
    set_function(0x4C, [](Regs& r) { throw ProgramExit(r.al()); });
    m.install_service(0x21, [this](Regs& r) { dispatch(r); });
    // Drive letters and the file functions (which replace 40h above).
    drives_ = std::make_unique<Drives>(m);
    files_ = std::make_unique<FileServices>(m, *this);
    // The command interpreter; it adds the keyboard input functions.
    shell_ = std::make_unique<Shell>(m, *this);
}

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
