// Fixed disk part of a new machine: the [disk.*] sections of machine.toml
// and the images with their format state.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core/disk_config.h"
#include "hw/disk_model.h"
#include "pc/config.h"
#include "pc/disks.h"
#include "pc/machine_files.h"
#include "pc/events.h"
#include "pc/new_machine.h"

namespace pc {

namespace fs = std::filesystem;

// Returns only text, which create_machine appends to the core settings before the file exists. A
// type of 0 adds nothing, so a machine without fixed disks gets an empty string. With hd0 = 40 and
// hd1 = 0 the result is one [disk.hd0] table holding type 40 and image hd0.img.
std::string disk_config_toml(const NewOptions& opt) {
    std::string s;
    const int types[2] = {opt.hd0, opt.hd1};
    for (int u = 0; u < 2; ++u) {
        const int t = types[u];
        if (t == 0) continue;
        if (t < 0 || t > 47 || t == 15) {
            throw MachineError("fixed disk type " + std::to_string(t) +
                               " does not exist (types 1-14 and 16-47)");
        }
        // A type inside the valid range may still lack a geometry here. Throwing now stops
        // create_machine before it has written machine.toml.
        if (!builtin_disk_type(t)) {
            throw MachineError("fixed disk type " + std::to_string(t) +
                               " has no built-in geometry: create the machine with a listed type "
                               "and give cylinders, heads and sectors in machine.toml");
        }
        const std::string name = u == 0 ? "hd0" : "hd1";
        s += "\n[disk." + name + "]\ntype = " + std::to_string(t) + "\nimage = \"" + name + ".img\"\n";
    }
    return s;
}

void create_fixed_disk_image(const FixedDiskConfig& c, bool blank) {
    const DiskGeometry g = c.high_capacity ? c.table.geometry : c.physical;
    const std::string name = c.image.string();
    int fd = ::open(c.image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) throw MachineError(name + ": cannot create: " + std::strerror(errno));
    // Sparse: the file has its full size but no blocks yet.
    if (ftruncate(fd, off_t(g.bytes())) != 0) {
        const int e = errno;
        ::close(fd);
        ::unlink(c.image.c_str());
        throw MachineError(name + ": cannot size the image: " + std::strerror(e));
    }
    ::close(fd);
    FormatState st(c.physical.cylinders, c.physical.heads, c.physical.sectors);
    if (!blank) {
        const int n = c.high_capacity ? c.physical.sectors - c.spare : c.physical.sectors;
        std::vector<std::vector<uint8_t>> ids(size_t(c.physical.heads), std::vector<uint8_t>(size_t(n)));
        for (int h = 0; h < c.physical.heads; ++h) natural_order(ids[size_t(h)].data(), n, h, c.high_capacity);
        st.set_every_cylinder(n, ids);
    }
    st.save(c.state);
}

namespace {

// The diskette drives are hardware: their types go into machine.toml (the
// [diskette.a] table may already hold the set-up kit's diskette), so that a
// later change of the CMOS types does not change the drives.
void write_diskette_types(const fs::path& file, const NewOptions& opt) {
    std::string text;
    {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        text = all.str();
    }
    const int types[2] = {opt.fda, opt.fdb};
    for (int d = 0; d < 2; ++d) {
        const std::string header = std::string("[diskette.") + (d == 0 ? "a" : "b") + "]\n";
        const std::string line = "type = " + std::to_string(types[d]) + "\n";
        const size_t at = text.find("\n" + header);
        if (at != std::string::npos) text.insert(at + 1 + header.size(), line);
        else text += "\n" + header + line + "inserted = \"\"\n";  // an empty drive
    }
    replace_file(file, file.string() + ".new", text.data(), text.size());
}

}  // namespace

// The drive types must be written before the load, so that the configuration used here is the one
// the finished file gives. A unit without a fixed disk yields no configuration and gets no image.
void create_disk_images(const fs::path& dir, const NewOptions& opt) {
    write_diskette_types(dir / "machine.toml", opt);
    const MachineConfig cfg = load_machine_config(dir / "machine.toml");
    for (int u = 0; u < 2; ++u) {
        if (auto c = fixed_disk_config(cfg, dir, u)) create_fixed_disk_image(*c, opt.blank_disks);
    }
}

}  // namespace pc
