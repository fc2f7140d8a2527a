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

// A plausible configuration of a board with the extended CMOS: 10:20:30 on
// 12/15/1987, 1.2 MB A:, 1.44 MB B:, no hard disk, 640K base, 1024K
// extended, 80-column colour, BIOS shadowing on, video shadowing LUM.
inline pc::CmosBytes default_cmos() {
    pc::CmosBytes b{};
    b[0x00] = 0x30;
    b[0x02] = 0x20;
    b[0x04] = 0x10;
    b[0x06] = 0x02;
    b[0x07] = 0x15;
    b[0x08] = 0x12;
    b[0x09] = 0x87;
    b[0x0A] = 0x26;
    b[0x0B] = 0x02;
    b[0x0D] = 0x80;
    b[0x10] = 0x24;
    b[0x14] = 0x61;
    b[0x15] = 0x80;
    b[0x16] = 0x02;
    b[0x17] = 0x00;
    b[0x18] = 0x04;
    b[0x32] = 0x19;
    b[0x33] = 0x80;
    b[0x40] = 0x01;
    b[0x41] = 0x01;
    return b;
}

struct Machine {
    harness::TempMachine tm;
    pc::CmosBytes cmos = default_cmos();
    harness::RunResult out;

    Machine() = default;
    explicit Machine(const std::function<void(pc::NewOptions&)>& adjust) : tm(adjust) {}

    // Sets `key = value` lines (one a line) in [section] of machine.toml,
    // replacing a key already there.
    void toml(const std::string& section, const std::string& lines) {
        std::istringstream in(tm.read_file("machine.toml"));
        std::vector<std::string> file;
        for (std::string l; std::getline(in, l);) file.push_back(l);
        std::istringstream want(lines);
        for (std::string kv; std::getline(want, kv);) {
            if (kv.empty()) continue;
            const std::string key = kv.substr(0, kv.find(' '));
            size_t at = file.size(), end = file.size();
            for (size_t i = 0; i < file.size(); ++i) {
                if (file[i] == "[" + section + "]") at = i;
                else if (at != file.size() && i > at && !file[i].empty() && file[i][0] == '[') {
                    end = i;
                    break;
                }
            }
            if (at == file.size()) {
                file.push_back("[" + section + "]");
                at = file.size() - 1;
                end = file.size();
            }
            bool replaced = false;
            for (size_t i = at + 1; i < end; ++i) {
                if (file[i].rfind(key + " ", 0) == 0 || file[i].rfind(key + "=", 0) == 0) {
                    file[i] = kv;
                    replaced = true;
                }
            }
            if (!replaced) file.insert(file.begin() + long(at) + 1, kv);
        }
        std::string text;
        for (const auto& l : file) text += l + "\n";
        tm.write_file("machine.toml", text);
    }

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
