// machine.toml sections of the disk system:
//   [disk.hd0] / [disk.hd1]       fixed disk drives
//   [diskette.a] / [diskette.b]   diskette drives (type, initial diskette)
//   [shelf]                       further diskette images
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "disk_model.h"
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

// The name of the format state file of an image: hd0.img -> hd0.fmt.
std::filesystem::path format_state_path(const std::filesystem::path& image);

}  // namespace pc
