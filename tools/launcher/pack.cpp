// `qevpc pack [DIR] FILE.tar` and `qevpc unpack FILE.tar DIR`: a machine
// directory as one POSIX tar (pc/machine_archive.h), the form in which
// machines move between hosts and the browser page.
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "launcher.h"
#include "pc/events.h"
#include "pc/machine_archive.h"
#include "pc/machine_lock.h"
#include "pc/new_machine.h"

namespace qevpc {

namespace fs = std::filesystem;

namespace {

const char* const PACK_HELP =
    "usage: qevpc pack [DIR] FILE.tar\n"
    "\n"
    "Writes the machine directory as one POSIX tar: every file and folder of it\n"
    "but the lock and the temporary files of saves, disk images as sparse\n"
    "members (their zeros take no room).  'qevpc unpack' and the browser page\n"
    "read it; so do GNU tar and bsdtar.\n";

const char* const UNPACK_HELP =
    "usage: qevpc unpack FILE.tar DIR\n"
    "\n"
    "Makes the machine of a tar written by 'qevpc pack' or the browser page in\n"
    "DIR, which must not exist yet or be an empty folder.  Refused, with nothing\n"
    "written: absolute paths, paths with '..', links, devices, and an archive\n"
    "that is not a machine that loads.\n";

int fail(const std::string& msg, int status = 2) {
    std::cerr << "qevpc: " << msg << "\n";
    return status;
}

// The arguments that are not --help; true when --help was among them.
bool positional(const std::vector<std::string>& args, std::vector<std::string>& pos, std::string& bad) {
    bool help = false;
    for (const std::string& a : args) {
        if (a == "--help" || a == "-h") help = true;
        else if (a.size() > 1 && a[0] == '-') bad = a;
        else pos.push_back(a);
    }
    return help;
}

}  // namespace

int pack_command(const std::vector<std::string>& args) {
    std::vector<std::string> pos;
    std::string bad;
    if (positional(args, pos, bad)) {
        std::cout << PACK_HELP;
        return 0;
    }
    if (!bad.empty()) return fail("pack: unknown option " + bad);
    if (pos.empty() || pos.size() > 2) return fail("pack: expected [DIR] FILE.tar (see 'qevpc pack --help')");
    try {
        // Packing only reads: the default machine is never made for it.
        const fs::path dir = pos.size() == 2 ? fs::path(pos[0]) : pc::existing_default_machine();
        const fs::path tar = pos.back();
        std::error_code ec;
        if (!fs::is_regular_file(dir / "machine.toml", ec)) return fail("no machine in " + dir.string());
        if (fs::weakly_canonical(tar, ec).parent_path() == fs::weakly_canonical(dir, ec))
            return fail("pack: " + tar.string() + " would lie inside the machine it packs; name a file outside " +
                        dir.string());
        // Read as one state: no run may change the machine while it is read.
        pc::MachineLock lock(dir, pc::MachineLock::Mode::Shared, "qevpc pack");
        pc::pack_machine(dir, tar);
    } catch (const pc::MachineError& e) {
        return fail(e.what());
    }
    return 0;
}

int unpack_command(const std::vector<std::string>& args) {
    std::vector<std::string> pos;
    std::string bad;
    if (positional(args, pos, bad)) {
        std::cout << UNPACK_HELP;
        return 0;
    }
    if (!bad.empty()) return fail("unpack: unknown option " + bad);
    if (pos.size() != 2) return fail("unpack: expected FILE.tar DIR (see 'qevpc unpack --help')");
    try {
        pc::unpack_machine(pos[0], pos[1]);
    } catch (const pc::MachineError& e) {
        return fail(e.what());
    }
    return 0;
}

}  // namespace qevpc
