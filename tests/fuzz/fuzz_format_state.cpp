// libFuzzer target: the track format state file of a fixed disk.
#include "fuzz_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz::format_state_one(data, size); }
