// Inputs that once crashed a fuzz target (tests/fuzz/regressions/<target>/),
// replayed through the same code on every build.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "fuzz/fuzz_bodies.h"
#include "fuzz/fuzz_inputs.h"
#include "host.h"

namespace fs = std::filesystem;

namespace {

// Collects the regular files directly in the regression directory of `target`, leaving out names
// that begin with a dot. A missing directory gives an empty list rather than an exception, so a
// target with no kept inputs adds nothing to the run.
std::vector<fs::path> inputs(const char* target) {
    std::vector<fs::path> out;
    fs::path dir = fs::path(QEVPC_SOURCE_DIR) / "tests" / "fuzz" / "regressions" / target;
    if (fs::is_directory(dir))
        for (const auto& e : fs::directory_iterator(dir))
            if (e.is_regular_file() && e.path().filename().string()[0] != '.') out.push_back(e.path());
    return out;
}

}  // namespace

TEST(FuzzRegressions, KeptInputsRunCleanly) {
    size_t ran = 0;
    for (const auto& p : inputs("fat")) {
        auto d = harness::read_bytes(p);
        EXPECT_EQ(fuzz::fat_one(d.data(), d.size()), 0) << p;
        ++ran;
    }
    for (const auto& p : inputs("partitions")) {
        auto d = harness::read_bytes(p);
        EXPECT_EQ(fuzz::partitions_one(d.data(), d.size()), 0) << p;
        ++ran;
    }
    // The machine's own files; their seeds too, so that every body runs on
    // inputs it accepts as well.
    struct Target {
        // The name serves twice below, as the directory under regressions and as the one under
        // seeds.
        const char* name;
        int (*one)(const uint8_t*, size_t);
    } targets[] = {{"machine_toml", fuzz::machine_toml_one},
                   {"diskettes", fuzz::diskettes_one},
                   {"keys", fuzz::keys_one},
                   {"format_state", fuzz::format_state_one}};
    for (const auto& t : targets) {
        std::vector<fs::path> all = inputs(t.name);
        fs::path seeds = fs::path(QEVPC_SOURCE_DIR) / "tests" / "fuzz" / "seeds" / t.name;
        // A target may have no seeds. Every directory entry is taken here, without the filter that
        // inputs() applies.
        if (fs::is_directory(seeds))
            for (const auto& e : fs::directory_iterator(seeds)) all.push_back(e.path());
        for (const auto& p : all) {
            auto d = harness::read_bytes(p);
            EXPECT_EQ(t.one(d.data(), d.size()), 0) << p;
            ++ran;
        }
    }
    // Keeps the test from passing on nothing: with a wrong source directory each list would be
    // empty and no check above would run.
    EXPECT_GT(ran, 0u) << "no regression inputs found";
}
