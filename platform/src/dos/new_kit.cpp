// Diskette shelf part of a new machine.
#include <string>

#include "pc/new_machine.h"

namespace pc {

std::string shelf_config_toml(const NewOptions&) { return {}; }

void create_setup_kit(const std::filesystem::path&, const NewOptions&) {}

}  // namespace pc
