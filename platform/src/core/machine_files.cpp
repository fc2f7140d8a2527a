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
