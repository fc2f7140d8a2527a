// qevpc export: what starts this machine, as it stands, in qemu, Bochs or
// DOSBox.  The generated files point at the machine's own images (absolute
// paths); nothing of the machine is copied or changed.  Only the Bochs copy
// of the CMOS is new: Bochs's BIOS knows the fixed disk types only as the
// user-defined type 47 with the geometry in registers 0x1B-0x2C.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "launcher.h"
#include "pc/config.h"
#include "pc/disks.h"
#include "pc/events.h"
#include "pc/hw/cmos.h"
#include "pc/machine.h"
#include "pc/machine_lock.h"
#include "pc/new_machine.h"
#include "pc/rtc.h"
#include "text_out.h"

namespace qevpc {

namespace fs = std::filesystem;
namespace hw = pc::hw;

namespace {

const char* const EXPORT_HELP =
    "usage: qevpc export [DIR] --to qemu|bochs|dosbox [--memory MB] OUTDIR\n"
    "\n"
    "Writes into OUTDIR what starts the machine, as it stands, in another\n"
    "emulator.  The files name the machine's own disk and diskette images by\n"
    "their absolute paths; the images are neither copied nor changed.\n"
    "\n"
    "  --memory MB  the emulator gets MB megabytes (1-64: 640 KB base, the\n"
    "               rest extended) instead of the memory CMOS gives, for a\n"
    "               system that needs more; the machine stays as it is\n"
    "\n"
    "  qemu    run-qemu.sh: qemu-system-i386 with the fixed disks at their\n"
    "          geometry, the diskette drives and their diskettes, the memory\n"
    "          CMOS gives and the boot order (A: first when it holds a\n"
    "          diskette); its arguments go on to qemu\n"
    "          (./run-qemu.sh -display none -serial file:out)\n"
    "  bochs   bochsrc and bochs-cmos.bin, a copy of the CMOS as Bochs's BIOS\n"
    "          reads it (the disks as type 47 with their geometry, the boot\n"
    "          order, fresh checksums); run: bochs -q -f OUTDIR/bochsrc\n"
    "  dosbox  dosbox.conf, whose [autoexec] mounts the disks and diskettes\n"
    "          with imgmount at their geometry; run: dosbox -conf OUTDIR/dosbox.conf\n";

struct ExportError : std::runtime_error {
    int status;
    ExportError(const std::string& m, int s) : std::runtime_error(m), status(s) {}
};

// --- What the machine is -----------------------------------------------------

struct Disk {
    int unit = 0;
    fs::path image;
    pc::DiskTypeInfo table;    // the drive's own (the geometry of its image)
    bool in_cmos = false;      // CMOS names a type for the unit (the BIOS sees it)
};

struct Drive {
    int drive = 0;             // 0 = A:, 1 = B:
    int type = pc::FD_NONE;    // the drive fitted (machine.toml)
    std::optional<fs::path> image;
    pc::DiskGeometry media;    // of the diskette in it
};

struct MachineView {
    fs::path dir;
    int memory_mb = 0;              // --memory: the emulator's memory (0: CMOS's)
    std::vector<Disk> disks;
    Drive fd[2];
    pc::CmosBytes cmos{};
    int base_kb = 640, ext_kb = 0;  // from CMOS
    pc::VideoAdapter video = pc::VideoAdapter::Vga;
    int board = 1;
};

MachineView look_at(const fs::path& dir) {
    MachineView v;
    v.dir = fs::absolute(dir).lexically_normal();
    pc::Machine m(v.dir, pc::ClockMode::Headless, pc::MachineUse::Read);
    v.cmos = pc::Rtc::load_file(v.dir / "cmos.bin");
    v.base_kb = v.cmos[hw::CMOS_MEM_BASE_LOW] | v.cmos[hw::CMOS_MEM_BASE_HIGH] << 8;
    v.ext_kb = v.cmos[hw::CMOS_MEM_EXTMEM_LOW] | v.cmos[hw::CMOS_MEM_EXTMEM_HIGH] << 8;
    v.video = m.config().video;
    v.board = m.config().board_id;
    for (int u = 0; u < 2; ++u) {
        auto t = m.disks().drive_table(u);
        if (!t) continue;
        Disk d;
        d.unit = u;
        d.image = fs::absolute(m.disks().image_path(u)).lexically_normal();
        d.table = *t;
        int nibble = u == 0 ? v.cmos[hw::CMOS_DISK_TYPES] >> hw::CMOS_DISK_1_SHIFT
                            : v.cmos[hw::CMOS_DISK_TYPES] & hw::CMOS_DISK_2;
        d.in_cmos = nibble != 0;
        v.disks.push_back(d);
    }
    for (int k = 0; k < 2; ++k) {
        v.fd[k].drive = k;
        v.fd[k].type = m.disks().diskette_drive_type(k);
        if (auto img = m.disks().inserted(k)) {
            v.fd[k].image = fs::absolute(*img).lexically_normal();
            v.fd[k].media = m.disks().diskette_geometry(k);
        }
    }
    return v;
}

bool boots_from_a(const MachineView& v) { return v.fd[0].type != pc::FD_NONE; }

// Memory above the first megabyte is what CMOS says, or what --memory asks
// for; base memory is always 640 KB in the emulators.
int emulator_ext_kb(const MachineView& v) { return v.memory_mb ? (v.memory_mb - 1) * 1024 : v.ext_kb; }
int total_kb(const MachineView& v) { return 1024 + emulator_ext_kb(v); }

// The memory line of a generated file's comment.
std::string memory_note(const MachineView& v) {
    std::string kb = std::to_string(emulator_ext_kb(v)) + " KB extended";
    if (!v.memory_mb) return "the memory is CMOS's (640 KB base, " + kb + ")";
    return "the memory is --memory " + std::to_string(v.memory_mb) + " (640 KB base, " + kb +
           "), not the machine's " + std::to_string(v.ext_kb) + " KB extended";
}

// --- Quoting -----------------------------------------------------------------

// A word for sh: single quotes, a quote inside as '\''.
std::string sh_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out.push_back(c);
    }
    return out + "'";
}

