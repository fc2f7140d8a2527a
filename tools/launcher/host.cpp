// qevpc ls, get, put, del and md: the files on the machine's drives, from
// the host.  The machine is opened as at power-on (no program runs); the
// drive letters are DOS's, the volumes go through the FAT module, and every
// volume is checked whole before it is read or written.
#include "host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <sstream>

#include "cli.h"
#include "pc/byte_order.h"
#include "pc/disks.h"
#include "pc/dos.h"
#include "pc/drives.h"
#include "pc/events.h"
#include "pc/hw/disk_status.h"
#include "pc/machine.h"
#include "pc/machine_lock.h"
#include "pc/new_machine.h"
#include "pc/video.h"
#include "text_out.h"

namespace qevpc {

namespace fs = std::filesystem;
using pc::fat::FatError;

namespace host {

namespace {

// A diskette image read straight from its file (one on the shelf, in no
// drive).  Writes are refused.
class ImageFile : public pc::BlockDevice {
public:
    explicit ImageFile(const fs::path& p) {
        fd_ = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode))
            sectors_ = uint32_t(std::min<uint64_t>(uint64_t(st.st_size) / pc::SECTOR_SIZE, 0xFFFFFFFFu));
    }
    ~ImageFile() override {
        if (fd_ >= 0) ::close(fd_);
    }
    uint32_t sector_count() const override { return sectors_; }
    int read(uint32_t lba, uint32_t count, uint8_t* buffer) override {
        if (lba >= sectors_ || count > sectors_ - lba) return pc::hw::BIOS_DISK_NOT_FOUND;
        size_t want = size_t(count) * pc::SECTOR_SIZE;
        ssize_t got = ::pread(fd_, buffer, want, off_t(lba) * pc::SECTOR_SIZE);
        return got == ssize_t(want) ? 0 : pc::hw::BIOS_DISK_NOT_FOUND;
    }
    int write(uint32_t, uint32_t, const uint8_t*) override { return pc::hw::BIOS_DISK_WRITE_PROTECTED; }
    bool read_only() const override { return true; }

private:
    int fd_ = -1;
    uint32_t sectors_ = 0;
};

// Turns the outcome of a mount into a status word and a detail text. The volume is handed over
// only with status "ok"; on every other path out.volume stays null, and that is what open_volume
// tests. `err` and `why` matter only when `v` is null.
Mounted finish_mount(std::unique_ptr<pc::fat::Volume> v, FatError err, const std::string& why) {
    Mounted out;
    if (!v) {
        switch (err) {
        case FatError::NoFilesystem: out.status = "not formatted"; break;
        case FatError::Corrupt: out.status = "damaged"; break;
        default: out.status = "unreadable"; break;
        }
        out.detail = why;
        return out;
    }
    // Mounting alone is not enough: the whole volume is checked before a caller gets it. Damage is
    // explained by the volume's own detail(), which has to be read while `v` still exists; other
    // errors have just their general message.
    FatError c = v->check();
    if (c == FatError::Corrupt) {
        out.status = "damaged";
        out.detail = v->detail();
        return out;
    }
    if (c != FatError::None) {
        out.status = "unreadable";
        out.detail = pc::fat::message(c);
        return out;
    }
    out.status = "ok";
    out.volume = std::move(v);
    return out;
}

}  // namespace

// With no device, drives 0 and 1 lack a diskette, while a higher number stands for a partition
// without a volume. For writing the mount goes through Drives; for reading the volume is mounted
// directly on the drive's device. Both ways end in finish_mount, so both get the full check.
Mounted mount_drive(pc::Machine& m, int drive, bool writing) {
    pc::Drives& drives = m.dos().drives();
    pc::BlockDevice* dev = drives.device(drive);
    if (!dev) {
        Mounted out;
        out.status = drive < 2 ? "empty" : "unreadable";
        out.detail = drive < 2 ? "no diskette in the drive" : "the partition holds no volume";
        return out;
    }
    FatError err = FatError::None;
    std::string why;
    auto v = writing ? drives.mount(drive, err, &why) : pc::fat::Volume::mount(*dev, err, &why);
    return finish_mount(std::move(v), err, why);
}

Mounted mount_image(const fs::path& image) {
    auto dev = std::make_unique<ImageFile>(image);
    FatError err = FatError::None;
    std::string why;
    auto v = pc::fat::Volume::mount(*dev, err, &why);
    Mounted out = finish_mount(std::move(v), err, why);
    // The volume was mounted on this device, so the device is kept in the result beside it. Moving
    // the unique_ptr does not move the object, so the reference given to mount stays good for as
    // long as the result holds the device.
    out.device = std::move(dev);
    return out;
}

// Words the failure of a mount for the user. The comparisons depend on the exact status strings
// set in finish_mount and mount_drive, so a status changed there must be changed here as well.
// "unreadable" has no test of its own and takes the last line.
std::string refusal(char letter, const Mounted& v) {
    std::string d = std::string(1, letter) + ":";
    if (v.status == "empty") return "drive " + d + " is empty (no diskette in the drive)";
    if (v.status == "not formatted") return "drive " + d + " holds no DOS volume (not formatted)";
    if (v.status == "damaged")
        return "the volume in drive " + d + " is damaged: " + v.detail + "; nothing was done (fsck.fat -n shows more)";
    return "cannot read drive " + d + ": " + v.detail;
}

VolumeWatch::VolumeWatch(pc::Machine& m, int drive) : dev_(m.dos().drives().device(drive)) {
    area_ = read_area();
}

