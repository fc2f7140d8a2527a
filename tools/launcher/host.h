// The machine from the host: the files on its drives (ls, get, put, del,
// md), its state (info) and the fixed disk type list (types).  These
// commands open the machine without running a program: the drives are
// the ones DOS gives letters to, read and written through the FAT module.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pc/fat.h"

namespace pc {
class Machine;
}

namespace qevpc {

// Whether `cmd` is one of the commands below.
bool is_host_command(const std::string& cmd);
// Runs it with the arguments after the command word; returns the exit
// status (0 done, 1 the operation failed, 2 wrong arguments or an unusable
// machine), messages on standard error.
int host_main(const std::string& cmd, const std::vector<std::string>& args);

namespace host {

// A failed host command: one line for standard error and the status.
struct Failure : std::runtime_error {
    Failure(const std::string& what, int status = 1) : std::runtime_error(what), status(status) {}
    int status;
};

// A mounted volume and what became of the attempt.
struct Mounted {
    std::unique_ptr<pc::BlockDevice> device;  // an image of its own (mount_image); outlives the volume
    std::unique_ptr<pc::fat::Volume> volume;  // null when it could not be used
    std::string status;   // "ok", "empty", "not formatted", "damaged", "unreadable"
    std::string detail;   // why, for the last three
};
// Mounts drive `drive` (0 = A:) of the machine and checks the whole volume
// (pc::fat::Volume::check).  For `writing`, as DOS mounts it (FAT copies
// an interrupted update left behind are finished first); otherwise nothing
// of the volume is written.  Never throws.
Mounted mount_drive(pc::Machine& m, int drive, bool writing);
// The same for a diskette image that is not in a drive (read-only).
Mounted mount_image(const std::filesystem::path& image);
// The one-line operator text of a volume that cannot be used.
std::string refusal(char letter, const Mounted& v);

// What a reader beside a run (--force-share) compares before and after it
// reads a drive: the volume's boot sector, FATs and root directory as the
// device holds them, and the directory entries of the files it read.
// Empty for a drive without a volume.
class VolumeWatch {
public:
    VolumeWatch(pc::Machine& m, int drive);
    // The raw entry behind `ref` becomes part of what is watched.
    void watch_entry(const pc::fat::FileRef& ref);
    // True when the device now holds other bytes than when watched.
    bool changed() const;

private:
    std::vector<uint8_t> read_area() const;
    std::vector<uint8_t> read_entry(const pc::fat::FileRef& ref) const;
    pc::BlockDevice* dev_ = nullptr;
    std::vector<uint8_t> area_;
    std::vector<std::pair<pc::fat::FileRef, std::vector<uint8_t>>> entries_;
};
// The message of a reader whose drive changed while it read.
std::string changed_while_read(char letter);

// Bytes of an image (a name, a label) as the host's terminal may show them:
// printable ASCII as it is, every other byte as its code page 437 glyph in
// a UTF-8 locale (LC_ALL, LC_CTYPE, LANG) and as \xNN in any other, so
// that no control byte of an image reaches the terminal.  The JSON output
// escapes them itself.
std::string visible(std::string_view bytes);

// Label of a mounted volume, trailing blanks dropped; empty when none.
std::string label_of(pc::fat::Volume& v);

// "1.2 MB" for a CMOS diskette code; "none" for 0.
const char* diskette_type_name(int code);

int cmd_info(const std::vector<std::string>& args);
int cmd_types(const std::vector<std::string>& args);

}  // namespace host
}  // namespace qevpc
