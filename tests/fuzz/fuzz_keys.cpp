// libFuzzer target: key scripts and --keys steps.
#include "fuzz_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz::keys_one(data, size); }
