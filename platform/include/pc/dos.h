// The DOS layer: FAT volumes in the images, drive letters, int 21h and
// int 25h, and the command interpreter with its commands.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "pc/regs.h"

namespace pc {

class Machine;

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
    // as DOS does for standard output.
    void console_write(const char* text, size_t length);

    // Runs one command line of the command interpreter (what COMSPEC /c
    // does) and returns its status.
    int run_command(const std::string& line);

private:
    void dispatch(Regs& r);
    Machine& m_;
    std::map<uint8_t, Function> functions_;
};

}  // namespace pc