// A value inside one of qemu's option lists: a comma doubled.
std::string qemu_value(const std::string& s) {
    std::string out;
    for (char c : s) {
        out.push_back(c);
        if (c == ',') out.push_back(',');
    }
    return out;
}

// Paths in a bochsrc or a DOSBox [autoexec] line are written in double
// quotes; neither format has an escape for a quote or a line break, Bochs
// expands $NAME and DOSBox's batch processor %NAME%.
void check_plain(const fs::path& p, const char* format, const std::string& refused) {
    std::string s = p.string();
    for (char c : s) {
        if (c == '\n' || c == '\r' || refused.find(c) != std::string::npos) {
            std::string what = c == '\n' ? "a line break" : c == '\r' ? "a carriage return" : std::string("'") + c + "'";
            throw ExportError(std::string("cannot export to ") + format + ": the path " + s + " holds " + what +
                                  ", which a " + format + " configuration cannot hold",
                              2);
        }
    }
}

// --- qemu ------------------------------------------------------------------

const char* qemu_drive_type(int type) {
    switch (type) {
    case pc::FD_360K:
    case pc::FD_1200K: return "120";  // qemu's 5.25-inch drive (takes 360 KB diskettes too)
    case pc::FD_720K:
    case pc::FD_1440K: return "144";  // its 3.5-inch drive (takes 720 KB diskettes too)
    default: return "none";
    }
}

