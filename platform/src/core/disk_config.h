// machine.toml sections of the disk system:
//   [disk.hd0] / [disk.hd1]       fixed disk drives
//   [diskette.a] / [diskette.b]   diskette drives (type, initial diskette)
//   [shelf]                       further diskette images
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hw/disk_model.h"
#include "pc/config.h"

namespace pc {

// The fixed disk of `unit` as machine.toml configures it, or nullopt when it
// has none.  Throws MachineError for a bad section.
std::optional<FixedDiskConfig> fixed_disk_config(const MachineConfig& cfg,
                                                 const std::filesystem::path& dir, int unit);

struct DisketteConfig {
    std::optional<int> type;                     // FD_* when machine.toml gives one
    std::optional<std::filesystem::path> inserted;  // as written (relative to the machine dir)
};
DisketteConfig diskette_config(const MachineConfig& cfg, int drive);

// [shelf] images = [...] and dirs = [...], as written.
struct ShelfConfig {
    std::vector<std::filesystem::path> images;
    std::vector<std::filesystem::path> dirs;
};
ShelfConfig shelf_config(const MachineConfig& cfg);

// diskettes.toml, the diskettes the machine last had in its drives: `a` and
// `b`, each a string ("" for an empty drive).  Throws MachineError naming
// the file, the line and the key for anything else.
struct DisketteState {
    std::optional<std::string> drive[2];  // as written; nullopt: key absent
    int line[2] = {0, 0};
};
DisketteState parse_diskette_state(std::string_view text, const std::filesystem::path& name);

// Where a diskette named by machine.toml lies as the file system resolves
// it: a name relative to the machine directory must stay inside it (empty
// result otherwise); an absolute name is the owner's own choice.
std::filesystem::path named_place(const std::filesystem::path& dir, const std::filesystem::path& p);

// True when the diskette `image` lies inside the machine directory or on a
// shelf machine.toml names ([shelf] dirs and images, [diskette.a/b]
// inserted): the only places the machine's own state may send its writes.
bool on_machine_shelves(const MachineConfig& cfg, const std::filesystem::path& dir,
                        const std::filesystem::path& image);

// The name of the format state file of an image: hd0.img -> hd0.fmt.
std::filesystem::path format_state_path(const std::filesystem::path& image);

}  // namespace pc
