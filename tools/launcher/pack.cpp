// `qevpc pack [DIR] FILE.tar` and `qevpc unpack FILE.tar DIR`: a machine
// directory as one POSIX tar (pc/machine_archive.h), the form in which
// machines move between hosts and the browser page.
#include <filesystem>
#include <string>
#include <vector>

#include "cli.h"
#include "launcher.h"
#include "pc/events.h"
#include "pc/machine_archive.h"
#include "pc/machine_lock.h"
#include "pc/new_machine.h"
#include "text_out.h"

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

// The positional arguments of `cmd` ([min, max] of them): false when the
// command is done already (its help printed, or a usage error with
// `status` set).
bool take_args(const std::vector<std::string>& args, const std::string& cmd, const char* help, size_t min,
               size_t max, const char* usage, std::vector<std::string>& pos, int& status) {
    status = 0;
    for (const std::string& a : args) {
        if (cli::is_help(a)) {
            write_stdout(help);
            return false;
        }
        if (a.size() > 1 && a[0] == '-') {
            status = cli::fail(cmd + ": unknown option " + a);
            return false;
        }
        pos.push_back(a);
    }
    if (pos.size() < min || pos.size() > max) {
        status = cli::fail(cmd + ": expected " + usage + " (see 'qevpc " + cmd + " --help')");
        return false;
    }
    return true;
}

}  // namespace

int pack_command(const std::vector<std::string>& args) {
    std::vector<std::string> pos;
    int status;
    if (!take_args(args, "pack", PACK_HELP, 1, 2, "[DIR] FILE.tar", pos, status)) return status;
    try {
        // Packing only reads: the default machine is never made for it.
        const fs::path dir = pos.size() == 2 ? fs::path(pos[0]) : pc::existing_default_machine();
        const fs::path tar = pos.back();
        std::error_code ec;
        if (!fs::is_regular_file(dir / "machine.toml", ec)) return cli::fail("no machine in " + dir.string());
        if (fs::weakly_canonical(tar, ec).parent_path() == fs::weakly_canonical(dir, ec))
            return cli::fail("pack: " + tar.string() + " would lie inside the machine it packs; name a file outside " +
                        dir.string());
        // Read as one state: no run may change the machine while it is read.
        pc::MachineLock lock(dir, pc::MachineLock::Mode::Shared, "qevpc pack");
        pc::pack_machine(dir, tar);
    } catch (const pc::MachineError& e) {
        return cli::fail(e.what());
    }
    return 0;
}

int unpack_command(const std::vector<std::string>& args) {
    std::vector<std::string> pos;
    int status;
    if (!take_args(args, "unpack", UNPACK_HELP, 2, 2, "FILE.tar DIR", pos, status)) return status;
    try {
        pc::unpack_machine(pos[0], pos[1]);
    } catch (const pc::MachineError& e) {
        return cli::fail(e.what());
    }
    return 0;
}

}  // namespace qevpc
