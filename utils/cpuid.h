// Processor generation from how FLAGS and the shift instructions behave.
#pragma once

namespace utils {
// 0x86, 0x186, 0x286 or 0x386.
int cpuid();
}  // namespace utils
