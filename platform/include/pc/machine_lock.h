// One run per machine.  Two processes writing one machine directory at once
// would interleave their CMOS saves, track formats and FAT updates; the lock
// keeps them apart.  It is flock(2) on DIR/.lock: the kernel releases it
// when the holder ends, however it ends (kill -9 included), so a stale lock
// never blocks a machine.  The holder writes its process id and what it runs
// into the file, so the process refused can name it.
#pragma once
#include <filesystem>
#include <string>

namespace pc {

// One run per machine: flock(2) on DIR/.lock. Exclusive for anything that
// writes the machine, Shared for read-only commands.
class MachineLock {
public:
    enum class Mode { Shared, Exclusive };
    // Throws MachineError("machine DIR is in use by process PID (WHAT)") when
    // another process holds it in a conflicting mode. `what` describes the
    // holder ("qevpc run hwsetup") and is written into the lock file.
    MachineLock(const std::filesystem::path& dir, Mode mode, const std::string& what);
    ~MachineLock();  // releases
    MachineLock(const MachineLock&) = delete;
    MachineLock& operator=(const MachineLock&) = delete;

private:
    int fd_ = -1;
    Mode mode_;
};

}  // namespace pc
