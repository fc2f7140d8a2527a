// The qevpc command line inside the launcher: what every subcommand's
// file shares (the argument reader, usage errors, the machine lock of a
// command) and the subcommands cli.cpp dispatches to.
#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pc/machine_lock.h"

namespace qevpc::cli {

// Wrong arguments: the message goes to standard error, the status is 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "qevpc: MSG" on standard error; returns `status`.
int fail(const std::string& msg, int status = 2);

bool is_help(const std::string& a);

// The machine lock for a command on `dir`, when `dir` holds a machine (a
// directory without one is left untouched and refused by what follows).
std::unique_ptr<pc::MachineLock> lock_machine(const std::filesystem::path& dir, pc::MachineLock::Mode mode,
                                              const std::string& what);

// The lock of a command that only reads the machine (Shared).  A run that
// holds the machine refuses it, and the refusal names --force-share; with
// `force_share` the command goes on without the lock (null), after one
// line on standard error naming the run that holds the machine: it reads
// the files as the last saves left them.
std::unique_ptr<pc::MachineLock> lock_for_reading(const std::filesystem::path& dir, const std::string& what,
                                                  bool force_share);

// The --force-share line of the readers' help texts.
#define FORCE_SHARE_HELP                                                          \
    "  --force-share   read it even while a run holds the machine: one line on\n" \
    "                  standard error names the run; its files are read as its\n" \
    "                  last saves left them, and the status is 1 when a volume\n"  \
    "                  read changed meanwhile\n"

// A whole decimal number or one in hex with 0x; no sign.
std::optional<long> parse_number(const std::string& s);

// The words after the command; "--opt=value" arrives split in two, and
// value() takes the word after "--opt".
struct ArgReader {
    std::vector<std::string> args;
    size_t i = 0;
    bool done() const { return i >= args.size(); }
    std::string next() { return args[i++]; }
    std::string value(const std::string& opt) {
        if (done()) throw UsageError(opt + " needs a value");
        return next();
    }
};

// The subcommands, each in its own file: new.cpp, run_boot.cpp (run and
// boot), diskette.cpp (insert and eject), cmos.cpp.  Each returns the exit
// status; a UsageError it throws becomes status 2.
int cmd_new(ArgReader r);
int cmd_run(ArgReader r);
int cmd_boot(ArgReader r);
int cmd_diskette(ArgReader r, bool insert);
int cmd_cmos(ArgReader r);

}  // namespace qevpc::cli
