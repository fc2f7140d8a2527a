#include "host.h"

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace harness {

std::vector<uint8_t> read_bytes(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

std::string read_text(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

void write_bytes(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             std::streamsize(bytes.size()));
}

void write_text(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

std::string shell_arg(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

HostRun host_line(const std::string& line) {
    HostRun r;
    FILE* p = popen(line.c_str(), "r");
    if (!p) {
        r.out = "popen failed";
        return r;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

HostRun host(const std::string& command) { return host_line("MTOOLS_SKIP_CHECK=1 " + command + " 2>&1"); }

HostRun host_short_names(const std::string& command) {
    return host_line("MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1 " + command + " 2>&1");
}

}  // namespace harness
