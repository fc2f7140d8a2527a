// machine.toml: the hardware description of one machine directory.  The
// core keys are parsed into MachineConfig; every subsystem reads its own
// sections through ConfigTable, which reports problems in one style:
//   "/path/machine.toml:7: key 'board.id': expected an integer 0-7"
// (the line of the offending value, or of its table when the key is
// missing).  Keys are documented in docs/MACHINE.md.
#pragma once
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <toml++/toml.h>

#include "pc/cpu.h"
#include "pc/hw/board_ports.h"

namespace pc {

// The text a table was read from without source lines (the plain files'
// quick reader): its messages take their lines from the text read again
// with the general parser, on the first message that needs one.
struct ConfigText {
    std::string name;
    std::string text;
    mutable std::optional<toml::table> parsed;
    const toml::table& with_lines() const;
};

class ConfigTable {
public:
    ConfigTable(const std::filesystem::path& file, const toml::table& table, std::string prefix,
                const ConfigText* text = nullptr);

    const toml::table& raw() const { return *table_; }
    const std::filesystem::path& file() const { return *file_; }
    // "disk.hd0" for [disk.hd0]; "" for the top level.
    const std::string& name() const { return prefix_; }
    bool has(std::string_view key) const { return table_->contains(key); }

    // Typed values; the forms with a fallback accept a missing key.
    int64_t integer(std::string_view key, int64_t lo, int64_t hi) const;
    int64_t integer(std::string_view key, int64_t lo, int64_t hi, int64_t fallback) const;
    bool boolean(std::string_view key) const;
    bool boolean(std::string_view key, bool fallback) const;
    std::string string(std::string_view key) const;
    std::string string(std::string_view key, std::string_view fallback) const;
    // A string out of a fixed set (compared without regard to case; the
    // result is the set's spelling).
    std::string choice(std::string_view key, std::initializer_list<std::string_view> allowed) const;
    std::string choice(std::string_view key, std::initializer_list<std::string_view> allowed,
                       std::string_view fallback) const;
    // An array of integers in lo..hi.
    std::vector<int64_t> integers(std::string_view key, int64_t lo, int64_t hi,
                                  std::vector<int64_t> fallback) const;

    // A sub-table ([board] of the top level, [disk.hd0] of [disk]).
    std::optional<ConfigTable> table(std::string_view key) const;
    // Every sub-table, in file order of their keys' names.
    std::vector<std::pair<std::string, ConfigTable>> tables() const;

    // Rejects keys outside `known` (a misspelt key is an error, not a
    // silently ignored line).
    void only(std::initializer_list<std::string_view> known) const;

    // Throws MachineError "<file>:<line>: key '<name.key>': <problem>".
    [[noreturn]] void fail(std::string_view key, std::string_view problem) const;
    // The line of this table's entry `key` (its value's, else its key's);
    // 0 when unknown.
    int entry_line(std::string_view key) const;

private:
    const toml::node* node(std::string_view key) const;
    std::string full(std::string_view key) const;
    int line_of(std::string_view key) const;
    // This table with its source lines: itself, or the same table of the
    // text read again; null when not found.
    const toml::table* lined() const;
    const std::filesystem::path* file_;
    const toml::table* table_;
    std::string prefix_;
    const ConfigText* text_;
};

enum class VideoAdapter { Vga, Ega, Cga, Mda };
std::optional<VideoAdapter> parse_video_adapter(std::string_view name);
const char* video_adapter_name(VideoAdapter v);

struct MachineConfig {
    std::filesystem::path file;  // the machine.toml it came from
    toml::table table;           // everything, for the other subsystems
    std::shared_ptr<const ConfigText> text;  // set when `table` has no source lines

    // [board]
    int board_id = hw::BOARD_ID_K3;
    CpuModel cpu = CpuModel::I80386;
    bool fpu = false;
    bool display_mono = false;          // the display switch (8042 input port bit 6)
    bool video_shadow_switch = false;   // port 0x37A bit 5
    bool bios_shadow_switch = false;    // port 0x37A bit 7
    bool low_speed = false;             // the processor runs at its low speed
    // [bios]
    std::string bios_date = "06/01/88";  // F000:FFF5, MM/DD/YY
    bool speed_entry = true;             // 0xE8 at F000:FF60 and 0xCB at F000:FF63
    bool speed_service = true;           // 0x0386 at F000:FF80
    uint8_t bda_72 = 0;                  // 0040:0072
    uint8_t bda_b5 = 0;                  // 0040:00B5
    // [video]
    VideoAdapter video = VideoAdapter::Vga;
    uint8_t video_mode = 3;
    // [memory]
    int base_kb = 640;
    int ext_kb = 1024;
    // [ports]
    std::vector<uint16_t> serial{hw::PORT_COM1, hw::PORT_COM2};  // hw::BDA_COM_PORTS
    std::vector<uint16_t> parallel{hw::PORT_LPT1};              // hw::BDA_LPT_PORTS

    ConfigTable root() const { return ConfigTable(file, table, "", text.get()); }
    // The named top-level section, or nullopt.
    std::optional<ConfigTable> section(std::string_view name) const { return root().table(name); }
};

// Reads and checks machine.toml; throws MachineError naming the file, the
// line and the key.  `name` is used in messages when parsing text.
MachineConfig load_machine_config(const std::filesystem::path& file);
MachineConfig parse_machine_config(std::string_view text, const std::filesystem::path& name);

// A machine's TOML text as plain ASCII, for the TOML parser (which
// misreads some characters beyond ASCII where it looks for whitespace):
// in strings and quoted keys they become \u escapes (a literal string turns
// into the equal basic string), in comments '?'.  Lines stay where they
// are.  Throws MachineError "NAME:LINE: ..." for a character beyond ASCII
// anywhere else (TOML allows none), after a backslash, or text that is not
// UTF-8.
std::string toml_ascii(std::string_view text, const std::string& name);

// True for "MM/DD/YY" with two-digit fields (month 01-12, day 01-31).
bool valid_bios_date(std::string_view date);

}  // namespace pc
