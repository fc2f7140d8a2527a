// A machine directory as one file: a POSIX tar (pax interchange format), the
// one form in which machines move between hosts, the browser page and
// native qevpc.
//
// Packing takes every plain file and folder under the directory except the
// lock (.lock) and the temporary files of interrupted saves; a large file
// whose blocks are mostly zeros (a disk image) goes in as a sparse member
// (pax records GNU.sparse.major=1, minor=0, name, realsize, the region map
// at the start of its data), which GNU tar and bsdtar extract as well.
//
// Unpacking is the reverse into a directory that does not yet hold a
// machine, and refuses an archive that names a path outside it (absolute, or
// with ".."), holds a link (symbolic or hard), a device or a pipe, or is not
// a machine: the files are written into a folder of their own beside the
// directory, loaded as a machine, and only then moved into place, so a
// refused archive leaves nothing behind.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

namespace pc {

// True for the names that are no part of a machine's state: the lock and
// the temporary files of saves (cmos.bin.tmp.<pid>, *.new, *.tmp).
bool is_machine_scratch_file(const std::string& name);

// Writes machine directory `dir` to `tar` (through a temporary file beside
// it, renamed over it when complete).  Throws MachineError naming the file
// it cannot take (a link, a device) or cannot write.
void pack_machine(const std::filesystem::path& dir, const std::filesystem::path& tar);

struct UnpackLimits {
    uint64_t max_file_bytes = uint64_t(4) << 30;  // a member's size (sparse: its real size)
    unsigned max_members = 10000;
};

// Unpacks `tar` into `dir`, which must be missing or an empty folder.
// Throws MachineError with a one-line message when the archive is refused
// or is not a machine; then `dir` is as it was.
void unpack_machine(const std::filesystem::path& tar, const std::filesystem::path& dir,
                    const UnpackLimits& limits = {});

}  // namespace pc
