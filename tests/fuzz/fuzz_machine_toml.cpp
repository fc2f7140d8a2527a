// libFuzzer target: machine.toml text.
#include "fuzz_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz::machine_toml_one(data, size); }
