// The machine lock's host side.
//
// Linux: flock(2) and open-file-description record locks (F_OFD_SETLK),
// which the kernel drops when the holder ends, kill -9 included; kill(pid,
// 0) tells whether a process runs.
//
// Browser: the page is one process that runs one machine, and the page
// itself keeps a second tab off that machine (one lock per machine name
// across the browser's tabs, dropped when a tab closes or crashes).  Inside
// the process the locks are tables of the files and byte ranges locked and
// by which open file, which refuse a second holder as the kernel would;
// release() drops an open file's entries before it is closed.  No other
// process can run here, so a process id other than our own is one of an
// earlier page session, and gone.
#include "core/host_lock.h"

#if defined(__EMSCRIPTEN__)

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace pc::host_lock {

namespace {
struct Holders {
    int exclusive = 0;
    int shared = 0;
};
// By the locked file's identity; each open file (by number) counts once.
std::map<std::pair<dev_t, ino_t>, Holders>& table() {
    static std::map<std::pair<dev_t, ino_t>, Holders> t;
    return t;
}
std::map<int, std::pair<std::pair<dev_t, ino_t>, bool>>& by_fd() {
    static std::map<int, std::pair<std::pair<dev_t, ino_t>, bool>> t;
    return t;
}
}  // namespace

struct Range {
    std::pair<dev_t, ino_t> file;
    uint64_t start, end;
    int fd;
};
std::vector<Range>& ranges() {
    static std::vector<Range> r;
    return r;
}

bool identity(int fd, std::pair<dev_t, ino_t>& id) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    id = {st.st_dev, st.st_ino};
    return true;
}

void release(int fd) {
    auto& r = ranges();
    r.erase(std::remove_if(r.begin(), r.end(), [fd](const Range& x) { return x.fd == fd; }), r.end());
    auto it = by_fd().find(fd);
    if (it == by_fd().end()) return;
    Holders& h = table()[it->second.first];
    (it->second.second ? h.exclusive : h.shared) -= 1;
    by_fd().erase(it);
}

bool range_held(int fd, uint64_t start, uint64_t len) {
    std::pair<dev_t, ino_t> id;
    if (!identity(fd, id)) return false;
    for (const Range& x : ranges())
        if (x.file == id && x.fd != fd && x.start < start + len && start < x.end) return true;
    return false;
}

bool take_range(int fd, uint64_t start, uint64_t len) {
    std::pair<dev_t, ino_t> id;
    if (!identity(fd, id) || range_held(fd, start, len)) return false;
    ranges().push_back({id, start, start + len, fd});
    return true;
}

Lock take(int fd, bool exclusive) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return Lock::Failed;
    const auto id = std::make_pair(st.st_dev, st.st_ino);
    auto mine = by_fd().find(fd);
    if (mine != by_fd().end() && mine->second.first == id) {
        // A holder changing its mode (shared to exclusive) is refused only
        // by the others.
        Holders h = table()[id];
        (mine->second.second ? h.exclusive : h.shared) -= 1;
        if (h.exclusive > 0 || (exclusive && h.shared > 0)) return Lock::Held;
        release(fd);
    } else if (mine != by_fd().end()) {
        release(fd);  // the number was closed and reused for another file
    }
    Holders& h = table()[id];
    if (h.exclusive > 0 || (exclusive && h.shared > 0)) return Lock::Held;
    (exclusive ? h.exclusive : h.shared) += 1;
    by_fd()[fd] = {id, exclusive};
    return Lock::Taken;
}

long process_id() { return long(getpid()); }
bool running(long pid) { return pid == process_id(); }

}  // namespace pc::host_lock

#else

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace pc::host_lock {

namespace {
struct flock range(short type, uint64_t start, uint64_t len) {
    struct flock l {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = off_t(start);
    l.l_len = off_t(len);
    return l;
}
}  // namespace

void release(int) {}

bool take_range(int fd, uint64_t start, uint64_t len) {
    struct flock l = range(F_WRLCK, start, len);
    return fcntl(fd, F_OFD_SETLK, &l) == 0;
}

bool range_held(int fd, uint64_t start, uint64_t len) {
    struct flock l = range(F_WRLCK, start, len);
    return fcntl(fd, F_OFD_GETLK, &l) == 0 && l.l_type != F_UNLCK;
}

Lock take(int fd, bool exclusive) {
    if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return Lock::Taken;
    return errno == EWOULDBLOCK ? Lock::Held : Lock::Failed;
}

long process_id() { return long(getpid()); }
bool running(long pid) { return pid > 0 && (kill(pid_t(pid), 0) == 0 || errno != ESRCH); }

}  // namespace pc::host_lock

#endif