// The sectors from the boot sector to the end of the root directory, as
// the boot sector's parameter block lays them out (512-byte sectors: the
// volumes this machine makes and reads).
std::vector<uint8_t> VolumeWatch::read_area() const {
    std::vector<uint8_t> boot(pc::SECTOR_SIZE);
    if (!dev_ || dev_->read(0, 1, boot.data()) != 0) return {};
    auto word = [&](size_t at) { return uint32_t(pc::get_le16(boot.data() + at)); };
    if (word(11) != pc::SECTOR_SIZE) return boot;
    const uint32_t sectors = word(14) + uint32_t(boot[16]) * word(22) + (word(17) * 32 + pc::SECTOR_SIZE - 1) / pc::SECTOR_SIZE;
    if (sectors <= 1 || sectors > dev_->sector_count() || sectors > 4096) return boot;
    std::vector<uint8_t> area(size_t(sectors) * pc::SECTOR_SIZE);
    if (dev_->read(0, sectors, area.data()) != 0) return boot;
    return area;
}

std::vector<uint8_t> VolumeWatch::read_entry(const pc::fat::FileRef& ref) const {
    std::vector<uint8_t> sector(pc::SECTOR_SIZE);
    if (!dev_ || uint32_t(ref.entry_offset) + 32 > pc::SECTOR_SIZE || dev_->read(ref.entry_lba, 1, sector.data()) != 0) return {};
    return {sector.begin() + ref.entry_offset, sector.begin() + ref.entry_offset + 32};
}

void VolumeWatch::watch_entry(const pc::fat::FileRef& ref) { entries_.emplace_back(ref, read_entry(ref)); }

bool VolumeWatch::changed() const {
    if (read_area() != area_) return true;
    for (const auto& [ref, bytes] : entries_)
        if (read_entry(ref) != bytes) return true;
    return false;
}

std::string changed_while_read(char letter) {
    return std::string("the volume in drive ") + letter +
           ": changed while it was read (the run that holds the machine wrote it): what was read may not be whole; "
           "read again";
}

namespace {
// The locale's character set is UTF-8, as the C library picks the locale:
// the first of LC_ALL, LC_CTYPE and LANG that is set.
bool utf8_locale() {
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = std::getenv(var);
        if (!v || !*v) continue;
        std::string s(v);
        for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
        return s.find("utf-8") != std::string::npos || s.find("utf8") != std::string::npos;
    }
    return false;
}
}  // namespace

std::string visible(std::string_view bytes) {
    static const bool utf8 = utf8_locale();
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F) {
            out.push_back(char(c));
        } else if (utf8 && c != 0) {
            out += pc::cp437_utf8(c);
        } else {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02X", c);
            out += b;
        }
    }
    return out;
}

// A label that cannot be read and a missing label both come back as "", so a caller cannot tell
// them apart. Trailing blanks are cut, and a label made of blanks alone becomes "" too.
std::string label_of(pc::fat::Volume& v) {
    std::string label;
    if (v.get_label(label) != FatError::None) return "";
    while (!label.empty() && label.back() == ' ') label.pop_back();
    return label;
}

const char* diskette_type_name(int code) {
    switch (code) {
    case 0: return "none";
    case 1: return "360 KB";
    case 2: return "1.2 MB";
    case 3: return "720 KB";
    case 4: return "1.44 MB";
    default: return "unknown";
    }
}

}  // namespace host

namespace {

using host::Failure;

// The DOS path's backslash and the host's shell, in the help of each command.
#define DOS_PATH_HELP \
    "In the shell, quote the backslash ('C:\\DOS') or write C:/DOS; C: is the root.\n"

const char* const LS_HELP =
    "usage: qevpc ls [DIR] X:\\PATH [--force-share]\n"
    "\n"
    "Lists a directory of drive X: of the machine as DOS's DIR shows it: the\n"
    "label, name, extension, size or <DIR>, date and time, and the free bytes.\n"
    "PATH may end in a DOS wildcard (*.COM, A?C.*).  Drive letters are the\n"
    "machine's: A: and B: the diskettes in the drives, C: onwards the DOS\n"
    "partitions of both fixed disks in DOS order.\n" DOS_PATH_HELP "\n" FORCE_SHARE_HELP;
const char* const GET_HELP =
    "usage: qevpc get [DIR] X:\\FILE HOSTFILE|- [--force-share]\n"
    "\n"
    "Copies a file of the machine to the host (HOSTFILE, or '-' for standard\n"
    "output); the host file gets the DOS file's date and time, and is replaced\n"
    "only once the whole file was read.  With a DOS wildcard (X:\\DOS\\*.SYS)\n"
    "HOSTFILE is a host directory that receives every file matched.\n" DOS_PATH_HELP "\n" FORCE_SHARE_HELP;
const char* const PUT_HELP =
    "usage: qevpc put [DIR] HOSTFILE... X:\\PATH\n"
    "\n"
    "Copies host files onto drive X: of the machine: into the directory PATH\n"
    "under their own names, or (one file) to the file PATH.  Each DOS file gets\n"
    "its host file's modification time.  A name that is not a DOS 8.3 name is\n"
    "refused (name the target file instead); a file of that name is replaced.\n"
    "Files that do not fit are refused before anything is written.\n" DOS_PATH_HELP;
const char* const DEL_HELP =
    "usage: qevpc del [DIR] X:\\FILE\n"
    "\n"
    "Deletes a file of the machine, or every file a DOS wildcard matches\n"
    "(hidden and system files are left, as DOS's DEL leaves them).\n" DOS_PATH_HELP;
const char* const MD_HELP =
    "usage: qevpc md [DIR] X:\\PATH\n"
    "\n"
    "Makes a directory on drive X: of the machine (its parent must exist).\n" DOS_PATH_HELP;

// Whatever is not matched gets the text of md. That holds because host_main sends info and types
// elsewhere before it asks for help.
const char* help_of(const std::string& cmd) {
    if (cmd == "ls") return LS_HELP;
    if (cmd == "get") return GET_HELP;
    if (cmd == "put") return PUT_HELP;
    if (cmd == "del") return DEL_HELP;
    return MD_HELP;
}

// The cast is needed because isalpha is undefined for negative char values. Only the first two
// characters count, so a host file called "x:notes" is taken for a DOS path; written as
// "./x:notes" it is not.
bool is_dos_path(const std::string& s) {
    return s.size() >= 2 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

bool is_machine_dir(const std::string& s) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(fs::path(s) / "machine.toml", ec));
}

