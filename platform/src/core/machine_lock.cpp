// The machine lock: the host's lock (core/host_lock.h: flock(2) on Linux)
// on DIR/.lock, with each holder's record ("PID WHAT\n") in a slot of its
// own in the file.
#include "pc/machine_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/host_lock.h"
#include "pc/events.h"

namespace pc {

namespace {

// The file is a row of record slots.  A holder owns its slot by a write
// lock on the slot's bytes (an open-file-description lock, released with
// the descriptor as the flock is), so a slot is live exactly while its
// holder runs; a slot left by a killed holder is just bytes.  The
// exclusive holder is alone and uses slot 0; readers take the first free
// one from slot 1 on, so a reader refused (only ever by a writer) looks at
// slot 0 alone.  The flock is always taken first and both go with the
// descriptor.
constexpr off_t SLOT = 128;
constexpr int MAX_SLOTS = 1024;

bool lock_slot(int fd, int slot) { return host_lock::take_range(fd, uint64_t(slot) * SLOT, SLOT); }

// Whether another descriptor holds slot `slot`.
bool slot_held(int fd, int slot) { return host_lock::range_held(fd, uint64_t(slot) * SLOT, SLOT); }

std::string record_for(const std::string& what) {
    std::string rec = std::to_string(host_lock::process_id()) + " ";
    for (char c : what) rec.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c);
    if (rec.size() > size_t(SLOT) - 1) rec.resize(size_t(SLOT) - 1);
    return rec + "\n";
}

// "WHAT" of a live holder's record in `s` ("PID WHAT\n..."), with its pid;
// "" when the slot holds no whole record of a running process (one being
// written, or left by a process that has gone).
std::string live_record(const std::string& s, long& pid) {
    const size_t nl = s.find('\n');
    if (nl == std::string::npos) return "";
    const std::string rec = s.substr(0, nl);
    const size_t sp = rec.find(' ');
    if (sp == std::string::npos || sp == 0 || sp > 9) return "";
    const std::string num = rec.substr(0, sp);
    if (num.find_first_not_of("0123456789") != std::string::npos) return "";
    pid = std::stol(num);
    if (pid <= 0 || !host_lock::running(pid)) return "";
    return rec.substr(sp + 1);
}

std::string read_slot(int fd, int slot) {
    char buf[SLOT];
    const ssize_t n = pread(fd, buf, sizeof buf, off_t(slot) * SLOT);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// The first live holder's record in slots [0, slots) of the file, or "".
// A slot counts when it is held and reads the same before and after that
// is seen: a record read while its holder was leaving, and its slot taken
// by the next, is nobody's.
std::string find_holder(int fd, int slots, long& pid) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return "";
    const int in_file = int(std::min<off_t>((st.st_size + SLOT - 1) / SLOT, slots));
    for (int slot = 0; slot < in_file; ++slot) {
        const std::string before = read_slot(fd, slot);
        if (before.empty() || before[0] == '\0' || !slot_held(fd, slot)) continue;
        if (read_slot(fd, slot) != before) continue;
        std::string what = live_record(before, pid);
        if (!what.empty()) return what;
    }
    return "";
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
    // A holder writes its record just after taking the lock, and may be
    // leaving just as this one asks: until the lock is free or a holder's
    // record names it, ask again (for about a second; a holder that never
    // writes one is some other program's).
    long pid = 0;
    std::string holder;
    for (int tries = 0;; ++tries) {
        const host_lock::Lock got = host_lock::take(fd_, mode == Mode::Exclusive);
        if (got == host_lock::Lock::Taken) break;
        const int e = errno;
        if (got == host_lock::Lock::Failed) {
            ::close(fd_);
            fd_ = -1;
            throw MachineError(file.string() + ": cannot lock (" + std::strerror(e) + ")");
        }
        // A reader is refused only by a writer, whose record is in slot 0.
        holder = find_holder(fd_, mode == Mode::Exclusive ? MAX_SLOTS : 1, pid);
        if (!holder.empty() || tries >= 500) {
            ::close(fd_);
            fd_ = -1;
            if (holder.empty()) throw MachineBusy("machine " + dir.string() + " is in use by another process");
            throw MachineBusy("machine " + dir.string() + " is in use by process " + std::to_string(pid) + " (" +
                              holder + ")");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!writable) return;
    // The record only helps a refused process name the holder; a full disk
    // does not stop the run.
    const std::string rec = record_for(what);
    if (mode == Mode::Exclusive) {
        // The writer is alone: what readers or a killed holder left goes.
        // Mostly the last holder left the file empty, and a truncation
        // that changes nothing would still cost the host a journal entry.
        struct stat now {};
        if (fstat(fd_, &now) != 0 || (now.st_size != 0 && ftruncate(fd_, 0) != 0) || !lock_slot(fd_, 0)) return;
        slot_ = 0;
        [[maybe_unused]] ssize_t n = pwrite(fd_, rec.data(), rec.size(), 0);
        return;
    }
    for (int slot = 1; slot < MAX_SLOTS; ++slot) {
        if (!lock_slot(fd_, slot)) continue;
        slot_ = slot;
        std::string padded = rec;
        padded.resize(size_t(SLOT), '\0');  // whatever a killed holder left there goes
        [[maybe_unused]] ssize_t n = pwrite(fd_, padded.data(), padded.size(), off_t(slot) * SLOT);
        return;
    }
}

MachineLock::~MachineLock() {
    if (fd_ < 0) return;
    // The writer leaves the file empty; a reader clears its own slot (other
    // readers may still hold theirs).
    if (slot_ >= 0 && mode_ == Mode::Exclusive) {
        [[maybe_unused]] int r = ftruncate(fd_, 0);
    } else if (slot_ >= 0) {
        const std::string zeros(size_t(SLOT), '\0');
        [[maybe_unused]] ssize_t n = pwrite(fd_, zeros.data(), zeros.size(), off_t(slot_) * SLOT);
    }
    host_lock::release(fd_);
    ::close(fd_);
}

}  // namespace pc
