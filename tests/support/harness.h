// Test harness: throw-away machines and headless runs, the way an operator
// would see them.
//
//   harness::TempMachine tm;                          // `qevpc new` defaults
//   harness::TempMachine tm2([](pc::NewOptions& o) { o.board = 3; o.hd0 = 2; });
//   harness::RunResult r = harness::run_keys(tm.dir(), "HWSETUP", "Down, Enter, Esc");
//   EXPECT_EQ(r.text(0, 3, 33), "QEV Hardware System Setup Utility");
//   EXPECT_EQ(r.attr(7, 23), 0x70);
//   EXPECT_TRUE(r.script_end);  EXPECT_EQ(tm.cmos(hw::CMOS_DIAG_STATUS), 0);
//
//   // A script file's syntax (expect, expect-attr, screen, insert, eject):
//   auto r2 = harness::run_script(tm.dir(), "HWSETUP", "Down\nexpect 8 23 \"Perform\"\n");
//   EXPECT_TRUE(r2.error.empty()) << r2.error;
//
//   // machine.toml edited through its parser; a partition table laid down.
//   tm.set_toml("board", "video_shadow_switch = true");
//   tm.set_toml("disk.hd0", "defects = [[200, 2]]");
//   harness::write_sector(tm.dir() / "hd0.img", 0, harness::boot_record({{0x04, 17, 6800}}, 4, 17));
//
//   // What the run left, read with the host's tools (host.h).
//   EXPECT_TRUE(r.shows("Format complete")) << r.screen();
//   EXPECT_EQ(harness::host("fsck.fat -n " + harness::shell_arg(image)).status, 0);
//
//   // Devices and services without a program: a bound machine.
//   harness::BoundMachine bm(tm.dir());              // headless clock
//   pc::Regs regs; regs.ax = 0x0E41; pc::int86(0x10, regs);
//   EXPECT_EQ(bm.machine().video().cell(0, 0).ch, 'A');
//
// Machines live under QEVPC_TEST_TMP and are removed with the TempMachine.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host.h"
#include "launcher.h"
#include "pc/headless.h"
#include "pc/machine.h"
#include "pc/new_machine.h"
#include "pc/rtc.h"
#include "pc/video.h"

namespace harness {

// A fresh directory under QEVPC_TEST_TMP, removed on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A machine created by pc::create_machine in a fresh temporary directory.
class TempMachine {
public:
    TempMachine();                                  // the defaults of `qevpc new`
    explicit TempMachine(const pc::NewOptions& opt);
    explicit TempMachine(const std::function<void(pc::NewOptions&)>& adjust);
    const std::filesystem::path& dir() const { return dir_; }
    const pc::NewOptions& options() const { return opt_; }

    // cmos.bin as stored now, and raw writes to it (no checksum touched).
    std::array<uint8_t, 128> cmos() const;
    uint8_t cmos(int reg) const;
    void set_cmos(int reg, uint8_t value);
    void set_cmos(const std::vector<std::pair<int, uint8_t>>& values);
    // Standard checksum (0x2E/0x2F) and, with `extended`, 0x7E/0x7F made
    // valid for the bytes as they are.
    void fix_checksums(bool extended);

    // Sets the `key = value` lines (TOML) in [table] of machine.toml; see
    // harness::set_toml.
    void set_toml(const std::string& table, const std::string& lines) const;

