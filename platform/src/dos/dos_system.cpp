#include "pc/dos.h"

namespace pc {
DosSystem::DosSystem(Machine&) {}
DosSystem::~DosSystem() = default;
}  // namespace pc
