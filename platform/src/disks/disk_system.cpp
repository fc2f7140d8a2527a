#include "pc/disks.h"

namespace pc {
DiskSystem::DiskSystem(Machine&) {}
DiskSystem::~DiskSystem() = default;
}  // namespace pc
