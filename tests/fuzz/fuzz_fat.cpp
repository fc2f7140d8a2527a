// libFuzzer target: the FAT volume module on arbitrary images.
#include "fuzz_bodies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz::fat_one(data, size); }
