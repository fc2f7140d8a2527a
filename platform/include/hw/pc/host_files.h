// The files a machine keeps on the host, as the devices and the machine
// read and write them: read only when they are regular files, opened
// without blocking (a FIFO or a device in a file's place is refused, never
// waited on), and written whole by replacement (a fresh temporary file,
// then rename), a full host file system named as such.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace pc {

// Reads the machine's file `p` whole (at most `limit` bytes and one more,
// so that a longer file shows), opened without blocking: anything but a
// regular file (a FIFO, a device, a socket, a folder) is refused, never
// waited on.  `size` gets the file's whole size.  Throws MachineError
// "<p>: a FIFO, not a regular file (refused)", "<p>: cannot open (...)".
std::string read_machine_file(const std::filesystem::path& p, size_t limit = SIZE_MAX, uint64_t* size = nullptr);
// Writes `file` whole by replacement: the bytes go to `tmp` (created
// afresh, never through a link left in its place), which then replaces
// `file` by rename.  Throws HostDiskFull ("host disk full writing FILE")
// when the host has no room, MachineError otherwise; either way `tmp` is
// gone and `file` as it was.
void replace_file(const std::filesystem::path& file, const std::filesystem::path& tmp, const void* data, size_t n);

// The refusal for a file of mode `st_mode` that is not a regular file
// ("a FIFO, not a regular file"); "" for a regular one.
std::string not_regular_reason(unsigned st_mode);

}  // namespace pc
