// The qevpc command line: the list of commands and the dispatch to each
// subcommand's file, what they share, and one program's own executable.
#include "cli.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "host.h"
#include "launcher.h"
#include "pc/events.h"
#include "pc/new_machine.h"
#include "programs.h"

#include "text_out.h"
#include "version.h"

namespace qevpc {

namespace fs = std::filesystem;

namespace cli {

int fail(const std::string& msg, int status) {
    write_stderr("qevpc: " + msg + "\n");
    return status;
}

bool is_help(const std::string& a) { return a == "--help" || a == "-h"; }

std::unique_ptr<pc::MachineLock> lock_machine(const fs::path& dir, pc::MachineLock::Mode mode,
                                              const std::string& what) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(dir / "machine.toml", ec))) return nullptr;
    return std::make_unique<pc::MachineLock>(dir, mode, what);
}

std::unique_ptr<pc::MachineLock> lock_for_reading(const fs::path& dir, const std::string& what, bool force_share) {
    try {
        return std::make_unique<pc::MachineLock>(dir, pc::MachineLock::Mode::Shared, what);
    } catch (const pc::MachineBusy& e) {
        if (!force_share)
            throw pc::MachineBusy(std::string(e.what()) + "; --force-share reads it while it runs");
        write_stderr(std::string("qevpc: ") + e.what() + ": reading its files as they stand (--force-share)\n");
        return nullptr;
    }
}

std::optional<long> parse_number(const std::string& s) {
    if (s.empty()) return std::nullopt;
    size_t used = 0;
    long v = 0;
    try {
        if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) v = std::stol(s.substr(2), &used, 16), used += 2;
        else v = std::stol(s, &used, 10);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (used != s.size() || (s[0] == '-' || s[0] == '+')) return std::nullopt;
    return v;
}

}  // namespace cli

namespace {

using namespace cli;

const char* const MAIN_HELP =
    "usage: qevpc COMMAND [ARGS]\n"
    "\n"
    "Simulated PC/AT machines and the set-up programs that run on them.\n"
    "\n"
    "commands:\n"
    "  new DIR [OPTIONS]        create a machine in DIR\n"
    "  run [DIR] PROGRAM ...    run a program (or a command line) on a machine\n"
    "  boot [DIR] ...           switch a machine on: it starts from A: or C:\n"
    "  insert [DIR] A: FILE     put a diskette image into a drive\n"
    "  eject [DIR] A:           take the diskette out of a drive\n"
    "  cmos [DIR] ...           show or change the machine's CMOS bytes\n"
    "  export [DIR] --to EMU OUTDIR  start files for qemu, bochs or dosbox\n"
    "  pack [DIR] FILE.tar      the machine as one tar (sparse images kept sparse)\n"
    "  unpack FILE.tar DIR      a machine from such a tar, in a new folder\n"
    "  ls [DIR] X:\\PATH         list a directory of the machine's drive X:\n"
    "  get [DIR] X:\\FILE HOST   copy a file of the machine to the host ('-': stdout)\n"
    "  put [DIR] FILES X:\\PATH  copy host files onto the machine's drive X:\n"
    "  del [DIR] X:\\FILE        delete files of the machine\n"
    "  md [DIR] X:\\PATH         make a directory on the machine\n"
    "  info [DIR] [--json]      the machine's state: hardware, CMOS, disks, volumes\n"
    "  types                    the fixed disk type list\n"
    "\n"
    "Without DIR the default machine is used ($XDG_DATA_HOME/qevpc/default or\n"
    "~/.local/share/qevpc/default), created on first use.\n"
    "'qevpc COMMAND --help' describes a command; 'qevpc --version' the version.\n";

std::vector<std::string> expand_equals(int argc, char** argv, int from) {
    std::vector<std::string> out;
    for (int k = from; k < argc; ++k) {
        std::string a = argv[k];
        size_t eq = a.find('=');
        if (a.rfind("--", 0) == 0 && eq != std::string::npos && a.rfind("--set", 0) != 0) {
            out.push_back(a.substr(0, eq));
            out.push_back(a.substr(eq + 1));
        } else {
            out.push_back(a);
        }
    }
    return out;
}

}  // namespace

int qevpc_main(int argc, char** argv) {
    if (argc < 2) return fail("missing command (see 'qevpc --help' for the list)");
    std::string cmd = argv[1];
    try {
        if (is_help(cmd) || cmd == "help") {
            write_stdout(MAIN_HELP);
            return 0;
        }
        if (cmd == "--version" || cmd == "-V") {
            write_stdout("qevpc " QEVPC_VERSION " (commit " QEVPC_COMMIT ")\n");
            return 0;
        }
        if (is_host_command(cmd)) return host_main(cmd, std::vector<std::string>(argv + 2, argv + argc));
        ArgReader r{expand_equals(argc, argv, 2)};
        if (cmd == "new") return cmd_new(r);
        if (cmd == "run") return cmd_run(r);
        if (cmd == "cmos") return cmd_cmos(r);
        if (cmd == "export") return export_command(r.args);
        if (cmd == "pack") return pack_command(r.args);
        if (cmd == "unpack") return unpack_command(r.args);
        if (cmd == "boot") return cmd_boot(r);
        if (cmd == "insert") return cmd_diskette(r, true);
        if (cmd == "eject") return cmd_diskette(r, false);
        throw UsageError("unknown command '" + cmd + "' (see 'qevpc --help' for the list)");
    } catch (const UsageError& e) {
        return fail(e.what());
    } catch (const std::exception& e) {
        return fail(std::string("error: ") + e.what(), 1);
    }
}

bool is_program_name(const std::string& name) {
    pc::ProgramTable table;
    register_programs(table);
    return table.count(name) != 0;
}

int program_main(const char* program, int argc, char** /*argv*/) {
    std::string name = program;
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (argc > 1) {
        write_stderr(name + ": takes no arguments (the machine comes from $QEVPC_MACHINE)\n");
        return 2;
    }
    try {
        const char* env = std::getenv("QEVPC_MACHINE");
        fs::path dir = (env && *env) ? fs::path(env) : pc::ensure_default_machine();
        auto lock = lock_machine(dir, pc::MachineLock::Mode::Exclusive, name);
        RunOutcome o = run_terminal(dir, program);
        if (!o.error.empty()) write_stderr(name + ": " + o.error + "\n");
        if (o.stop_signal)
            write_stderr(name + ": stopped by signal " + std::to_string(o.stop_signal) + " (" +
                         strsignal(o.stop_signal) + "); the machine's files are saved\n");
        if (o.restarted)
            write_stderr(name + ": machine restarted\n" + name +
                         ": to go on, start the next program; 'qevpc boot' starts the machine and goes on by "
                         "itself\n");
        return o.status;
    } catch (const pc::MachineError& e) {
        write_stderr(name + ": " + e.what() + "\n");
        return 2;
    } catch (const std::exception& e) {
        write_stderr(name + ": error: " + e.what() + "\n");
        return 1;
    }
}

}  // namespace qevpc
