// One run per machine.  Two processes writing one machine directory at once
// would interleave their CMOS saves, track formats and FAT updates; the lock
// keeps them apart.  It is flock(2) on DIR/.lock: the kernel releases it
// when the holder ends, however it ends (kill -9 included), so a stale lock
// never blocks a machine.  Each holder writes its process id and what it
// runs into a slot of the file of its own (readers side by side each have
// one), so the process refused can name it.
#pragma once
#include <filesystem>
#include <string>

namespace pc {

// One run per machine: flock(2) on DIR/.lock. Exclusive for anything that
// writes the machine, Shared for read-only commands.
class MachineLock {
public:
    enum class Mode { Shared, Exclusive };
    // Throws MachineBusy("machine DIR is in use by process PID (WHAT)") when
    // another process holds it in a conflicting mode: a reader is refused
    // only by a writer, a writer by anyone.  `what` describes the holder
    // ("qevpc run hwsetup") and is written into the lock file.  A holder
    // that is just arriving or leaving is waited for (a moment), so the
    // refusal names a process that holds the machine.
    MachineLock(const std::filesystem::path& dir, Mode mode, const std::string& what);
    ~MachineLock();  // releases
    MachineLock(const MachineLock&) = delete;
    MachineLock& operator=(const MachineLock&) = delete;

private:
    int fd_ = -1;
    Mode mode_;
    int slot_ = -1;  // this holder's record slot, -1 when it wrote none
};

}  // namespace pc