std::string qemu_script(const MachineView& v) {
    std::ostringstream s;
    s << "#!/bin/sh\n"
         "# Starts the machine " << v.dir.string() << "\n"
         "# in qemu, as it stood when 'qevpc export' wrote this, on its own images\n"
         "# (in place: what runs here changes them).  Arguments go on to qemu:\n"
         "#   ./run-qemu.sh -display none -serial file:out\n"
         "# Memory: " << memory_note(v) << ".\n"
         "# qemu builds its own CMOS and ignores the machine's cmos.bin.\n"
         "exec qemu-system-i386 \\\n"
         "  -m " << total_kb(v) << "K \\\n"
         "  -rtc base=localtime \\\n"
         "  -nic none \\\n";
    for (const Drive& d : v.fd) {
        if (d.type == pc::FD_NONE) continue;
        const char* id = d.drive == 0 ? "fda" : "fdb";
        if (d.image) {
            s << "  -drive " << sh_quote("if=none,id=" + std::string(id) + ",format=raw,file=" +
                                          qemu_value(d.image->string()))
              << " \\\n";
        }
        s << "  -device floppy,unit=" << d.drive << (d.image ? std::string(",drive=") + id : "")
          << ",drive-type=" << qemu_drive_type(d.type) << " \\\n";
    }
    for (const Disk& d : v.disks) {
        const pc::DiskGeometry& g = d.table.geometry;
        std::string id = "hd" + std::to_string(d.unit);
        s << "  -drive " << sh_quote("if=none,id=" + id + ",format=raw,file=" + qemu_value(d.image.string()))
          << " \\\n"
          << "  -device ide-hd,drive=" << id << ",bus=ide.0,unit=" << d.unit << ",cyls=" << g.cylinders
          << ",heads=" << g.heads << ",secs=" << g.sectors << ",bios-chs-trans=none \\\n";
    }
    std::string order;
    if (boots_from_a(v)) order += "a";
    if (!v.disks.empty()) order += "c";
    if (order.empty()) order = "a";
    s << "  -boot order=" << order << " \\\n"
      << "  \"$@\"\n";
    return s.str();
}

// --- Bochs -----------------------------------------------------------------

const char* bochs_floppy_type(int type) {
    switch (type) {
    case pc::FD_360K: return "360k";
    case pc::FD_1200K: return "1_2";
    case pc::FD_720K: return "720k";
    case pc::FD_1440K: return "1_44";
    default: return "none";
    }
}

// Where Bochs's BIOS reads what our BIOS takes from its own tables: the
// geometry of a type-47 (user-defined) fixed disk, and the boot sequence.
constexpr uint8_t BOCHS_USER_TYPE = 47;
constexpr uint8_t BOCHS_DISK_PARAMS[2] = {0x1B, 0x24};  // 9 bytes a unit
constexpr uint8_t BOCHS_BOOT_ORDER = 0x3D;  // first device low nibble, second high
constexpr uint8_t BOCHS_BOOT_THIRD = 0x38;  // third device high nibble (0 none), and:
constexpr uint8_t BOCHS_NO_SIGNATURE_CHECK = 0x01;
constexpr uint8_t BOCHS_BOOT_DISKETTE = 0x1, BOCHS_BOOT_FIXED_DISK = 0x2;