// The default machine: made when there is none yet for a command that
// `writes`, refused with how to make it for one that only reads.
fs::path default_machine(bool writes) {
    try {
        return writes ? pc::ensure_default_machine() : pc::existing_default_machine();
    } catch (const pc::MachineError& e) {
        throw Failure(e.what(), 2);
    }
}

// The machine directory named first, or the default machine.  `needed` is
// the number of arguments after DIR, the first of which is the machine's
// X:\PATH; the arguments are checked before the default machine is made.
fs::path take_machine(std::vector<std::string>& pos, size_t needed, const std::string& usage, bool writes) {
    if (pos.size() > needed && !is_dos_path(pos[0])) {
        fs::path d = pos[0];
        pos.erase(pos.begin());
        if (!is_machine_dir(d.string()))
            throw Failure("no machine in " + d.string() + " (no machine.toml)", 2);
        if (pos.size() != needed) throw Failure(usage, 2);
        return d;
    }
    if (pos.size() != needed) throw Failure(usage, 2);
    if (!is_dos_path(pos[0]))
        throw Failure(is_machine_dir(pos[0]) ? usage : "expected a drive and path (C:\\DOS\\FILE.EXT), not '" + pos[0] + "'",
                      2);
    return default_machine(writes);
}

// A DOS path of the machine: drive and volume path ("DOS\X.COM", "" root).
struct DosPath {
    int drive = 0;
    std::string path;
    std::string dir() const {
        size_t cut = path.rfind('\\');
        return cut == std::string::npos ? std::string() : path.substr(0, cut);
    }
    std::string leaf() const {
        size_t cut = path.rfind('\\');
        return cut == std::string::npos ? path : path.substr(cut + 1);
    }
    bool wild() const { return leaf().find_first_of("*?") != std::string::npos; }
    // For messages: the path's bytes as the terminal may show them.
    std::string shown() const { return std::string(1, char('A' + drive)) + ":\\" + host::visible(path); }
    static std::string join(const std::string& dir, const std::string& name) {
        return dir.empty() ? name : dir + "\\" + name;
    }
};

DosPath parse_dos_path(pc::Machine& m, const std::string& text) {
    if (!is_dos_path(text)) throw Failure("expected a drive and path (C:\\DOS\\FILE.EXT), not '" + text + "'", 2);
    DosPath p;
    pc::Drives& drives = m.dos().drives();
    if (!drives.resolve(text, p.drive, p.path)) throw Failure("not a DOS path: '" + text + "'", 2);
    // The diskette letters count only for the drives the machine has (DOS
    // keeps B: for a second diskette drive even where there is none).
    auto present = [&](int d) { return drives.valid(d) && (d >= 2 || m.disks().diskette_drive_type(d) != pc::FD_NONE); };
    if (p.drive < 2 && drives.valid(p.drive) && !present(p.drive))
        throw Failure(std::string("the machine has no drive ") + char('A' + p.drive) + ":");
    if (!present(p.drive)) {
        std::string letters;
        for (int d = 0; d < drives.count(); ++d)
            if (present(d)) letters += std::string(letters.empty() ? "" : " ") + char('A' + d) + ":";
        throw Failure(std::string("there is no drive ") + char('A' + p.drive) + ": on this machine (drives: " + letters +
                      ")");
    }
    return p;
}

// Gives a checked volume or throws, so callers need no null test. mount_drive leaves Mounted's
// device unset, so the volume can be taken out alone. The device under it belongs to the machine's
// drives, which is why the machine must outlive the volume.
std::unique_ptr<pc::fat::Volume> open_volume(pc::Machine& m, int drive, bool writing) {
    host::Mounted v = host::mount_drive(m, drive, writing);
    if (!v.volume) throw Failure(host::refusal(char('A' + drive), v));
    return std::move(v.volume);
}

// open_volume for a reader; beside a run (`watch`), a volume that fails
// its check while the run changed it was caught in the middle of a write.
std::unique_ptr<pc::fat::Volume> open_for_reading(pc::Machine& m, int drive,
                                                  const std::optional<host::VolumeWatch>& watch) {
    try {
        return open_volume(m, drive, false);
    } catch (const Failure&) {
        if (watch && watch->changed()) throw Failure(host::changed_while_read(char('A' + drive)));
        throw;
    }
}

