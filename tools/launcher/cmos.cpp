// qevpc cmos: the machine's 128 CMOS bytes shown, set and their checksums
// made right.
#include <iomanip>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli.h"
#include "pc/config.h"
#include "pc/events.h"
#include "pc/hw/board_ports.h"
#include "pc/hw/cmos.h"
#include "pc/machine_files.h"
#include "pc/new_machine.h"
#include "pc/rtc.h"
#include "text_out.h"

namespace qevpc::cli {

namespace fs = std::filesystem;

namespace {

const char* const CMOS_HELP =
    "usage: qevpc cmos [DIR] [--set REG=VAL ...] [--fix-checksum] | [--force-share]\n"
    "\n"
    "Without options: the 128 CMOS bytes as 8 lines of 16 hex bytes.\n"
    "  --set REG=VAL ...  write raw bytes (hex with 0x or decimal); checksums\n"
    "                     are left as they are\n"
    "  --fix-checksum     recompute the standard checksum (0x2E/0x2F) and, on\n"
    "                     boards 1 and 7, the extended one (0x7E/0x7F)\n"
    FORCE_SHARE_HELP;

// What `cmos` was asked: the machine, the bytes to set, whether to fix the
// checksums.
struct CmosRequest {
    std::optional<fs::path> dir;
    std::vector<std::pair<int, int>> sets;  // register, value
    bool fix = false;
    bool force_share = false;
    bool help = false;
    bool writes() const { return !sets.empty() || fix; }
};

// The REG=VAL words of one --set: the one joined to it or after it, then
// every following word that holds '=' and is no option.
void take_cmos_sets(const std::string& a, ArgReader& r, CmosRequest& q) {
    std::vector<std::string> items;
    if (a.size() > 6) items.push_back(a.substr(6));
    else {
        if (r.done()) throw UsageError("--set needs REG=VAL");
        items.push_back(r.next());
    }
    while (!r.done() && r.args[r.i].rfind("--", 0) != 0 && r.args[r.i].find('=') != std::string::npos)
        items.push_back(r.next());
    for (const std::string& it : items) {
        size_t eq = it.find('=');
        auto reg = eq == std::string::npos ? std::nullopt : parse_number(it.substr(0, eq));
        auto val = eq == std::string::npos ? std::nullopt : parse_number(it.substr(eq + 1));
        if (!reg || !val || *reg < 0 || *reg > 127 || *val < 0 || *val > 255)
            throw UsageError("--set: expected REG=VAL with REG 0-127 and VAL 0-255, not '" + it + "'");
        q.sets.emplace_back(int(*reg), int(*val));
    }
}

CmosRequest parse_cmos_args(ArgReader& r) {
    CmosRequest q;
    while (!r.done()) {
        std::string a = r.next();
        if (is_help(a)) {
            q.help = true;
            return q;
        }
        if (a == "--set" || a.rfind("--set=", 0) == 0) take_cmos_sets(a, r, q);
        else if (a == "--fix-checksum") q.fix = true;
        else if (a == "--force-share") q.force_share = true;
        else if (a.rfind("-", 0) == 0 && a.size() > 1) throw UsageError("cmos: unknown option " + a);
        else if (q.dir) throw UsageError("cmos: more than one directory given");
        else q.dir = fs::path(a);
    }
    if (q.force_share && q.writes()) throw UsageError("cmos: --force-share only reads; --set and --fix-checksum write");
    return q;
}

// The 128 bytes as 8 rows of 16 in hex.
void print_cmos_bytes(const pc::CmosBytes& b) {
    std::ostringstream out;
    for (int row = 0; row < 8; ++row) {
        for (int c = 0; c < 16; ++c)
            out << (c ? " " : "") << std::hex << std::setw(2) << std::setfill('0') << std::uppercase
                << int(b[size_t(row * 16 + c)]);
        out << "\n";
    }
    write_stdout(out.str());
}

// The standard checksum, and on the boards that keep one the extended
// checksum, made right for the bytes as they are.
void fix_cmos_checksums(pc::CmosBytes& b, int board) {
    uint16_t s = pc::cmos_standard_sum(b);
    b[pc::hw::CMOS_CHECKSUM_HI] = uint8_t(s >> 8);
    b[pc::hw::CMOS_CHECKSUM_LO] = uint8_t(s);
    if (pc::hw::board_is_k3(board)) {
        uint16_t e = pc::cmos_extended_sum(b);
        b[pc::hw::CMOS_EXT_CHECKSUM_HI] = uint8_t(e >> 8);
        b[pc::hw::CMOS_EXT_CHECKSUM_LO] = uint8_t(e);
    }
}

}  // namespace

int cmd_cmos(ArgReader r) {
    const CmosRequest q = parse_cmos_args(r);
    if (q.help) {
        write_stdout(CMOS_HELP);
        return 0;
    }
    try {
        fs::path d = q.dir ? *q.dir : q.writes() ? pc::ensure_default_machine() : pc::existing_default_machine();
        // Only the description and the CMOS bytes are checked: the CMOS
        // bytes are what this command exists to inspect and repair, even
        // when the rest of the machine would refuse them.
        fs::path toml = d / "machine.toml";
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(toml, ec))) throw pc::MachineError("no machine in " + d.string() + " (no machine.toml)");
        // A save writes cmos.bin whole (a new file renamed over the old), so
        // a reader beside a run reads one whole save.
        auto lock = q.writes() ? lock_machine(d, pc::MachineLock::Mode::Exclusive, "qevpc cmos --set")
                               : lock_for_reading(d, "qevpc cmos", q.force_share);
        pc::check_machine_file(d, toml);
        int board = pc::load_machine_config(toml).board_id;
        fs::path file = d / "cmos.bin";
        pc::check_machine_file(d, file);
        pc::CmosBytes b = pc::Rtc::load_file(file);
        if (!q.writes()) {
            print_cmos_bytes(b);
            return 0;
        }
        for (auto [reg, val] : q.sets) b[size_t(reg)] = uint8_t(val);
        if (q.fix) fix_cmos_checksums(b, board);
        pc::Rtc::save_file(file, b);
    } catch (const pc::MachineError& e) {
        return fail(e.what());
    }
    return 0;
}

}  // namespace qevpc::cli