// The machine's CMOS as Bochs's BIOS reads it: each fixed disk CMOS names as
// type 47 (0xF in register 0x12's nibble, 47 in 0x19/0x1A) with the drive's
// geometry at 0x1B-0x23 (unit 0) and 0x24-0x2C (unit 1); the boot sequence
// in 0x3D (first device in the low nibble, second in the high: 1 diskette,
// 2 fixed disk) and 0x38 (third device none; signature check of diskette
// boot sectors off, as an AT BIOS does not check it); the standard checksum
// over 0x10-0x2D afresh.  With --memory the extended memory sizes (0x17/0x18
// as configured, 0x30/0x31 as found) are the emulator's.  Everything else is
// the machine's own.
pc::CmosBytes bochs_cmos(const MachineView& v) {
    pc::CmosBytes b = v.cmos;
    if (v.memory_mb) {
        const int ext = emulator_ext_kb(v);
        b[hw::CMOS_MEM_EXTMEM_LOW] = b[hw::CMOS_MEM_EXTMEM2_LOW] = uint8_t(ext);
        b[hw::CMOS_MEM_EXTMEM_HIGH] = b[hw::CMOS_MEM_EXTMEM2_HIGH] = uint8_t(ext >> 8);
    }
    uint8_t types = 0;
    for (const Disk& d : v.disks) {
        if (!d.in_cmos) continue;
        const pc::DiskTypeInfo& t = d.table;
        types |= uint8_t(d.unit == 0 ? hw::CMOS_DISK_1 : hw::CMOS_DISK_2);  // the extended type, 15
        b[d.unit == 0 ? hw::CMOS_DISK_1_TYPE : hw::CMOS_DISK_2_TYPE] = BOCHS_USER_TYPE;
        size_t at = BOCHS_DISK_PARAMS[d.unit];
        int cyl = t.geometry.cylinders;
        int precomp = t.write_precomp < 0 ? 0xFFFF : t.write_precomp;
        int landing = t.landing_zone > 0 ? t.landing_zone : cyl;
        b[at + 0] = uint8_t(cyl);
        b[at + 1] = uint8_t(cyl >> 8);
        b[at + 2] = uint8_t(t.geometry.heads);
        b[at + 3] = uint8_t(precomp);
        b[at + 4] = uint8_t(precomp >> 8);
        b[at + 5] = uint8_t(t.control | (t.geometry.heads > 8 ? 0x08 : 0));
        b[at + 6] = uint8_t(landing);
        b[at + 7] = uint8_t(landing >> 8);
        b[at + 8] = uint8_t(t.geometry.sectors);
    }
    b[hw::CMOS_DISK_TYPES] = types;
    if (!(types & hw::CMOS_DISK_1)) b[hw::CMOS_DISK_1_TYPE] = 0;
    if (!(types & hw::CMOS_DISK_2)) b[hw::CMOS_DISK_2_TYPE] = 0;
    bool a = boots_from_a(v), c = types != 0;
    b[BOCHS_BOOT_ORDER] = uint8_t(a && c   ? BOCHS_BOOT_FIXED_DISK << 4 | BOCHS_BOOT_DISKETTE
                                  : a      ? BOCHS_BOOT_DISKETTE
                                  : c      ? BOCHS_BOOT_FIXED_DISK
                                           : BOCHS_BOOT_DISKETTE);
    b[BOCHS_BOOT_THIRD] = BOCHS_NO_SIGNATURE_CHECK;
    uint16_t sum = pc::cmos_standard_sum(b);
    b[hw::CMOS_CHECKSUM_HI] = uint8_t(sum >> 8);
    b[hw::CMOS_CHECKSUM_LO] = uint8_t(sum);
    return b;
}

std::string bochsrc(const MachineView& v, const fs::path& cmos_copy) {
    for (const Disk& d : v.disks) check_plain(d.image, "Bochs", "\"$");
    for (const Drive& d : v.fd)
        if (d.image) check_plain(*d.image, "Bochs", "\"$");
    check_plain(cmos_copy, "Bochs", "\"$");
    std::ostringstream s;
    int megs = (total_kb(v) + 1023) / 1024;
    s << "# Bochs configuration of the machine " << v.dir.string() << ",\n"
         "# as it stood when 'qevpc export' wrote this, on its own images (in place:\n"
         "# what runs here changes them).  Start: bochs -q -f bochsrc\n"
         "# The CMOS is bochs-cmos.bin beside this file: the machine's, with the\n"
         "# fixed disks as type 47 and the boot order as Bochs's BIOS reads them.\n"
         "# Memory: " << memory_note(v) << ".\n"
         "memory: guest=" << megs << ", host=" << megs << "\n"
         "romimage: file=$BXSHARE/BIOS-bochs-latest\n"
         "vgaromimage: file=$BXSHARE/VGABIOS-lgpl-latest\n"
         "cmosimage: file=\"" << cmos_copy.string() << "\", rtc_init=image\n";
    for (const Drive& d : v.fd) {
        if (d.type == pc::FD_NONE) continue;
        s << (d.drive == 0 ? "floppya" : "floppyb") << ": type=" << bochs_floppy_type(d.type);
        if (d.image) s << ", image=\"" << d.image->string() << "\", status=inserted\n";
        else s << ", status=ejected\n";
    }
    if (!v.disks.empty()) s << "ata0: enabled=1, ioaddr1=0x1f0, ioaddr2=0x3f0, irq=14\n";
    for (const Disk& d : v.disks) {
        const pc::DiskGeometry& g = d.table.geometry;
        s << (d.unit == 0 ? "ata0-master" : "ata0-slave") << ": type=disk, path=\"" << d.image.string()
          << "\", mode=flat, cylinders=" << g.cylinders << ", heads=" << g.heads << ", spt=" << g.sectors
          << ", translation=none\n";
    }
    bool a = boots_from_a(v), c = !v.disks.empty();
    s << "boot: " << (a && c ? "floppy, disk" : c ? "disk" : "floppy") << "\n"
      << "floppy_bootsig_check: disabled=1\n"
         "port_e9_hack: enabled=1\n";
    return s.str();
}

