// What `qevpc new` is asked for: the configuration a new machine directory
// is created with.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "pc/disk_types.h"

namespace pc {

struct NewOptions {
    int board = 1;                  // system ID bits at port 0x379
    std::string cpu = "80386";      // 8088, 80186, 80286, 80386
    std::string bios_date = "";     // MM/DD/YY; empty: the default release
    std::string video = "vga";      // vga, ega, cga, mda
    std::string display_switch = "";  // color or mono; empty: follows the video
    DisketteDriveType fda = FD_1200K;  // the diskette drives (their CMOS codes)
    DisketteDriveType fdb = FD_NONE;
    int hd0 = 0;                    // fixed disk types (0 none, 1-47)
    int hd1 = 0;
    int base_kb = 640;
    int ext_kb = 1024;
    bool fpu = false;
    bool blank_disks = false;       // fixed disks start with every track unformatted
    std::optional<std::filesystem::path> shelf;  // user's own diskette images
};

// Creates a consistent machine in `dir` (which must not hold a machine yet).
// Throws MachineError with a one-line message on failure.
void create_machine(const std::filesystem::path& dir, const NewOptions& opt);

// The machine used when no directory is named: $XDG_DATA_HOME/qevpc/default
// (or ~/.local/share/qevpc/default).
std::filesystem::path default_machine_dir();
// Creates the default machine on first use, as a new owner unpacks it:
// the defaults plus drive B 1.44 MB and a type 40 fixed disk.  Returns its
// directory.
std::filesystem::path ensure_default_machine();
// The default machine for a command that only reads it: its directory
// when it exists; else MachineError saying there is none yet and which
// commands make it (a read-only command never creates it).
std::filesystem::path existing_default_machine();
// Those options (the browser page's first machine is the same).
NewOptions default_machine_options();

// Pieces of the new machine owned by the disk and DOS layers, called by
// create_machine after machine.toml and cmos.bin are written.
// machine.toml text for the fixed disks and diskette drives (appended).
std::string disk_config_toml(const NewOptions& opt);
// Creates the fixed disk images (and their format state) named by the
// configuration just written.
void create_disk_images(const std::filesystem::path& dir, const NewOptions& opt);
// machine.toml text for the diskette shelf (appended).
std::string shelf_config_toml(const NewOptions& opt);
// Creates the set-up kit's diskette images on the shelf.
void create_setup_kit(const std::filesystem::path& dir, const NewOptions& opt);

}  // namespace pc