// Damage is described by the volume, which knows what it found. The volume passed in must
// therefore be the one on which the error arose.
std::string fat_text(FatError e, pc::fat::Volume& v) {
    if (e == FatError::Corrupt) return "the volume is damaged: " + v.detail();
    if (e == FatError::WriteProtected) return "the diskette is write-protected";
    return pc::fat::message(e);
}

// The files a DOS path names for get and del, as DOS's COPY and DEL take
// them: a wildcard matches the plain files of its directory (not hidden,
// system, directories or the label); one name is that file.
std::vector<pc::fat::DirEntry> files_named(pc::fat::Volume& v, const DosPath& p, const char* cmd) {
    // The result holds at least one entry: each case of nothing found throws. The names in it are
    // without their directory, so callers put p.dir() in front again.
    std::vector<pc::fat::DirEntry> out;
    if (p.wild()) {
        std::vector<pc::fat::DirEntry> all;
        FatError e = v.list(p.dir(), p.leaf(), all);
        if (e == FatError::BadName) throw Failure(std::string(cmd) + ": '" + p.leaf() + "' is not a DOS name or wildcard");
        if (e == FatError::PathNotFound || e == FatError::NotFound)
            throw Failure(std::string(cmd) + ": path not found: " + DosPath{p.drive, p.dir()}.shown());
        if (e != FatError::None) throw Failure(std::string(cmd) + ": " + p.shown() + ": " + fat_text(e, v));
        // The attribute filter applies to wildcards only. A file named outright further down is
        // returned even if it is hidden or a system file, as long as stat finds it.
        for (auto& d : all)
            if (!(d.attr & (pc::fat::ATTR_DIRECTORY | pc::fat::ATTR_VOLUME | pc::fat::ATTR_HIDDEN | pc::fat::ATTR_SYSTEM)))
                out.push_back(d);
        if (out.empty()) throw Failure(std::string(cmd) + ": file not found: " + p.shown());
        return out;
    }
    // The root has no entry of its own to look up, hence the test for the empty path. The message
    // adds a backslash only below the root: shown() gives "C:\" for the root, which already ends
    // in one, but "C:\DOS" for a directory.
    if (p.path.empty() || v.is_directory(p.path))
        throw Failure(std::string(cmd) + ": " + p.shown() + " is a directory (" + cmd + " " + p.shown() +
                      (p.path.empty() ? "" : "\\") + "*.* names its files)");
    pc::fat::DirEntry d;
    FatError e = v.stat(p.path, d);
    if (e == FatError::NotFound || e == FatError::AccessDenied) throw Failure(std::string(cmd) + ": file not found: " + p.shown());
    if (e == FatError::PathNotFound) throw Failure(std::string(cmd) + ": path not found: " + DosPath{p.drive, p.dir()}.shown());
    if (e == FatError::BadName) throw Failure(std::string(cmd) + ": '" + p.leaf() + "' is not a DOS 8.3 name");
    if (e != FatError::None) throw Failure(std::string(cmd) + ": " + p.shown() + ": " + fat_text(e, v));
    // A volume label is stored as a directory entry too, so stat may deliver one; it is not a file
    // to copy or delete.
    if (d.is_label()) throw Failure(std::string(cmd) + ": file not found: " + p.shown());
    out.push_back(d);
    return out;
}

// --- Host files ---------------------------------------------------------------

pc::fat::Stamp host_stamp(const fs::path& p) {
    struct stat st {};
    pc::fat::Stamp s;
    if (::stat(p.c_str(), &st) != 0) return s;
    std::tm tm{};
    time_t t = st.st_mtime;
    if (!localtime_r(&t, &tm)) return s;
    int year = tm.tm_year + 1900;
    if (year < 1980) return s;  // DOS dates start in 1980
    // The year has 7 bits counted from 1980, so 1980 + 127 = 2107 is the last one. Later times are
    // held at its final moment; the seconds are 58 because DOS stores them in steps of two.
    if (year > 2107) {
        s.date = pc::fat::pack_date(2107, 12, 31);
        s.time = pc::fat::pack_time(23, 59, 58);
        return s;
    }
    s.date = pc::fat::pack_date(year, tm.tm_mon + 1, tm.tm_mday);
    s.time = pc::fat::pack_time(tm.tm_hour, tm.tm_min, tm.tm_sec);
    return s;
}

// A host file to put: checked to be a regular file of at most 4 GB, and its
// size, before anything is written.
uint32_t host_file_size(const fs::path& p) {
    std::error_code ec;
    auto st = fs::status(p, ec);
    if (ec || !fs::exists(st)) throw Failure("put: cannot read " + p.string() + ": no such file");
    if (fs::is_directory(st)) throw Failure("put: " + p.string() + " is a directory (put copies files)");
    if (!fs::is_regular_file(st)) throw Failure("put: " + p.string() + " is not a regular file");
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw Failure("put: cannot read " + p.string() + ": " + std::strerror(errno));
    struct stat fst {};
    const bool ok = ::fstat(fd, &fst) == 0;
    ::close(fd);
    if (!ok) throw Failure("put: cannot read " + p.string() + ": " + std::strerror(errno));
    if (uint64_t(fst.st_size) > 0xFFFFFFFFull) throw Failure("put: " + p.string() + " is larger than a DOS file can be (4 GB)");
    return uint32_t(fst.st_size);
}

