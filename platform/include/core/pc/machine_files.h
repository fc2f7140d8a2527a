// The files of a machine directory, which is untrusted input: machines are
// passed around as archives, and an archive can hold symbolic links.  The
// machine's own files (machine.toml, cmos.bin, the fixed disk images and
// their format state, diskettes.toml and the temporary files of their
// saves) must stay inside the directory as the file system resolves them;
// diskettes named by the machine's state must lie inside it or on a shelf
// machine.toml names.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pc {

// True when `p`, with every symbolic link on the way followed, lies inside
// `dir` (or is `dir`).  A link that leads nowhere counts as outside.
bool resolves_inside(const std::filesystem::path& dir, const std::filesystem::path& p);

// Throws MachineError "<p>: a symbolic link leading outside the machine
// directory ..." when the machine's own file `p` (existing or about to be
// created) would be read or written outside `dir`.
void check_machine_file(const std::filesystem::path& dir, const std::filesystem::path& p);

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

// Removes what interrupted saves left in the machine directory, by their
// exact names only: cmos.bin.tmp.<pid> of a process no longer running,
// diskettes.toml.new and the files named in `also` (the format state
// files' replacements, hd0.fmt.new).  Called when a machine loaded for
// writing has loaded.
void clear_stale_temporaries(const std::filesystem::path& dir, const std::vector<std::filesystem::path>& also = {});

}  // namespace pc
