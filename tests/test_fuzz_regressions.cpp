// Inputs that once crashed a fuzz target (tests/fuzz/regressions/<target>/),
// replayed through the same code on every build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/fuzz_bodies.h"

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> inputs(const char* target) {
    std::vector<fs::path> out;
    fs::path dir = fs::path(QEVPC_SOURCE_DIR) / "tests" / "fuzz" / "regressions" / target;
    if (fs::is_directory(dir))
        for (const auto& e : fs::directory_iterator(dir))
            if (e.is_regular_file() && e.path().filename().string()[0] != '.') out.push_back(e.path());
    return out;
}

std::vector<uint8_t> slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(FuzzRegressions, KeptInputsRunCleanly) {
    size_t ran = 0;
    for (const auto& p : inputs("fat")) {
        auto d = slurp(p);
        EXPECT_EQ(fuzz::fat_one(d.data(), d.size()), 0) << p;
        ++ran;
    }
    for (const auto& p : inputs("partitions")) {
        auto d = slurp(p);
        EXPECT_EQ(fuzz::partitions_one(d.data(), d.size()), 0) << p;
        ++ran;
    }
    EXPECT_GT(ran, 0u) << "no regression inputs found";
}
