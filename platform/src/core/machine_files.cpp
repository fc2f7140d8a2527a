// Keeping a machine's files inside its directory, and clearing the
// temporary files of interrupted saves.
#include "pc/machine_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/host_lock.h"
#include "pc/events.h"

namespace fs = std::filesystem;

namespace pc {

namespace {

bool within(const fs::path& base, const fs::path& p) {
    auto b = base.begin(), e = base.end();
    auto q = p.begin();
    for (; b != e; ++b, ++q) {
        if (q == p.end() || *q != *b) return false;
    }
    return true;
}

// `p` as the file system resolves it; empty when a symbolic link on the way
// leads nowhere (creating the file would follow it to wherever it points).
fs::path resolved(const fs::path& p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec).lexically_normal();
    if (ec) return {};
    fs::path cur;
    for (const fs::path& part : abs) {
        cur /= part;
        const fs::file_status st = fs::symlink_status(cur, ec);
        if (fs::is_symlink(st) && !fs::exists(cur, ec)) return {};
    }
    fs::path r = fs::weakly_canonical(abs, ec);
    return ec ? fs::path() : r;
}

}  // namespace

bool resolves_inside(const fs::path& dir, const fs::path& p) {
    // The machine directory's own resolution is asked for again and again
    // (every image, every shelf entry): the last one is kept.
    thread_local fs::path last_dir, last_base;
    std::error_code ec;
    if (dir != last_dir || last_base.empty()) {
        fs::path base = fs::weakly_canonical(fs::absolute(dir, ec), ec);
        if (ec) return false;
        last_dir = dir;
        last_base = std::move(base);
    }
    const fs::path& base = last_base;
    const fs::path r = resolved(p);
    return !r.empty() && within(base, r);
}

void check_machine_file(const fs::path& dir, const fs::path& p) {
    if (resolves_inside(dir, p)) return;
    std::error_code ec;
    std::string to;
    const fs::path r = resolved(p);
    if (!r.empty()) to = " (to " + r.string() + ")";
    throw MachineError(p.string() + ": a symbolic link leading outside the machine directory" + to +
                       "; refused: a machine's own files stay inside its directory");
}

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
    std::string out;
    const size_t want = limit == SIZE_MAX ? SIZE_MAX : limit + 1;
    char buf[65536];
    while (out.size() < want) {
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, want - out.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            throw MachineError(p.string() + ": cannot read (" + std::strerror(e) + ")");
        }
        if (n == 0) break;
        out.append(buf, size_t(n));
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

void clear_stale_temporaries(const fs::path& dir, const std::vector<fs::path>& also) {
    std::error_code ec;
    const std::string cmos_tmp = "cmos.bin.tmp.";
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(cmos_tmp, 0) != 0) continue;
        const std::string pid = name.substr(cmos_tmp.size());
        if (pid.empty() || pid.size() > 9 || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const long n = std::stol(pid);
        // A process still running may be in the middle of its save.
        if (n > 0 && n != host_lock::process_id() && host_lock::running(n)) continue;
        std::error_code rc;
        if (!fs::is_directory(fs::symlink_status(it->path(), rc))) fs::remove(it->path(), rc);
    }
    std::vector<fs::path> named = also;
    named.push_back(dir / "diskettes.toml.new");
    for (const fs::path& p : named) {
        // Only inside the machine directory, never followed (a link goes,
        // not what it points at).
        if (p.parent_path().lexically_normal() != dir.lexically_normal() && !resolves_inside(dir, p.parent_path()))
            continue;
        const fs::file_status st = fs::symlink_status(p, ec);
        if (fs::exists(st) && !fs::is_directory(st)) fs::remove(p, ec);
    }
}

}  // namespace pc