// --- DOSBox ----------------------------------------------------------------

const char* dosbox_machine(pc::VideoAdapter a) {
    switch (a) {
    case pc::VideoAdapter::Ega: return "ega";
    case pc::VideoAdapter::Cga: return "cga";
    case pc::VideoAdapter::Mda: return "hercules";
    default: return "svga_s3";
    }
}

std::string dosbox_conf(const MachineView& v) {
    for (const Disk& d : v.disks) check_plain(d.image, "DOSBox", "\"%");
    for (const Drive& d : v.fd)
        if (d.image) check_plain(*d.image, "DOSBox", "\"%");
    std::ostringstream s;
    s << "# DOSBox configuration of the machine " << v.dir.string() << ",\n"
         "# as it stood when 'qevpc export' wrote this, on its own images (in place:\n"
         "# what runs here changes them).  Start: dosbox -conf dosbox.conf\n"
         "# DOSBox runs its own DOS: it mounts the first partition of each fixed disk\n"
         "# (C:, D:) and the diskettes; it does not boot the machine's system.\n"
         "# Memory: " << memory_note(v) << ".\n"
         "[dosbox]\n"
         "machine=" << dosbox_machine(v.video) << "\n"
         "memsize=" << (total_kb(v) + 1023) / 1024 << "\n"
         "\n"
         "[autoexec]\n";
    for (const Drive& d : v.fd) {
        if (d.type == pc::FD_NONE) continue;
        char letter = char('a' + d.drive);
        if (!d.image) {
            s << "rem drive " << char('A' + d.drive) << ": is empty\n";
            continue;
        }
        const pc::DiskGeometry& g = d.media;
        s << "imgmount " << letter << " \"" << d.image->string() << "\" -t floppy -size 512," << g.sectors << ","
          << g.heads << "," << g.cylinders << "\n";
    }
    char letter = 'c';
    for (const Disk& d : v.disks) {
        const pc::DiskGeometry& g = d.table.geometry;
        s << "imgmount " << letter++ << " \"" << d.image.string() << "\" -t hdd -size 512," << g.sectors << ","
          << g.heads << "," << g.cylinders << "\n";
    }
    if (!v.disks.empty()) s << "c:\n";
    return s.str();
}

// --- Writing -----------------------------------------------------------------

// Writes `file` by way of a temporary file beside it, so that a file that
// was there keeps its old contents when the write fails.
void write_out(const fs::path& file, const std::string& bytes, bool executable) {
    fs::path tmp = file;
    tmp += ".tmp." + std::to_string(::getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        out.close();
        if (!out) {
            std::error_code ec;
            fs::remove(tmp, ec);
            throw ExportError("cannot write " + file.string(), 1);
        }
    }
    std::error_code ec;
    if (executable)
        fs::permissions(tmp, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                        fs::perm_options::add, ec);
    fs::rename(tmp, file, ec);
    if (ec) {
        fs::remove(tmp, ec);
        throw ExportError("cannot write " + file.string(), 1);
    }
}

// What `export` was asked: [DIR] --to EMULATOR OUTDIR.
struct ExportRequest {
    std::string to;  // qemu, bochs or dosbox
    int memory_mb = 0;  // --memory (0: the machine's)
    fs::path dir;    // empty: the default machine
    fs::path out;
    bool help = false;
};