// All of `n` bytes to `fd`; false with errno on a failure.
bool write_all(int fd, const uint8_t* data, size_t n) {
    while (n > 0) {
        ssize_t k = ::write(fd, data, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        data += k;
        n -= size_t(k);
    }
    return true;
}

// Where get writes one file.  A regular file (or a new one) is written
// under a temporary name beside it and renamed over it once whole, so a
// read that fails half-way leaves the old file as it was; anything else
// (standard output, a device, a pipe, a link) is written as it stands.
class HostOutput {
public:
    // Standard output.
    HostOutput() : fd_(STDOUT_FILENO), shown_("standard output") {}
    explicit HostOutput(const fs::path& p) : target_(p), shown_(host::visible(p.string())) {
        struct stat st {};
        const bool exists = ::lstat(p.c_str(), &st) == 0;
        if (!exists || S_ISREG(st.st_mode)) {
            fs::path dir = p.parent_path();
            temp_ = (dir.empty() ? fs::path(".") : dir) /
                    ("." + p.filename().string() + ".qevpc-get-" + std::to_string(::getpid()));
            fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
            if (fd_ >= 0) {
                // The old file's permissions stay with the name.
                if (exists) ::fchmod(fd_, st.st_mode & 07777);
                return;
            }
            // A directory that takes no new file: the file itself is
            // written, as it stands.
            temp_.clear();
        }
        fd_ = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
        if (fd_ < 0) fail();
        // Writes wait as a pipe's reader takes the bytes.
        int fl = ::fcntl(fd_, F_GETFL);
        if (fl >= 0) ::fcntl(fd_, F_SETFL, fl & ~O_NONBLOCK);
    }
    HostOutput(const HostOutput&) = delete;
    HostOutput& operator=(const HostOutput&) = delete;
    ~HostOutput() {
        if (fd_ >= 0 && fd_ != STDOUT_FILENO) ::close(fd_);
        if (!temp_.empty()) ::unlink(temp_.c_str());
    }
    void write(const uint8_t* data, size_t n) {
        if (!write_all(fd_, data, n)) fail();
    }
    // The file whole: its DOS time, and in its place.
    void finish(pc::fat::Stamp stamp) {
        if (fd_ == STDOUT_FILENO) return;
        set_stamp(stamp);
        if (::close(fd_) != 0) {
            fd_ = -1;
            fail();
        }
        fd_ = -1;
        if (!temp_.empty()) {
            if (::rename(temp_.c_str(), target_.c_str()) != 0) fail();
            temp_.clear();
        }
    }

private:
    [[noreturn]] void fail() {
        if (fd_ == STDOUT_FILENO) throw Failure("get: cannot write to standard output");
        throw Failure("get: cannot write " + shown_ + ": " + std::strerror(errno));
    }
    void set_stamp(pc::fat::Stamp s) {
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return;  // a device keeps its own times
        std::tm tm{};
        tm.tm_year = 80 + (s.date >> 9);
        tm.tm_mon = ((s.date >> 5) & 15) - 1;
        tm.tm_mday = s.date & 31;
        tm.tm_hour = s.time >> 11;
        tm.tm_min = (s.time >> 5) & 63;
        tm.tm_sec = (s.time & 31) * 2;
        tm.tm_isdst = -1;
        time_t t = std::mktime(&tm);
        if (t == time_t(-1)) return;
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = t;
        times[1].tv_nsec = 0;
        ::futimens(fd_, times);
    }

    int fd_ = -1;
    fs::path target_, temp_;
    std::string shown_;
};

// --- The commands -------------------------------------------------------------

// The machine, locked for the command (Shared for readers, Exclusive for
// writers) before anything of it is read, and bound to the thread.
struct Open {
    // The order of the members matters: they are destroyed from last to first, so the binding goes
    // before the machine and the lock is released last. Callers declare their volume after the
    // Open, so the volume is gone before any of these.
    std::unique_ptr<pc::MachineLock> lock;
    std::unique_ptr<pc::Machine> m;
    std::unique_ptr<pc::MachineBinding> bind;
};

// `force_share` (readers only): a run that holds the machine does not
// refuse the command (cli::lock_for_reading).
Open open_machine(const fs::path& dir, pc::MachineLock::Mode mode, const std::string& what, bool force_share = false) {
    Open o;
    try {
        if (mode == pc::MachineLock::Mode::Shared)
            o.lock = cli::lock_for_reading(dir, what, force_share);
        else
            o.lock = std::make_unique<pc::MachineLock>(dir, mode, what);
        o.m = std::make_unique<pc::Machine>(
            dir, pc::ClockMode::Interactive,
            mode == pc::MachineLock::Mode::Shared ? pc::MachineUse::Read : pc::MachineUse::Write);
        o.m->set_device_time(false);  // no program waits for the host's copies
    } catch (const pc::MachineError& e) {
        throw Failure(e.what(), 2);
    }
    o.bind = std::make_unique<pc::MachineBinding>(*o.m);
    return o;
}

int do_ls(std::vector<std::string> pos, bool force_share) {
    if (pos.empty()) throw Failure("ls: missing X:\\PATH (see 'qevpc ls --help')", 2);
    fs::path dir = take_machine(pos, 1, "ls: expected [DIR] X:\\PATH", false);
    Open o = open_machine(dir, pc::MachineLock::Mode::Shared, "qevpc ls", force_share);
    DosPath p = parse_dos_path(*o.m, pos[0]);
    std::optional<host::VolumeWatch> watch;  // --force-share beside a run
    if (!o.lock) watch.emplace(*o.m, p.drive);
    auto v = open_for_reading(*o.m, p.drive, watch);
    std::ostringstream out;
    char d = char('A' + p.drive);
    std::string label = host::label_of(*v);
    if (!label.empty())
        out << "\n Volume in drive " << d << " is " << host::visible(label) << "\n";
    else
        out << "\n Volume in drive " << d << " has no label\n";
    std::string folder = p.path, pat = "*.*";
    if (p.wild() || (!p.path.empty() && !v->is_directory(p.path))) {
        folder = p.dir();
        pat = p.leaf();
        if (pat.find('.') == std::string::npos) pat += ".*";
    }
    std::vector<pc::fat::DirEntry> list;
    FatError e = v->list(folder, pat, list);
    if (e == FatError::PathNotFound) throw Failure("ls: path not found: " + DosPath{p.drive, folder}.shown());
    if (e == FatError::BadName) throw Failure("ls: '" + pat + "' is not a DOS name or wildcard");
    if (e != FatError::None) throw Failure("ls: " + p.shown() + ": " + fat_text(e, *v));
    out << " Directory of  " << DosPath{p.drive, folder}.shown() << "\n\n";
    int shown = 0;
    for (auto& ent : list) {
        if (!pc::dir_lists(ent)) continue;
        out << host::visible(pc::dir_entry_line(ent)) << "\n";
        ++shown;
    }
    if (shown == 0) out << "File not found\n";
    uint32_t free_clusters = 0;
    v->free_clusters(free_clusters);
    out << pc::dir_free_line(shown, uint64_t(free_clusters) * v->cluster_bytes()) << "\n";
    write_stdout(out.str());
    flush_stdout();
    if (watch && watch->changed()) throw Failure(host::changed_while_read(d));
    return shown ? 0 : 1;
}

int do_get(std::vector<std::string> pos, bool force_share) {
    if (pos.size() < 2) throw Failure("get: expected [DIR] X:\\FILE HOSTFILE|- (see 'qevpc get --help')", 2);
    fs::path dir = take_machine(pos, 2, "get: expected [DIR] X:\\FILE HOSTFILE|-", false);
    Open o = open_machine(dir, pc::MachineLock::Mode::Shared, "qevpc get", force_share);
    DosPath p = parse_dos_path(*o.m, pos[0]);
    const std::string target = pos[1];
    std::optional<host::VolumeWatch> watch;  // --force-share beside a run
    if (!o.lock) watch.emplace(*o.m, p.drive);
    auto v = open_for_reading(*o.m, p.drive, watch);
    std::vector<pc::fat::DirEntry> files = files_named(*v, p, "get");
    std::error_code ec;
    const bool to_stdout = target == "-";
    const bool into_dir = !to_stdout && fs::is_directory(target, ec);
    if (p.wild() && !into_dir) {
        throw Failure(to_stdout ? "get: a wildcard names several files; give a host directory, not '-'"
                                : "get: a wildcard needs an existing host directory, not '" + target + "'");
    }
    const std::string folder = p.dir();
    flush_stdout();
    for (const auto& f : files) {
        const std::string from = DosPath::join(folder, f.name);
        if (watch) {
            pc::fat::FileRef ref;
            if (v->open(from, ref) == FatError::None) watch->watch_entry(ref);
        }
        // The file streams through the volume's buffer into the host file
        // (or standard output) as it is read.
        std::unique_ptr<HostOutput> out = to_stdout ? std::make_unique<HostOutput>()
                                                    : std::make_unique<HostOutput>(into_dir ? fs::path(target) / f.name
                                                                                            : fs::path(target));
        FatError e = v->read_file(from, [&](uint32_t, const uint8_t* data, uint32_t n) {
            out->write(data, n);
            return FatError::None;
        });
        if (e != FatError::None) throw Failure("get: " + DosPath{p.drive, from}.shown() + ": " + fat_text(e, *v));
        // Beside a run, a file whose volume changed while it was read does
        // not replace the host file.
        if (watch && watch->changed()) throw Failure(host::changed_while_read(char('A' + p.drive)));
        out->finish(f.stamp);
    }
    return 0;
}

// The machine of `put` ([DIR] HOSTFILE... X:\PATH): the target comes off the
// end of `pos`, a machine directory off its front.
fs::path put_machine(std::vector<std::string>& pos, std::string& target_text) {
    target_text = pos.back();
    pos.pop_back();
    if (!is_dos_path(target_text))
        throw Failure("put: the last argument must be the machine's X:\\PATH, not '" + target_text + "'", 2);
    if (!is_machine_dir(pos[0])) return default_machine(true);
    // A machine directory is never a file to put.
    if (pos.size() < 2) throw Failure("put: missing HOSTFILE (expected [DIR] HOSTFILE... X:\\PATH)", 2);
    fs::path dir = pos[0];
    pos.erase(pos.begin());
    return dir;
}

// One host file to put: its bytes and stamp, read before anything is
// written, and the volume path it becomes.
struct PutItem {
    fs::path host;
    std::string dos;  // volume path
    uint32_t size = 0;
    pc::fat::Stamp stamp;
};

// The DOS name host file `h` is put under (its own name into a directory,
// else the target's), as the volume writes it.
std::string put_name(const std::string& h, const DosPath& t, bool into_dir) {
    std::string name = into_dir ? fs::path(h).filename().string() : t.leaf();
    char raw[11];
    // "." and ".." are refused by name whatever make_83 says of them, since they stand for
    // directories. `raw` holds the 8 + 3 characters without a dot or a terminating zero, so it is
    // no C string.
    if (pc::fat::make_83(name, raw) != FatError::None || name == "." || name == "..") {
        if (into_dir)
            throw Failure("put: '" + name + "' is not a DOS 8.3 name (up to 8 characters, a dot, up to 3; "
                          "none of \" *+,./:;<=>?[]|); name the DOS file: qevpc put " + h + " " +
                          DosPath{t.drive, DosPath::join(t.path, "NAME.EXT")}.shown());
        throw Failure("put: '" + name + "' is not a DOS 8.3 name (up to 8 characters, a dot, up to 3; "
                      "none of \" *+,./:;<=>?[]|)");
    }
    // The name is converted back from its stored form, so plan_put compares names as the volume
    // has them and not as the host spells them.
    return pc::fat::show_83(raw);
}

// The clusters a file put over at `dos` gives back (0 for a new file); a
// directory or a read-only file there is refused.
uint64_t clusters_replaced(pc::fat::Volume& v, const DosPath& t, const std::string& dos) {
    // Rounds the old size up to whole clusters: with 2048-byte clusters, 5000 bytes give (5000 +
    // 2047) / 2048 = 3, and an empty file gives 0. The sum is made in 64 bits because a size near
    // 4 GB would wrap.
    const uint32_t cb = v.cluster_bytes();
    pc::fat::DirEntry old;
    FatError e = v.stat(dos, old);
    if (e == FatError::None) {
        if (old.is_dir()) throw Failure("put: " + DosPath{t.drive, dos}.shown() + " is a directory");
        if (old.attr & pc::fat::ATTR_READONLY)
            throw Failure("put: access denied: " + DosPath{t.drive, dos}.shown() + " is read-only");
        return (uint64_t(old.size) + cb - 1) / cb;
    }
    if (e == FatError::PathNotFound) throw Failure("put: path not found: " + DosPath{t.drive, t.dir()}.shown());
    // NotFound is the normal case of a new file and falls through to 0; every other error stops
    // the put.
    if (e != FatError::NotFound) throw Failure("put: " + DosPath{t.drive, dos}.shown() + ": " + fat_text(e, v));
    return 0;
}

// Every name and the space for all files, before anything is written.
std::vector<PutItem> plan_put(pc::fat::Volume& v, const std::vector<std::string>& hosts, const DosPath& t,
                              bool into_dir) {
    std::vector<PutItem> items;
    std::map<std::string, std::string> seen;
    const uint32_t cb = v.cluster_bytes();
    uint64_t need = 0, freed = 0;
    for (const std::string& h : hosts) {
        PutItem it;
        it.host = h;
        it.size = host_file_size(it.host);
        it.stamp = host_stamp(it.host);
        const std::string name = put_name(h, t, into_dir);
        it.dos = into_dir ? DosPath::join(t.path, name) : DosPath::join(t.dir(), name);
        auto [where, fresh] = seen.emplace(it.dos, h);
        if (!fresh)
            throw Failure("put: " + where->second + " and " + h + " would both be " + DosPath{t.drive, it.dos}.shown());
        freed += clusters_replaced(v, t, it.dos);
        need += (uint64_t(it.size) + cb - 1) / cb;
        items.push_back(std::move(it));
    }
    uint32_t free_clusters = 0;
    FatError fe = v.free_clusters(free_clusters);
    if (fe != FatError::None) throw Failure("put: " + t.shown() + ": " + fat_text(fe, v));
    if (need > free_clusters + freed) {
        throw Failure("put: insufficient disk space on drive " + std::string(1, char('A' + t.drive)) + ": " +
                      std::to_string(need * cb) + " bytes needed, " + std::to_string((free_clusters + freed) * cb) +
                      " available; nothing was written");
    }
    return items;
}

void write_items(pc::fat::Volume& v, const std::vector<PutItem>& items, const DosPath& t) {
    size_t done = 0;
    for (const PutItem& it : items) {
        // The host file goes into the volume piece by piece (its whole
        // clusters copied by the host where the image can take them so,
        // otherwise through the volume's buffer); it must still be the
        // size it was planned with.
        int fd = ::open(it.host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) != it.size) {
            const std::string why = fd < 0 ? std::strerror(errno) : "it changed while put ran";
            if (fd >= 0) ::close(fd);
            throw Failure("put: cannot read " + it.host.string() + ": " + why + " (" + std::to_string(done) + " of " +
                          std::to_string(items.size()) + " files put)");
        }
        int read_errno = 0;
        FatError e = v.write_file(
            it.dos, it.size,
            [&](uint32_t offset, uint8_t* buf, uint32_t n) {
                for (uint32_t got = 0; got < n;) {
                    ssize_t k = ::pread(fd, buf + got, n - got, off_t(offset) + got);
                    if (k < 0 && errno == EINTR) continue;
                    if (k <= 0) {
                        read_errno = k < 0 ? errno : -1;  // shorter than planned
                        return FatError::DeviceError;
                    }
                    got += uint32_t(k);
                }
                return FatError::None;
            },
            it.stamp, pc::fat::ATTR_ARCHIVE, fd);
        ::close(fd);
        if (read_errno)
            throw Failure("put: cannot read " + it.host.string() + ": " +
                          (read_errno < 0 ? std::string("it changed while put ran") : std::strerror(read_errno)) +
                          " (" + std::to_string(done) + " of " + std::to_string(items.size()) + " files put)");
        if (e != FatError::None) {
            std::string why = e == FatError::DirFull    ? "the root directory is full"
                              : e == FatError::DiskFull ? "insufficient disk space"
                                                        : fat_text(e, v);
            throw Failure("put: " + DosPath{t.drive, it.dos}.shown() + ": " + why + " (" + std::to_string(done) +
                          " of " + std::to_string(items.size()) + " files put)");
        }
        ++done;
    }
}

