// The narrow interface through which program code reaches the machine, as
// a real-mode DOS program would: I/O ports, real-mode memory, software
// interrupts, the processor flags, DOS console output and the command
// interpreter.  Every call acts on the machine bound to the calling thread
// (see machine.h, MachineBinding).  Nothing else of the platform is visible
// to the programs.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "pc/regs.h"

namespace pc {

// --- I/O ports -------------------------------------------------------------
uint8_t inp(uint16_t port);
void outp(uint16_t port, uint8_t value);
uint16_t inpw(uint16_t port);
void outpw(uint16_t port, uint16_t value);

// --- Real-mode memory (1 MiB, wraps at the top like an 8086) ----------------
uint8_t peekb(uint16_t seg, uint16_t off);
uint16_t peekw(uint16_t seg, uint16_t off);
void pokeb(uint16_t seg, uint16_t off, uint8_t value);
void pokew(uint16_t seg, uint16_t off, uint16_t value);

// --- Software interrupts ----------------------------------------------------
// Runs "INT n": calls whatever code interrupt vector n points at, with the
// registers in and out through `r`.
void int86(uint8_t n, Regs& r);

// Native code placed at a far address of its own, so that a program can put
// an interrupt handler into the vector table (DOS 25h) and chain to the
// previous one.  The address stays valid until remove_handler.
using Handler = std::function<void(Regs&)>;
FarPtr install_handler(Handler h);
void remove_handler(FarPtr where);
// Calls the code at `where` as an interrupt would (PUSHF; CALL FAR).
void call_far(FarPtr where, Regs& r);

// --- Processor --------------------------------------------------------------
uint16_t read_flags();              // PUSHF; POP
void write_flags(uint16_t flags);   // PUSH; POPF (the model decides which bits stick)
void cli();
void sti();
// SHR of a 16-bit value by CL as the processor model executes it (the 8086
// uses the whole count, later models take it modulo 32).
uint16_t shr(uint16_t value, uint8_t count);
// HLT with interrupts disabled: the processor stops for good.
[[noreturn]] void halt();
// A short I/O recovery delay between controller register writes.
void io_delay();

// --- DOS ------------------------------------------------------------------
// Writes to standard output (DOS handle 1): the text goes to the screen at
// the cursor through the BIOS teletype service, "\n" and "\r" as on DOS.
void dos_write(const char* text, size_t length);
void dos_puts(const char* text);  // no newline added
int dos_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Runs a command line through the machine's command interpreter (COMSPEC
// /c) and returns its status, like the standard library's system().
int system(const char* command_line);
// Text-mode file output of the C runtime, on the DOS file services:
// dos_fopen with "w"/"w+" creates or truncates, "r" opens for reading, "a"
// appends; in text mode every "\n" is written as CR LF.  Null when the file
// cannot be opened or created.
struct DosFile;
DosFile* dos_fopen(const char* path, const char* mode);
int dos_fputs(const char* text, DosFile* f);
int dos_fprintf(DosFile* f, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int dos_fclose(DosFile* f);  // 0, or -1 when a write or the close failed
// DOS terminate with a return code (int 21h 4Ch); does not return.
[[noreturn]] void exit(int code);

}  // namespace pc