ExportRequest parse_export_args(const std::vector<std::string>& args) {
    ExportRequest q;
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            q.help = true;
            return q;
        }
        if (a == "--to") {
            if (i + 1 >= args.size()) throw ExportError("--to needs a value: qemu, bochs or dosbox", 2);
            q.to = args[++i];
            for (char& c : q.to) c = char(std::tolower(static_cast<unsigned char>(c)));
            if (q.to != "qemu" && q.to != "bochs" && q.to != "dosbox")
                throw ExportError("--to: expected qemu|bochs|dosbox, not '" + args[i] + "'", 2);
        } else if (a == "--memory") {
            if (i + 1 >= args.size()) throw ExportError("--memory needs a value: megabytes, 1-64", 2);
            const std::string& mb = args[++i];
            bool digits = !mb.empty() && mb.size() <= 2 &&
                          mb.find_first_not_of("0123456789") == std::string::npos;
            q.memory_mb = digits ? std::stoi(mb) : 0;
            if (q.memory_mb < 1 || q.memory_mb > 64)
                throw ExportError("--memory: expected megabytes from 1 to 64, not '" + mb + "'", 2);
        } else if (a.rfind("-", 0) == 0 && a.size() > 1) {
            throw ExportError("export: unknown option " + a, 2);
        } else {
            positional.push_back(a);
        }
    }
    if (q.to.empty()) throw ExportError("export: missing --to qemu|bochs|dosbox (see 'qevpc export --help')", 2);
    if (positional.size() == 2) {
        q.dir = positional[0];
        q.out = positional[1];
    } else if (positional.size() == 1) {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(fs::path(positional[0]) / "machine.toml", ec)))
            throw ExportError("export: missing OUTDIR after " + positional[0], 2);
        q.out = positional[0];
    } else if (positional.empty()) {
        throw ExportError("export: missing OUTDIR (see 'qevpc export --help')", 2);
    } else {
        throw ExportError("export: too many arguments", 2);
    }
    return q;
}

// The machine as a reader sees it: runs that write the machine keep it
// until the export has read it (a directory without a machine is refused
// by look_at).
MachineView read_machine(const fs::path& dir) {
    std::optional<pc::MachineLock> lock;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(dir / "machine.toml", ec)))
        lock.emplace(dir, pc::MachineLock::Mode::Shared, "qevpc export");
    return look_at(dir);
}

// The files of one emulator, into the directory `out`.
void write_export(const std::string& to, const MachineView& v, const fs::path& out) {
    if (to == "qemu") {
        write_out(out / "run-qemu.sh", qemu_script(v), true);
    } else if (to == "bochs") {
        fs::path copy = out / "bochs-cmos.bin";
        std::string rc = bochsrc(v, copy);
        pc::CmosBytes b = bochs_cmos(v);
        write_out(copy, std::string(reinterpret_cast<const char*>(b.data()), b.size()), false);
        write_out(out / "bochsrc", rc, false);
    } else {
        write_out(out / "dosbox.conf", dosbox_conf(v), false);
    }
}

}  // namespace

int export_command(const std::vector<std::string>& args) {
    try {
        ExportRequest q = parse_export_args(args);
        if (q.help) {
            write_stdout(EXPORT_HELP);
            return 0;
        }
        if (q.dir.empty()) q.dir = pc::existing_default_machine();
        MachineView v = read_machine(q.dir);
        v.memory_mb = q.memory_mb;
        std::error_code ec;
        fs::create_directories(q.out, ec);
        if (!fs::is_directory(q.out, ec)) throw ExportError("cannot create the directory " + q.out.string(), 1);
        write_export(q.to, v, fs::absolute(q.out).lexically_normal());
        return 0;
    } catch (const ExportError& e) {
        write_stderr(std::string("qevpc: ") + e.what() + "\n");
        return e.status;
    } catch (const pc::MachineError& e) {
        write_stderr(std::string("qevpc: ") + e.what() + "\n");
        return 2;
    }
}

}  // namespace qevpc
