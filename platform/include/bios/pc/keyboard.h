// The keyboard BIOS: the 16-word key buffer of the BIOS data area
// (0040:001E-003D with head and tail at 0040:001A/001C, so it holds 15
// keys) and interrupt 16h:
//   00h/10h  wait for a key and take it (AX = key word); while the buffer
//            is empty the front end is asked for one (Console::wait_key).
//   01h/11h  is a key waiting?  ZF clear and AX = key (left in the buffer),
//            or ZF set.  An empty buffer lets the front end look for keys
//            (Console::poll_key), with idle = nothing but the clock has
//            happened since the previous poll and this is at least the
//            second empty poll in a row.
//   02h/12h  shift flags (AL = 0).
//   05h      put CX into the buffer (AL = 0, or 1 when full).
#pragma once
#include <cstddef>
#include <cstdint>

namespace pc {

class Machine;
struct Regs;

class Keyboard {
public:
    explicit Keyboard(Machine& m);  // sets up the buffer, installs int 16h

    // False (key dropped) when the buffer is full.
    bool push(uint16_t key);
    bool empty() const;
    bool full() const;
    size_t size() const;
    uint16_t peek() const;  // 0 when empty
    uint16_t pop();         // 0 when empty
    void clear();
    // Keys the program has taken with 00h/10h since the machine started
    // (how the command interpreter knows that the operator was asked).
    uint64_t taken() const { return taken_; }

private:
    void service(Regs& r);  // dispatches to the handlers below (int16.cpp)
    void keyboard_1600_read(Regs& r);
    void keyboard_1601_status(Regs& r);
    void keyboard_1602_shift_flags(Regs& r);
    void keyboard_1605_store(Regs& r);
    Machine& m_;
    unsigned empty_polls_ = 0;
    uint64_t last_activity_ = 0;
    uint64_t taken_ = 0;
};

}  // namespace pc
