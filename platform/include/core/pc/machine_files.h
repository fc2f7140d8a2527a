// The files of a machine directory, which is untrusted input: machines are
// passed around as archives, and an archive can hold symbolic links.  The
// machine's own files (machine.toml, cmos.bin, the fixed disk images and
// their format state, diskettes.toml and the temporary files of their
// saves) must stay inside the directory as the file system resolves them;
// diskettes named by the machine's state must lie inside it or on a shelf
// machine.toml names.
#pragma once
#include "pc/host_files.h"
#include <filesystem>
#include <string>
#include <vector>

namespace pc {

// True when `p`, with every symbolic link on the way followed, lies inside
// `dir` (or is `dir`).  A link that leads nowhere counts as outside.
bool resolves_inside(const std::filesystem::path& dir, const std::filesystem::path& p);

// `p` as the file system resolves it (std::filesystem::weakly_canonical),
// empty when that fails.  A path named below `dir` by plain names with no
// symbolic link on the way costs the host one lstat a name (the
// directory's own resolution is asked once per process).
std::filesystem::path resolved_below(const std::filesystem::path& dir, const std::filesystem::path& p);

// resolved_below(dir, p) when resolves_inside(dir, p), else empty; a path
// named by plain names is walked once for both.
std::filesystem::path resolved_inside(const std::filesystem::path& dir, const std::filesystem::path& p);

// Throws MachineError "<p>: a symbolic link leading outside the machine
// directory ..." when the machine's own file `p` (existing or about to be
// created) would be read or written outside `dir`.
void check_machine_file(const std::filesystem::path& dir, const std::filesystem::path& p);

// Removes what interrupted saves left in the machine directory, by their
// exact names only: cmos.bin.tmp.<pid> of a process no longer running,
// diskettes.toml.new and the files named in `also` (the format state
// files' replacements, hd0.fmt.new).  Called when a machine loaded for
// writing has loaded.
void clear_stale_temporaries(const std::filesystem::path& dir, const std::vector<std::filesystem::path>& also = {});

}  // namespace pc