int do_put(std::vector<std::string> pos) {
    if (pos.size() < 2) throw Failure("put: expected [DIR] HOSTFILE... X:\\PATH (see 'qevpc put --help')", 2);
    std::string target_text;
    const fs::path dir = put_machine(pos, target_text);
    Open o = open_machine(dir, pc::MachineLock::Mode::Exclusive, "qevpc put");
    DosPath t = parse_dos_path(*o.m, target_text);
    if (t.wild()) throw Failure("put: the target " + t.shown() + " cannot be a wildcard");
    auto v = open_volume(*o.m, t.drive, true);
    // An empty path is the root directory. A path that does not exist counts as the name of the
    // new file.
    const bool into_dir = t.path.empty() || v->is_directory(t.path);
    if (!into_dir && pos.size() > 1)
        throw Failure("put: " + t.shown() + " is not a directory (several files go into a directory)");
    // The plan is an argument, so it is complete before write_items begins; a Failure thrown in it
    // leaves the volume without a write from this command.
    write_items(*v, plan_put(*v, pos, t, into_dir), t);
    return 0;
}

int do_del(std::vector<std::string> pos) {
    if (pos.empty()) throw Failure("del: missing X:\\FILE (see 'qevpc del --help')", 2);
    fs::path dir = take_machine(pos, 1, "del: expected [DIR] X:\\FILE", true);
    Open o = open_machine(dir, pc::MachineLock::Mode::Exclusive, "qevpc del");
    DosPath p = parse_dos_path(*o.m, pos[0]);
    auto v = open_volume(*o.m, p.drive, true);
    std::vector<pc::fat::DirEntry> files = files_named(*v, p, "del");
    int status = 0;
    for (const auto& f : files) {
        const std::string path = DosPath::join(p.dir(), f.name);
        FatError e = v->remove(path);
        if (e == FatError::AccessDenied) {
            write_stderr("qevpc: del: access denied: " + DosPath{p.drive, path}.shown() + " is read-only\n");
            status = 1;
        } else if (e != FatError::None) {
            throw Failure("del: " + DosPath{p.drive, path}.shown() + ": " + fat_text(e, *v));
        }
    }
    return status;
}

