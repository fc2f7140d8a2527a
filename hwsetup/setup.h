// HWSETUP's program-wide state and entry: the Main Setup Menu, the exit
// path and the restart.
//
// The state of one run lives in a `State` record.  hwsetup::main creates one
// on its stack; constructing a State makes it the current one for the
// calling thread (utils::Current: until it is destroyed, also by an
// unwinding restart or end of the key script, when the previous one, if
// any, is current again), so tests can also make their own and call the
// screens directly.  Every module of HWSETUP reaches it through
// hwsetup::state(); the records of the parameter editor and the physical
// format are typed members of it, made with it.
#pragma once
#include <memory>

#include "cmos.h"
#include "current.h"
#include "utils.h"

namespace hwsetup {

struct Editor;   // editcmos.h
struct PhysFmt;  // physfmt.h

// The roles of State::attr (utils.h).
using utils::ALERT, utils::HIGHLIGHT, utils::NORMAL, utils::TITLE, utils::WARNING;

struct State {
    State();
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // The five attributes, by their roles (NORMAL ... ALERT).
    int attr[5] = {7, 0x70, 0x13, 0x74, 0xF0};
    int screen_type = 0;        // last result of setup_video
    int QEV_system_type = 0;    // system ID from get_system, set at start
    int cpu386 = 0;             // 1 on systems 1 and 7 (extended CMOS)
    int cmos_bad = 0;           // start-up validation found a discrepancy
    int cmos_update = 0;        // a CMOS register or the clock was written
    char inp_string[81] = {};   // typed input: up to 80 characters + NUL

    cmos_record cmos{};                 // snapshot taken by copy_cmos
    signed char* ptr_cmos = nullptr;    // entry n = register n (0x00-0x33)

    // Main Setup Menu position, kept across visits to the sub-screens.
    int choice = 1;
    int max_choice = 3;
    int highline = 9;

    // Per-run records of the other screens of the program, so that they
    // too start fresh with every run: the parameter editor's (ed()) and the
    // physical format's (fmt()).
    const std::unique_ptr<Editor> editor;
    const std::unique_ptr<PhysFmt> format;

private:
    utils::Current<State> current_{*this};
};

// The current run's state.  Throws std::logic_error when no State exists.
State& state();

// The program entry: exit code 0, or a restart of the machine.
int main();
// Prepares the screen and draws the Main Setup Menu.
void init_screen();
// Discards keys already typed, then waits for one and returns its key word.
int wait_key();
// Clears the diagnostic status and restarts through the keyboard controller.
[[noreturn]] void reboot();

// The System Parameters screens (editcmos.cpp) and the hard disk physical
// format (physfmt.cpp), entered from the Main Setup Menu.
void editCMOS();
void physFormat();

}  // namespace hwsetup
