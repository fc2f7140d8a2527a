// The machine lock: flock(2) on DIR/.lock, with the holder's record
// ("PID WHAT\n") in the file.
#include "pc/machine_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "pc/events.h"

namespace pc {

namespace {

std::string read_record(int fd) {
    char buf[512];
    ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
    if (n <= 0) return "";
    std::string s(buf, size_t(n));
    size_t nl = s.find('\n');
    return nl == std::string::npos ? s : s.substr(0, nl);
}

// "PID WHAT" of a holder that is still running, or "" (no record yet, or
// the record of a reader that has gone while another still reads).
std::string live_holder(int fd, long& pid) {
    std::string rec = read_record(fd);
    size_t sp = rec.find(' ');
    std::string num = rec.substr(0, sp);
    if (num.empty() || num.find_first_not_of("0123456789") != std::string::npos || num.size() > 9) return "";
    pid = std::stol(num);
    if (pid <= 0 || (kill(pid_t(pid), 0) != 0 && errno == ESRCH)) return "";
    return sp == std::string::npos ? "" : rec.substr(sp + 1);
}

void write_record(int fd, const std::string& what) {
    std::string rec = std::to_string(getpid()) + " ";
    for (char c : what) rec.push_back(c == '\n' || c == '\r' ? ' ' : c);
    rec += "\n";
    if (ftruncate(fd, 0) != 0) return;
    // The record only helps a refused process name the holder; a full disk
    // does not stop the run.
    [[maybe_unused]] ssize_t n = pwrite(fd, rec.data(), rec.size(), 0);
}

}  // namespace

MachineLock::MachineLock(const std::filesystem::path& dir, Mode mode, const std::string& what) : mode_(mode) {
    const std::filesystem::path file = dir / ".lock";
    // A machine directory may come from an archive: its .lock is never
    // followed out of the directory, nor is anything but a plain file used.
    const int common = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    bool writable = true;
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | common, 0644);
    if (fd_ < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        // A directory this user cannot write: lock the file if it is there
        // (flock needs no write access); without one nobody can write the
        // machine's files through a lock either.
        writable = false;
        fd_ = ::open(file.c_str(), O_RDONLY | common);
        if (fd_ < 0 && errno == ENOENT) return;
    }
    if (fd_ < 0) {
        int e = errno;
        if (e == ELOOP) throw MachineError(file.string() + ": is a symbolic link (refused: a machine's files stay inside its directory)");
        if (e == ENOENT || e == ENOTDIR) throw MachineError("no machine in " + dir.string());
        throw MachineError(file.string() + ": cannot open the machine's lock (" + std::strerror(e) + ")");
    }
    struct stat st{};
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        throw MachineError(file.string() + ": is not a plain file (refused)");
    }
    if (flock(fd_, (mode == Mode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        int e = errno;
        if (e != EWOULDBLOCK) {
            ::close(fd_);
            fd_ = -1;
            throw MachineError(file.string() + ": cannot lock (" + std::strerror(e) + ")");
        }
        // The holder writes its record just after taking the lock: give it
        // a moment to appear.
        long pid = 0;
        std::string holder;
        for (int i = 0; i < 50 && (holder = live_holder(fd_, pid)).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ::close(fd_);
        fd_ = -1;
        if (holder.empty())
            throw MachineError("machine " + dir.string() + " is in use by another process");
        throw MachineError("machine " + dir.string() + " is in use by process " + std::to_string(pid) + " (" +
                           holder + ")");
    }
    if (writable) write_record(fd_, what);
}

MachineLock::~MachineLock() {
    if (fd_ < 0) return;
    // The last holder leaves the file empty; a reader that is not the last
    // leaves the record as it is.
    if (mode_ == Mode::Exclusive || flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        [[maybe_unused]] int r = ftruncate(fd_, 0);
    }
    ::close(fd_);
}

}  // namespace pc