int do_md(std::vector<std::string> pos) {
    if (pos.empty()) throw Failure("md: missing X:\\PATH (see 'qevpc md --help')", 2);
    fs::path dir = take_machine(pos, 1, "md: expected [DIR] X:\\PATH", true);
    Open o = open_machine(dir, pc::MachineLock::Mode::Exclusive, "qevpc md");
    DosPath p = parse_dos_path(*o.m, pos[0]);
    if (p.path.empty()) throw Failure("md: " + p.shown() + " is the root directory");
    auto v = open_volume(*o.m, p.drive, true);
    FatError e = v->mkdir(p.path);
    switch (e) {
    case FatError::None: return 0;
    case FatError::Exists: throw Failure("md: " + p.shown() + " already exists");
    case FatError::BadName: throw Failure("md: '" + p.leaf() + "' is not a DOS 8.3 name");
    case FatError::PathNotFound: throw Failure("md: path not found: " + DosPath{p.drive, p.dir()}.shown());
    case FatError::DirFull: throw Failure("md: " + p.shown() + ": the root directory is full");
    case FatError::DiskFull: throw Failure("md: " + p.shown() + ": insufficient disk space");
    default: throw Failure("md: " + p.shown() + ": " + fat_text(e, *v));
    }
}

}  // namespace

