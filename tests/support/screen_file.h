// Screen cases kept as data (tests/screens): a case file that sets up a
// machine and types a key script, and the golden file of what the run left
// on the screen.
//
// A case file, NAME.keys: set-up lines, a line "---", then the headless
// script exactly as `qevpc run --script` takes it.
//
//   # The parameter screen of a board without the extended CMOS.
//   program HWSETUP
//   machine board=2 hd0=2           # pc::NewOptions fields, as `qevpc new`
//   cmos sample                     # harness::sample_cmos laid down whole
//   cmos 0x12=0xF0 0x19=39          # single registers
//   checksums extended              # or standard: made right for the bytes
//   toml board low_speed = true     # one key = value in a machine.toml table
//   partition hd0 heads=4 spt=17 sys=0x04 first=17 count=6800
//   ---
//   Enter, Down
//
// Set-up lines run in order after the machine is made.
//
// The golden file, NAME.screen: how the run ended, the 25 rows as glyphs
// (UTF-8 of code page 437, character 0 as U+2400) between bars, and the
// attributes of the same cells as one character each with their legend.
//
//   ended: script
//   cursor: 9 5 hidden
//   ...
//   text:
//    0|QEV Hardware System Setup Utility ...|
//   attributes: .=07 #=70 a=13
//    0|...........|
#pragma once
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"

namespace harness {

struct ScreenCase {
    std::string program;
    std::vector<std::string> setup;  // set-up lines in order, comments dropped
    std::string script;              // the key script
};

// Reads a case file; throws std::runtime_error naming the file and line.
ScreenCase read_case(const std::filesystem::path& file);

// Makes the machine of a case and runs its script.
RunResult run_case(const ScreenCase& c);

// The golden text of a run (what NAME.screen holds).
std::string golden_text(const RunResult& r);

// A golden file read back: the outcome fields in order and the screen.
struct Golden {
    std::vector<std::pair<std::string, std::string>> fields;
    pc::Screen cells{};
};
// Parses golden text; throws std::runtime_error on a malformed file.
Golden parse_golden(const std::string& text);

// Empty when `got` is what `want` holds; otherwise a report row by row:
// the fields that differ, and each differing row of text or attributes as
// expected and got with a marker line under the columns that differ.
std::string compare_golden(const Golden& want, const RunResult& got);

}  // namespace harness