    // A file of the machine directory (machine.toml, ...).
    std::string read_file(const std::filesystem::path& rel) const;
    void write_file(const std::filesystem::path& rel, const std::string& text) const;

private:
    TempDir tmp_;
    std::filesystem::path dir_;
    pc::NewOptions opt_;
};

// Sets each `key = value` line of `lines` (TOML syntax) in the table
// `table` ("board", or dotted: "disk.hd0") of the TOML file `file`,
// replacing a key already there and making the table when it is missing.
// The file is read and written through the TOML parser, so a bad line or a
// file that does not parse throws std::runtime_error.
void set_toml(const std::filesystem::path& file, const std::string& table, const std::string& lines);

// A plausible CMOS RAM of a board with the extended registers, for laying
// down whole: 10:20:30 on 12/15/1987, 1.2 MB A:, 1.44 MB B:, no fixed disk,
// 640K base, 1024K extended memory, 80-column colour, BIOS shadowing on,
// video shadowing LUM; checksums left 0 (TempMachine::fix_checksums).
pc::CmosBytes sample_cmos();

// One entry of a partition table.
struct Part {
    uint8_t sys;
    uint32_t first;  // LBA
    uint32_t count;
    uint8_t boot = 0;
};

// CHS bytes (head, sector|cyl-high, cyl-low) of `lba` on a disk of
// `heads` x `spt`.
std::array<uint8_t, 3> chs(uint32_t lba, uint32_t heads, uint32_t spt);
// A boot record sector with `parts` in its table (entries in order; an
// entry with sys 0 stays empty) and the 55 AA signature.
std::vector<uint8_t> boot_record(const std::vector<Part>& parts, uint32_t heads, uint32_t spt);
// Sector `lba` (512 bytes) of a raw image file.
void write_sector(const std::filesystem::path& image, uint32_t lba, const std::vector<uint8_t>& s);
std::vector<uint8_t> read_sector(const std::filesystem::path& image, uint32_t lba);

// What a headless run left: how it ended and the screen (the fields of
// qevpc::RunOutcome: status, exit_code, restarted, script_end, powered_off,
// expect_failed, error, beeps, keys_delivered, commands, cells, cursor_row,
// cursor_col, cursor_visible, video_mode), with readers of the screen.
struct RunResult : qevpc::RunOutcome {
    std::string printed;      // what `screen` steps printed

    // Code page 437 bytes of `len` cells from (row, col) (char 0 stays 0).
    std::string text(int row, int col, int len) const;
    // A whole row as code page 437 bytes (80 characters).
    std::string row_text(int row) const { return text(row, 0, pc::Video::COLS); }
    // The row as UTF-8 glyphs (char 0 as a blank), as --screen shows it.
    std::string screen_text(int row) const;
    uint8_t ch(int row, int col) const { return cells[size_t(row * pc::Video::COLS + col)].ch; }
    uint8_t attr(int row, int col) const { return cells[size_t(row * pc::Video::COLS + col)].attr; }
    // True when `count` cells from (row, col) all have attribute `a`.
    bool attrs_are(int row, int col, int count, uint8_t a) const;
    // The whole screen as --screen writes it (for failure messages).
    std::string screen() const;
    // The screen as code page 437 text, a line a row: each row without its
    // trailing blanks, the empty rows at the bottom left out.
    std::string lines() const;
    // Whether the screen shows `text` (in lines(): a "\n" in it ends a row).
    bool shows(const std::string& text) const { return lines().find(text) != std::string::npos; }
};

// Runs `command` headless on the machine with `--keys` steps.
RunResult run_keys(const std::filesystem::path& dir, const std::string& command, const std::string& keys);
// Runs with `--script` text (one step a line, # comments, expect...).
RunResult run_script(const std::filesystem::path& dir, const std::string& command, const std::string& script);
// Runs with steps already parsed.
RunResult run_steps(const std::filesystem::path& dir, const std::string& command, std::vector<pc::Step> steps);

// Puts the diskette `image` (as the insert step names it) into `drive`
// ("A:", "B:") through a run of COMMAND at its prompt, for the commands
// that read the drive before they wait for the operator.
void insert_diskette(const std::filesystem::path& dir, const std::string& drive, const std::string& image);

// A machine opened headless, bound to the thread, with a headless console
// (optional steps) attached, for calling services through pc/api.h.
class BoundMachine {
public:
    explicit BoundMachine(const std::filesystem::path& dir, std::vector<pc::Step> steps = {});
    ~BoundMachine();
    pc::Machine& machine() { return *machine_; }
    pc::HeadlessConsole& console() { return *console_; }

private:
    std::unique_ptr<pc::Machine> machine_;
    std::unique_ptr<pc::HeadlessConsole> console_;
    std::unique_ptr<pc::MachineBinding> binding_;
};

}  // namespace harness