// This list must agree with host_main: a name added here without a branch there would end up in
// do_md.
bool is_host_command(const std::string& cmd) {
    return cmd == "ls" || cmd == "get" || cmd == "put" || cmd == "del" || cmd == "md" || cmd == "info" ||
           cmd == "types";
}

int host_main(const std::string& cmd, const std::vector<std::string>& args) {
    try {
        if (cmd == "info") return host::cmd_info(args);
        if (cmd == "types") return host::cmd_types(args);
        std::vector<std::string> pos;
        bool positional_only = false, force_share = false;
        const bool reads = cmd == "ls" || cmd == "get";
        for (const std::string& a : args) {
            if (!positional_only && (a == "--help" || a == "-h")) {
                write_stdout(help_of(cmd));
                return 0;
            }
            if (!positional_only && a == "--") {
                positional_only = true;
                continue;
            }
            if (!positional_only && a == "--force-share" && reads) {
                force_share = true;
                continue;
            }
            if (!positional_only && a == "--force-share")
                throw Failure(cmd + ": --force-share is for the commands that only read (ls, get, info, cmos)", 2);
            if (!positional_only && a.size() > 1 && a[0] == '-')
                throw Failure(cmd + ": unknown option " + a, 2);
            pos.push_back(a);
        }
        if (cmd == "ls") return do_ls(pos, force_share);
        if (cmd == "get") return do_get(pos, force_share);
        if (cmd == "put") return do_put(pos);
        if (cmd == "del") return do_del(pos);
        return do_md(pos);
    } catch (const Failure& f) {
        write_stderr(std::string("qevpc: ") + f.what() + "\n");
        return f.status;
    } catch (const pc::MachineError& e) {
        write_stderr(std::string("qevpc: ") + e.what() + "\n");
        return 2;
    }
}

}  // namespace qevpc
