// libFuzzer target: the partition-chain walk on arbitrary disks.
#include "fuzz_bodies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzz::partitions_one(data, size);
}
