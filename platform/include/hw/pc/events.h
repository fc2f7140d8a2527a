// Events that end a program run abruptly.  They unwind the program's
// stack back to whoever started it (the launcher, the command interpreter
// or a test); program code never catches them.
#pragma once
#include <stdexcept>
#include <string>

namespace pc {

// The keyboard controller pulsed the processor reset line.
struct MachineReset : std::runtime_error {
    MachineReset() : std::runtime_error("machine restarted") {}
};

// DOS terminate (int 21h 4Ch) or the end of a program's main.
struct ProgramExit : std::runtime_error {
    int code;
    explicit ProgramExit(int c) : std::runtime_error("program exit"), code(c) {}
};

// A headless run's key script is exhausted while the program waits for the
// operator; the run ends there.
struct ScriptEnd : std::runtime_error {
    ScriptEnd() : std::runtime_error("key script exhausted") {}
};

// A headless script's expect step failed.
struct ExpectFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The operator switched the machine off (terminal machine menu).
struct PowerOff : std::runtime_error {
    PowerOff() : std::runtime_error("machine switched off") {}
};

// A machine directory or one of its files cannot be used.  what() is a
// one-line message for the operator.
struct MachineError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Another run holds the machine (its lock refused this one); what() names
// the holder.
struct MachineBusy : MachineError {
    using MachineError::MachineError;
};

// The host file system holding one of the machine's files has no room left
// (ENOSPC, EDQUOT).  Raised where the file is written or its blocks are
// reserved; the write that needed the room has not happened.
struct HostDiskFull : MachineError {
    explicit HostDiskFull(const std::string& file) : MachineError("host disk full writing " + file) {}
};

// True for the errno values of a full host file system.
inline bool host_full_errno(int e) { return e == 28 /* ENOSPC */ || e == 122 /* EDQUOT */; }

}  // namespace pc
