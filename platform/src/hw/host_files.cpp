// The machine's files on the host: read without blocking, written whole.
#include "pc/host_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pc/events.h"

namespace fs = std::filesystem;

namespace pc {

std::string not_regular_reason(unsigned mode) {
    const char* kind = S_ISREG(mode)    ? nullptr
                       : S_ISFIFO(mode) ? "a FIFO"
                       : S_ISDIR(mode)  ? "a folder"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISSOCK(mode) ? "a socket"
                                        : "something else";
    return kind ? std::string(kind) + ", not a regular file" : std::string();
}

std::string read_machine_file(const fs::path& p, size_t limit, uint64_t* size) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        throw MachineError(p.string() + ": cannot open (" + std::strerror(e) + ")");
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        throw MachineError(p.string() + ": cannot read (" + std::strerror(e) + ")");
    }
    const std::string why = not_regular_reason(st.st_mode);
    if (!why.empty()) {
        ::close(fd);
        throw MachineError(p.string() + ": " + why + " (refused)");
    }
    if (size) *size = uint64_t(st.st_size);
    // Straight into the string, in pieces of the size the file says it has
    // (and one byte more, to meet its end or a limit passed).
    std::string out;
    const size_t want = limit == SIZE_MAX ? SIZE_MAX : limit + 1;
    const uint64_t told = st.st_size > 0 ? uint64_t(st.st_size) + 1 : 0;
    while (out.size() < want) {
        const uint64_t left = told > out.size() ? told - out.size() : 0;
        const size_t piece = std::min<uint64_t>(want - out.size(), std::clamp<uint64_t>(left, 4096, 1 << 20));
        const size_t had = out.size();
        out.resize(had + piece);
        const ssize_t n = ::read(fd, out.data() + had, piece);
        const int e = errno;
        out.resize(had + size_t(n > 0 ? n : 0));
        if (n < 0 && e == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            throw MachineError(p.string() + ": cannot read (" + std::strerror(e) + ")");
        }
        // A regular file (the only kind read here) reads short only at its
        // end: no further read to learn it.
        if (n == 0 || size_t(n) < piece) break;
    }
    ::close(fd);
    return out;
}

void replace_file(const fs::path& file, const fs::path& tmp, const void* data, size_t n) {
    ::unlink(tmp.c_str());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    auto fail = [&](int e) {
        ::unlink(tmp.c_str());
        if (host_full_errno(e)) throw HostDiskFull(file.string());
        throw MachineError(file.string() + ": cannot write (" + std::strerror(e) + ")");
    };
    if (fd < 0) fail(errno);
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(fd, p + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            const int e = w < 0 ? errno : ENOSPC;
            ::close(fd);
            fail(e);
        }
        done += size_t(w);
    }
    if (::close(fd) != 0) fail(errno);
    if (::rename(tmp.c_str(), file.c_str()) != 0) fail(errno);
}

}  // namespace pc
