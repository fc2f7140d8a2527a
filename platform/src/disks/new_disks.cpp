// Fixed disk and diskette drive part of a new machine.
#include <string>

#include "pc/new_machine.h"

namespace pc {

std::string disk_config_toml(const NewOptions& opt) {
    std::string s;
    if (opt.hd0) s += "\n[disk.hd0]\ntype = " + std::to_string(opt.hd0) + "\n";
    if (opt.hd1) s += "\n[disk.hd1]\ntype = " + std::to_string(opt.hd1) + "\n";
    return s;
}

void create_disk_images(const std::filesystem::path&, const NewOptions&) {}

}  // namespace pc
