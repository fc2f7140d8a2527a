// The host side of a test: files read and written whole, a path quoted for
// a shell command line, and the host's own tools (fsck.fat, mtools,
// sfdisk, cmp) run as oracles on what a run left.
//
//   auto before = harness::read_bytes(tm.dir() / "hd0.img");
//   harness::HostRun h = harness::host("fsck.fat -n " + harness::shell_arg(image));
//   EXPECT_EQ(h.status, 0) << h.out;
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace harness {

// A whole file as bytes or as text (empty when it cannot be read), and a
// file written whole (made or replaced).
std::vector<uint8_t> read_bytes(const std::filesystem::path& p);
std::string read_text(const std::filesystem::path& p);
void write_bytes(const std::filesystem::path& p, const std::vector<uint8_t>& bytes);
void write_text(const std::filesystem::path& p, const std::string& text);

// `p` in single quotes, one word on a shell command line (for the
// directories the tests make: no quote inside).
std::string shell_arg(const std::filesystem::path& p);

// What a host command wrote (standard output and error together) and its
// exit status (-1 when it did not exit).
struct HostRun {
    int status = -1;
    std::string out;
};
// Runs the shell line `line` with /bin/sh as it stands: what the line
// sends to standard output (standard error too where it says so).
HostRun host_line(const std::string& line);
// Runs `command` with /bin/sh, mtools told not to check a disk's geometry
// (MTOOLS_SKIP_CHECK=1 on the command's first program, as the prefix of
// its line).
HostRun host(const std::string& command);
// The same with mtools also kept to 8.3 names, as DOS writes them
// (MTOOLS_NO_VFAT=1): no long-name entries beside what it copies.
HostRun host_short_names(const std::string& command);

}  // namespace harness
