// Test rig of the HWSETUP parameter screen tests: a throw-away machine
// whose CMOS RAM the test lays down byte by byte, run headless with a key
// script; the final screen and cmos.bin are there to look at afterwards.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "pc/rtc.h"

namespace hwrig {

inline uint8_t bcd(int v) { return uint8_t(((v / 10) << 4) | (v % 10)); }

// The sample configuration of the harness (harness::sample_cmos).
inline pc::CmosBytes default_cmos() { return harness::sample_cmos(); }

struct Machine {
    harness::TempMachine tm;
    pc::CmosBytes cmos = default_cmos();
    harness::RunResult out;

    Machine() = default;
    explicit Machine(const std::function<void(pc::NewOptions&)>& adjust) : tm(adjust) {}

    // Sets `key = value` lines (one a line) in [section] of machine.toml,
    // replacing a key already there.
    void toml(const std::string& section, const std::string& lines) { tm.set_toml(section, lines); }

    // Writes `cmos` with both checksums made right, then runs HWSETUP
    // headless with `keys`: comma-separated steps, expect steps included.
    harness::RunResult& run(const std::string& keys) {
        std::vector<std::pair<int, uint8_t>> all;
        for (int r = 0; r < 128; ++r) all.emplace_back(r, cmos[size_t(r)]);
        tm.set_cmos(all);
        tm.fix_checksums(true);
        // One step a line, so that expect steps can sit between the keys.
        std::string script;
        bool quoted = false;
        for (size_t i = 0; i < keys.size(); ++i) {
            const char c = keys[i];
            if (c == '\\' && quoted && i + 1 < keys.size()) {
                script += c;
                script += keys[++i];
                continue;
            }
            if (c == '"') quoted = !quoted;
            script += (c == ',' && !quoted) ? '\n' : c;
        }
        out = harness::run_script(tm.dir(), "HWSETUP", script + "\n");
        return out;
    }

    uint8_t reg(int r) const { return tm.cmos(r); }
    std::string text(int row, int col, int len) const { return out.text(row, col, len); }
    // The row from `col` on, trailing blanks dropped.
    std::string line(int row, int col = 0) const {
        std::string t = out.text(row, col, 80 - col);
        t.erase(t.find_last_not_of(' ') + 1);
        return t;
    }
    bool attrs(int row, int col, int count, int a) const {
        return out.attrs_are(row, col, count, uint8_t(a));
    }
};

// Keys that reach the parameter change menu from the Main Setup Menu ...
inline const std::string to_change_menu = "Enter,Enter,";
// ... and put its bar on parameter line n (1 = TIME).
inline std::string to_line(int n) {
    std::string k = to_change_menu;
    for (int i = 1; i < n; ++i) k += "Down,";
    return k;
}

}  // namespace hwrig
