// Keeping a machine's files inside its directory, and clearing the
// temporary files of interrupted saves.
#include "pc/machine_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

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

// The directory as the file system resolves it, asked of the host once
// per directory and process: a run asks again and again (every machine
// file, every image of a shelf).
const fs::path& resolved_dir(const fs::path& dir) {
    thread_local std::vector<std::pair<fs::path, fs::path>> known;
    for (const auto& [d, base] : known)
        if (d == dir) return base;
    // The C library's realpath gives what weakly_canonical does for a
    // path that resolves whole, with less work; the rest (a missing name
    // at the end, an error on the way) is weakly_canonical's.
    fs::path base;
    char real[PATH_MAX];
    if (::realpath(dir.c_str(), real)) {
        base = real;
    } else {
        std::error_code ec;
        base = fs::weakly_canonical(fs::absolute(dir, ec), ec);
        if (ec) base.clear();
    }
    if (known.size() >= 8) known.erase(known.begin());
    known.emplace_back(dir, std::move(base));
    return known.back().second;
}

// For `p` named below `dir` by plain names (no "." or ".."): true when no
// name on the way from `dir` is a symbolic link, so that `p` resolves to
// the place below the directory's own resolution; one lstat a name, and
// none once a name does not exist (nothing below it can).  False when a
// link is met or `p` is not named that way: the whole resolution decides.
bool plainly_below(const fs::path& dir, const fs::path& p) {
    auto d = dir.begin(), q = p.begin();
    for (; d != dir.end(); ++d) {
        if (d->empty()) continue;  // a trailing separator stands for no name of p's
        if (q == p.end() || *q != *d) return false;
        ++q;
    }
    fs::path cur = dir;
    bool any = false;
    for (; q != p.end(); ++q) {
        const fs::path& part = *q;
        if (part.empty() || part == "." || part == "..") return false;
        cur /= part;
        any = true;
        struct stat st {};
        if (::lstat(cur.c_str(), &st) != 0) return errno == ENOENT;
        if (S_ISLNK(st.st_mode)) return false;
    }
    return any;
}

}  // namespace

bool resolves_inside(const fs::path& dir, const fs::path& p) {
    const fs::path& base = resolved_dir(dir);
    if (base.empty()) return false;
    if (plainly_below(dir, p)) return true;
    const fs::path r = resolved(p);
    return !r.empty() && within(base, r);
}

namespace {

// Calls `f` with each name the directory `dir` lists ("." and ".." too);
// false when it cannot be read to its end.  On Linux through a small buffer on the
// stack (opendir's own is 32 KB of heap, which a start would grow the heap
// for and give back at once); elsewhere through readdir.
template <class F>
bool each_name(const fs::path& dir, F&& f) {
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
    const int fd = ::open(dir.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_DIRECTORY);
    if (fd < 0) return false;
    alignas(8) char buf[2048];
    ssize_t n;
    while ((n = ::getdents64(fd, buf, sizeof buf)) > 0) {
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const dirent64*>(buf + at);
            f(std::string_view(e->d_name));
            at += e->d_reclen;
        }
    }
    ::close(fd);
    return n == 0;
#else
    DIR* d = ::opendir(dir.c_str());
    if (!d) return false;
    bool whole = true;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(d);
        if (!e) {
            whole = errno == 0;
            break;
        }
        f(std::string_view(e->d_name));
    }
    ::closedir(d);
    return whole;
#endif
}

// `p`, plainly below `dir`, as a path below the directory's resolution.
fs::path below_base(const fs::path& base, const fs::path& dir, const fs::path& p) {
    fs::path r = base;
    auto d = dir.begin(), q = p.begin();
    for (; d != dir.end(); ++d)
        if (!d->empty()) ++q;
    for (; q != p.end(); ++q) r /= *q;
    return r;
}

}  // namespace

fs::path resolved_below(const fs::path& dir, const fs::path& p) {
    const fs::path& base = resolved_dir(dir);
    if (!base.empty() && plainly_below(dir, p)) return below_base(base, dir, p);
    std::error_code ec;
    fs::path r = fs::weakly_canonical(p, ec);
    return ec ? fs::path() : r;
}

fs::path resolved_inside(const fs::path& dir, const fs::path& p) {
    const fs::path& base = resolved_dir(dir);
    if (base.empty()) return {};
    if (plainly_below(dir, p)) return below_base(base, dir, p);
    if (!resolves_inside(dir, p)) return {};
    return resolved_below(dir, p);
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

void clear_stale_temporaries(const fs::path& dir, const std::vector<fs::path>& also) {
    std::error_code ec;
    constexpr std::string_view cmos_tmp = "cmos.bin.tmp.";
    // The names as the directory lists them; a path only for a match.
    std::vector<std::string> stale;
    std::vector<fs::path> named = also;
    named.push_back(dir / "diskettes.toml.new");
    // A name directly in the directory that its listing does not show is
    // not there: no lstat is asked for it.
    std::vector<char> in_dir(named.size()), listed(named.size());
    for (size_t i = 0; i < named.size(); ++i) in_dir[i] = named[i].parent_path().native() == dir.native();
    // A listing cut short by an error proves nothing about a name it
    // did not show: those are then asked for one by one.
    const bool have_listing = each_name(dir, [&](std::string_view name) {
        for (size_t i = 0; i < named.size(); ++i)
            if (in_dir[i] && name == named[i].filename().native()) listed[i] = 1;
        if (name.substr(0, cmos_tmp.size()) != cmos_tmp) return;
        const std::string_view pid = name.substr(cmos_tmp.size());
        if (pid.empty() || pid.size() > 9 || pid.find_first_not_of("0123456789") != std::string_view::npos) return;
        const long n = std::stol(std::string(pid));
        // A process still running may be in the middle of its save.
        if (n > 0 && n != host_lock::process_id() && host_lock::running(n)) return;
        stale.emplace_back(name);
    });
    for (const std::string& name : stale) {
        const fs::path p = dir / name;
        std::error_code rc;
        if (!fs::is_directory(fs::symlink_status(p, rc))) fs::remove(p, rc);
    }
    for (size_t i = 0; i < named.size(); ++i) {
        const fs::path& p = named[i];
        if (have_listing && in_dir[i] && !listed[i]) continue;
        // Only inside the machine directory, never followed (a link goes,
        // not what it points at).
        if (p.parent_path().lexically_normal() != dir.lexically_normal() && !resolves_inside(dir, p.parent_path()))
            continue;
        const fs::file_status st = fs::symlink_status(p, ec);
        if (fs::exists(st) && !fs::is_directory(st)) fs::remove(p, ec);
    }
}

}  // namespace pc
