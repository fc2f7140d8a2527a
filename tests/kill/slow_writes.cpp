// A write-slowing shim for the kill test (LD_PRELOAD): every write of a
// track format state file (a name ending in ".fmt" or ".fmt.new") goes out
// in pieces of 512 bytes with a pause before each, so that a kill -9 at a
// random moment often lands in the middle of one.  Nothing else changes.
//   QEVPC_SLOW_US   the pause in microseconds (default 2000)
//   QEVPC_SLOW_LOG  a file that gets 'B' when such a write begins and 'E'
//                   when it has ended: a log ending in 'B' after a kill
//                   says the kill landed inside a state file write.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using write_fn = ssize_t (*)(int, const void*, size_t);
using pwrite_fn = ssize_t (*)(int, const void*, size_t, off_t);

write_fn real_write() {
    static write_fn f = reinterpret_cast<write_fn>(dlsym(RTLD_NEXT, "write"));
    return f;
}
pwrite_fn real_pwrite(const char* name) {
    return reinterpret_cast<pwrite_fn>(dlsym(RTLD_NEXT, name));
}

bool is_state_file(int fd) {
    char link[64], path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return false;
    path[n] = '\0';
    const size_t len = size_t(n);
    auto ends = [&](const char* s) {
        const size_t k = std::strlen(s);
        return len >= k && std::strcmp(path + len - k, s) == 0;
    };
    return ends(".fmt") || ends(".fmt.new");
}

void pause_us() {
    const char* s = std::getenv("QEVPC_SLOW_US");
    usleep(useconds_t(s ? std::atol(s) : 2000));
}

void note(char c) {
    const char* log = std::getenv("QEVPC_SLOW_LOG");
    if (!log) return;
    const int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    real_write()(fd, &c, 1);
    close(fd);
}

// Writes `n` bytes in pieces, pausing before each; `at` < 0: at the file
// position.
ssize_t slowly(int fd, const void* buf, size_t n, off_t at, pwrite_fn pw) {
    note('B');
    const char* p = static_cast<const char*>(buf);
    size_t done = 0;
    while (done < n || (n == 0 && done == 0)) {
        pause_us();
        if (n == 0) break;
        const size_t piece = n - done < 512 ? n - done : 512;
        const ssize_t r = at < 0 ? real_write()(fd, p + done, piece) : pw(fd, p + done, piece, at + off_t(done));
        if (r < 0) {
            const int e = errno;
            note('E');
            errno = e;
            return done ? ssize_t(done) : r;
        }
        done += size_t(r);
        if (size_t(r) < piece) break;
    }
    note('E');
    return ssize_t(done);
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* buf, size_t n) {
    if (!is_state_file(fd)) return real_write()(fd, buf, n);
    return slowly(fd, buf, n, -1, nullptr);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
    static pwrite_fn f = real_pwrite("pwrite");
    if (!is_state_file(fd)) return f(fd, buf, n, at);
    return slowly(fd, buf, n, at, f);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off_t at) {
    static pwrite_fn f = real_pwrite("pwrite64");
    if (!is_state_file(fd)) return f(fd, buf, n, at);
    return slowly(fd, buf, n, at, f);
}
}
