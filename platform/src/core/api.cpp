// The program-facing calls of pc/api.h on the machine bound to the thread.
#include "pc/api.h"

#include <cstdio>
#include <string>
#include <vector>

#include "pc/bus.h"
#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/dos.h"
#include "pc/events.h"
#include "pc/machine.h"
#include "pc/memory.h"

namespace pc {

uint8_t inp(uint16_t port) { return current_machine().bus().in(port); }
void outp(uint16_t port, uint8_t value) { current_machine().bus().out(port, value); }
uint16_t inpw(uint16_t port) { return current_machine().bus().inw(port); }
void outpw(uint16_t port, uint16_t value) { current_machine().bus().outw(port, value); }

uint8_t peekb(uint16_t seg, uint16_t off) { return current_machine().mem().rb(seg, off); }
uint16_t peekw(uint16_t seg, uint16_t off) { return current_machine().mem().rw(seg, off); }
void pokeb(uint16_t seg, uint16_t off, uint8_t value) { current_machine().mem().wb(seg, off, value); }
void pokew(uint16_t seg, uint16_t off, uint16_t value) { current_machine().mem().ww(seg, off, value); }

// Registers go in and come back through `r`: dos_write reads the carry flag and AX from it after
// the call.
void int86(uint8_t n, Regs& r) { current_machine().interrupt(n, r); }
// The far address returned is the handle for the handler: remove_handler and call_far take the
// same type.
FarPtr install_handler(Handler h) { return current_machine().install_handler(std::move(h)); }
void remove_handler(FarPtr where) { current_machine().remove_handler(where); }
void call_far(FarPtr where, Regs& r) { current_machine().call_far(where, r); }

uint16_t read_flags() { return current_machine().cpu().flags(); }
void write_flags(uint16_t flags) { current_machine().cpu().write_flags(flags); }
void cli() { current_machine().cpu().cli(); }
void sti() { current_machine().cpu().sti(); }
uint16_t shr(uint16_t value, uint8_t count) { return current_machine().cpu().shr(value, count); }

// Leaves by the same exception as the power-off entry of the machine menu, so it does not return
// to its caller.
void halt() {
    // With interrupts off nothing wakes the processor again.
    throw PowerOff();
}

void io_delay() {
    // An I/O cycle on the ISA bus: about a microsecond.
    current_machine().clock().advance(1);
}

// CX holds 16 bits, so longer text goes out in pieces: 70000 bytes are asked for as 65535, then
// 4465 if the first piece was taken whole.
void dos_write(const char* text, size_t length) {
    while (length > 0) {
        uint16_t n = length > 0xFFFF ? 0xFFFF : uint16_t(length);
        Regs r;
        // DOS function 40h, write to a handle; handle 1 is standard output.
        r.ax = 0x4000;
        r.bx = 1;
        r.cx = n;
        r.ptr = const_cast<char*>(text);
        int86(0x21, r);
        // Zero bytes taken must end the loop too, or it would repeat the same request forever. The
        // rest of the text is dropped and the caller is not told.
        if (r.carry() || r.ax == 0) return;
        // AX is the count really written, so a short write resumes at the first byte not taken.
        text += r.ax;
        length -= r.ax;
    }
}

void dos_puts(const char* text) { dos_write(text, std::char_traits<char>::length(text)); }

int dos_printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    // The measuring pass uses up `ap`; the second pass needs its own copy.
    va_copy(again, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (n < 0) {
        va_end(again);
        return n;
    }
    // vsnprintf's count leaves out the terminating zero, which still needs room: "ab" gives n = 2,
    // a buffer of 3 and 2 bytes written.
    std::vector<char> buf(size_t(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), fmt, again);
    va_end(again);
    dos_write(buf.data(), size_t(n));
    return n;
}

int system(const char* command_line) {
    if (!command_line) return 1;  // a command interpreter is present
    return current_machine().dos().run_command(command_line);
}

// Only the low byte of the code survives: 0x103 gives AX = 0x4C03 and exit code 3.
void exit(int code) {
    Regs r;
    r.ax = uint16_t(0x4C00 | (code & 0xFF));
    int86(0x21, r);
    // Reached if the interrupt comes back; the throw still keeps control from returning to the
    // caller.
    throw ProgramExit(code & 0xFF);
}

}  // namespace pc
