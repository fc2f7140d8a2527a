// The runner of the screen cases: makes the machine of one case file,
// types its key script headless and compares what the screen shows with
// the golden file beside it (NAME.keys -> NAME.screen).  With
// QEVPC_UPDATE_SCREENS=1 it writes the golden file from the run instead.
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "screen_file.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: screen_runner CASE.keys\n";
        return 2;
    }
    const fs::path keys = argv[1];
    fs::path golden = keys;
    golden.replace_extension(".screen");
    const char* update = std::getenv("QEVPC_UPDATE_SCREENS");
    try {
        const harness::ScreenCase c = harness::read_case(keys);
        const harness::RunResult r = harness::run_case(c);
        if (r.expect_failed) {
            // An expect step of the script itself failed: nothing to bless.
            std::cerr << keys.string() << ": " << r.error << "\n" << r.screen();
            return 1;
        }
        if (update && std::string(update) == "1") {
            std::ofstream out(golden, std::ios::binary | std::ios::trunc);
            out << harness::golden_text(r);
            if (!out) throw std::runtime_error("cannot write " + golden.string());
            std::cout << "wrote " << golden.string() << "\n";
            return 0;
        }
        std::ifstream in(golden, std::ios::binary);
        if (!in) {
            std::cerr << "no golden file " << golden.string()
                      << " (QEVPC_UPDATE_SCREENS=1 writes it from the run)\n";
            return 1;
        }
        std::ostringstream text;
        text << in.rdbuf();
        const std::string report = harness::compare_golden(harness::parse_golden(text.str()), r);
        if (!report.empty()) {
            std::cerr << keys.string() << ": the screen differs from " << golden.filename().string() << "\n"
                      << report;
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << keys.string() << ": " << e.what() << "\n";
        return 1;
    }
}
