// libFuzzer target: diskettes.toml, the diskettes a machine last had in its drives.
#include "fuzz_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz::diskettes_one(data, size); }
