// A shim for the host copy's tests (LD_PRELOAD): copy_file_range as the
// test wants the host to answer it.
//   QEVPC_COPY_RANGE  unset or "pass": the host's own copy; "EXDEV",
//                     "ENOSYS", "EINVAL", "EOPNOTSUPP", "EIO" or "ENOSPC":
//                     every call fails with that error, nothing copied;
//                     "short": every second call copies at most 4 KB, the
//                     others copy nothing and return 0, as at the end of
//                     the source.
//   QEVPC_COPY_LOG    a file that gets 'C' for each call that copied
//                     bytes and 'F' for each that did not.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

using copy_fn = ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned);

copy_fn real_copy() {
    static copy_fn f = reinterpret_cast<copy_fn>(dlsym(RTLD_NEXT, "copy_file_range"));
    return f;
}

void log_call(char c) {
    const char* p = std::getenv("QEVPC_COPY_LOG");
    if (!p) return;
    const int fd = ::open(p, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t w = ::write(fd, &c, 1);
    (void)w;
    ::close(fd);
}

int error_named(const char* s) {
    static const struct {
        const char* name;
        int value;
    } errors[] = {{"EXDEV", EXDEV}, {"ENOSYS", ENOSYS}, {"EINVAL", EINVAL},
                  {"EOPNOTSUPP", EOPNOTSUPP}, {"EIO", EIO}, {"ENOSPC", ENOSPC}};
    for (const auto& e : errors)
        if (std::strcmp(s, e.name) == 0) return e.value;
    return 0;
}

}  // namespace

extern "C" ssize_t copy_file_range(int in, off64_t* in_off, int out, off64_t* out_off, size_t n, unsigned flags) {
    const char* mode = std::getenv("QEVPC_COPY_RANGE");
    if (!mode || std::strcmp(mode, "pass") == 0) {
        const ssize_t k = real_copy()(in, in_off, out, out_off, n, flags);
        log_call(k > 0 ? 'C' : 'F');
        return k;
    }
    if (std::strcmp(mode, "short") == 0) {
        static unsigned calls = 0;
        if (calls++ % 2 == 1) {
            log_call('F');
            return 0;
        }
        const ssize_t k = real_copy()(in, in_off, out, out_off, n < 4096 ? n : 4096, flags);
        log_call(k > 0 ? 'C' : 'F');
        return k;
    }
    log_call('F');
    errno = error_named(mode) ? error_named(mode) : EXDEV;
    return -1;
}
