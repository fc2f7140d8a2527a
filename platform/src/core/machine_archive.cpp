// A machine directory as a POSIX tar (pc/machine_archive.h).
//
// Layout of an archive member: a 512-byte ustar header (name, mode, size,
// type, checksum, magic "ustar\0" "00", the name's prefix), then the data
// padded to 512 bytes.  A pax extended header (type 'x') before a member
// holds "LEN key=value\n" records for it: path (a name longer than the
// header holds), and for a sparse file GNU.sparse.major=1, minor=0, name
// (the real name) and realsize; such a member's data starts with its region
// map (decimal lines: the count, then offset and size of each region),
// padded to 512, followed by the regions' bytes one after the other.
#include "pc/machine_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <vector>

#include "pc/events.h"
#include "pc/machine.h"

namespace pc {

namespace fs = std::filesystem;

namespace {

constexpr size_t BLOCK = 512;
// Files at least this large are looked at for runs of zeros, in pieces of
// HOLE_GRAIN bytes.
constexpr uint64_t SPARSE_MIN = 64 * 1024;
constexpr uint64_t HOLE_GRAIN = 4096;

MachineError archive_error(const fs::path& tar, const std::string& why) {
    return MachineError(tar.string() + ": " + why);
}

// --- writing ------------------------------------------------------------------

void put_octal(char* field, size_t width, uint64_t v) {
    // width - 1 digits and a NUL, as ustar wants.
    for (size_t i = width - 1; i-- > 0;) {
        field[i] = char('0' + (v & 7));
        v >>= 3;
    }
    field[width - 1] = '\0';
}

struct Header {
    std::string name;  // relative, '/' separated
    char type = '0';
    uint64_t size = 0;
    unsigned mode = 0644;
    int64_t mtime = 0;
};

std::array<char, BLOCK> ustar_block(const Header& h) {
    std::array<char, BLOCK> b{};
    // A name that does not fit goes in a pax path record; the header keeps
    // its last 99 bytes, for readers that know no pax.
    std::string n = h.name.size() <= 100 ? h.name : h.name.substr(h.name.size() - 99);
    std::memcpy(b.data(), n.data(), n.size());
    put_octal(b.data() + 100, 8, h.mode);
    put_octal(b.data() + 108, 8, 0);
    put_octal(b.data() + 116, 8, 0);
    put_octal(b.data() + 124, 12, h.size);
    put_octal(b.data() + 136, 12, uint64_t(std::max<int64_t>(h.mtime, 0)));
    b[156] = h.type;
    std::memcpy(b.data() + 257, "ustar\0" "00", 8);
    std::memset(b.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (char c : b) sum += uint8_t(c);
    put_octal(b.data() + 148, 7, sum);
    b[155] = ' ';
    return b;
}

// One pax record: its length counts itself.
std::string pax_record(const std::string& key, const std::string& value) {
    const size_t body = 1 + key.size() + 1 + value.size() + 1;
    size_t len = body + 1;
    while (std::to_string(len).size() + body != len) ++len;
    return std::to_string(len) + " " + key + "=" + value + "\n";
}

class TarWriter {
public:
    TarWriter(std::ofstream& out, const fs::path& tar) : out_(out), tar_(tar) {}

    void header(const Header& h, const std::string& pax = "") {
        if (!pax.empty()) {
            Header x;
            x.name = "PaxHeaders.0/" + fs::path(h.name).filename().string();
            x.type = 'x';
            x.size = pax.size();
            x.mtime = h.mtime;
            put(ustar_block(x).data(), BLOCK);
            put(pax.data(), pax.size());
            pad(pax.size());
        }
        put(ustar_block(h).data(), BLOCK);
    }
    void put(const void* p, size_t n) {
        out_.write(static_cast<const char*>(p), std::streamsize(n));
        if (!out_) throw archive_error(tar_, "cannot write (" + std::string(std::strerror(errno)) + ")");
    }
    void pad(uint64_t n) {
        static const char zeros[BLOCK] = {};
        if (n % BLOCK) put(zeros, BLOCK - n % BLOCK);
    }
    void end() {
        static const char zeros[2 * BLOCK] = {};
        put(zeros, sizeof zeros);
    }

private:
    std::ofstream& out_;
    const fs::path& tar_;
};

bool all_zero(const uint8_t* p, size_t n) {
    return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

// The regions of a file that hold bytes other than zero, on HOLE_GRAIN
// boundaries.
std::vector<std::pair<uint64_t, uint64_t>> data_regions(int fd, uint64_t size, const fs::path& file) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    std::vector<uint8_t> buf(1 << 20);
    for (uint64_t at = 0; at < size;) {
        const size_t want = size_t(std::min<uint64_t>(buf.size(), size - at));
        ssize_t got = pread(fd, buf.data(), want, off_t(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) throw MachineError(file.string() + ": cannot read (" + std::strerror(errno) + ")");
        for (size_t i = 0; i < size_t(got); i += HOLE_GRAIN) {
            const size_t n = std::min<size_t>(HOLE_GRAIN, size_t(got) - i);
            if (all_zero(buf.data() + i, n)) continue;
            const uint64_t lo = at + i;
            if (!out.empty() && out.back().first + out.back().second == lo) out.back().second += n;
            else out.emplace_back(lo, n);
        }
        at += uint64_t(got);
    }
    return out;
}

void copy_range(int fd, uint64_t offset, uint64_t n, TarWriter& w, const fs::path& file) {
    std::vector<char> buf(1 << 20);
    while (n > 0) {
        const size_t want = size_t(std::min<uint64_t>(buf.size(), n));
        ssize_t got = pread(fd, buf.data(), want, off_t(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) throw MachineError(file.string() + ": cannot read (" + std::strerror(errno) + ")");
        w.put(buf.data(), size_t(got));
        offset += uint64_t(got);
        n -= uint64_t(got);
    }
}

void pack_file(const fs::path& file, const std::string& name, const struct stat& st, TarWriter& w) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) throw MachineError(file.string() + ": cannot read (" + std::strerror(errno) + ")");
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    const uint64_t size = uint64_t(st.st_size);
    Header h;
    h.name = name;
    h.mode = (st.st_mode & S_IWUSR) ? 0644 : 0444;
    h.mtime = int64_t(st.st_mtime);
    std::vector<std::pair<uint64_t, uint64_t>> regions;
    if (size >= SPARSE_MIN) regions = data_regions(fd, size, file);
    uint64_t stored = 0;
    for (auto [o, n] : regions) stored += n;
    if (size < SPARSE_MIN || stored == size) {
        h.size = size;
        w.header(h, name.size() > 100 ? pax_record("path", name) : "");
        copy_range(fd, 0, size, w, file);
        w.pad(size);
        return;
    }
    // The map ends with a region of no bytes at the real size, so a reader
    // that goes by the map alone makes the file whole.
    regions.emplace_back(size, 0);
    std::string map = std::to_string(regions.size()) + "\n";
    for (auto [o, n] : regions) map += std::to_string(o) + "\n" + std::to_string(n) + "\n";
    map.resize((map.size() + BLOCK - 1) / BLOCK * BLOCK, '\0');
    const fs::path np(name);
    std::string dir = np.parent_path().string();
    h.name = (dir.empty() ? "" : dir + "/") + "GNUSparseFile.0/" + np.filename().string();
    h.size = map.size() + stored;
    w.header(h, pax_record("GNU.sparse.major", "1") + pax_record("GNU.sparse.minor", "0") +
                    pax_record("GNU.sparse.name", name) + pax_record("GNU.sparse.realsize", std::to_string(size)));
    w.put(map.data(), map.size());
    for (auto [o, n] : regions) copy_range(fd, o, n, w, file);
    w.pad(h.size);
}

void pack_folder(const fs::path& dir, const std::string& prefix, TarWriter& w) {
    std::vector<fs::path> entries;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    if (ec) throw MachineError(dir.string() + ": cannot list (" + ec.message() + ")");
    std::sort(entries.begin(), entries.end());
    for (const fs::path& p : entries) {
        const std::string base = p.filename().string();
        if (is_machine_scratch_file(base)) continue;
        const std::string name = prefix + base;
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) throw MachineError(p.string() + ": cannot read (" + std::strerror(errno) + ")");
        if (S_ISDIR(st.st_mode)) {
            Header h;
            h.name = name + "/";
            h.type = '5';
            h.mode = 0755;
            h.mtime = int64_t(st.st_mtime);
            w.header(h, h.name.size() > 100 ? pax_record("path", h.name) : "");
            pack_folder(p, name + "/", w);
        } else if (S_ISREG(st.st_mode)) {
            pack_file(p, name, st, w);
        } else {
            throw MachineError(p.string() + (S_ISLNK(st.st_mode) ? ": is a symbolic link" : ": is not a plain file") +
                               "; a packed machine holds only its own files (copy the file into the directory)");
        }
    }
}

// --- reading ------------------------------------------------------------------

std::optional<uint64_t> read_number(const char* field, size_t width) {
    if (uint8_t(field[0]) & 0x80) {  // base-256, big-endian
        uint64_t v = uint8_t(field[0]) & 0x7F;
        for (size_t i = 1; i < width; ++i) {
            if (v >> 56) return std::nullopt;
            v = v << 8 | uint8_t(field[i]);
        }
        return v;
    }
    uint64_t v = 0;
    size_t i = 0;
    while (i < width && field[i] == ' ') ++i;
    bool any = false;
    for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) {
        if (v >> 60) return std::nullopt;
        v = v * 8 + uint64_t(field[i] - '0');
        any = true;
    }
    for (; i < width; ++i)
        if (field[i] != ' ' && field[i] != '\0') return std::nullopt;
    if (!any) return uint64_t(0);
    return v;
}

std::string field_text(const char* p, size_t width) { return std::string(p, strnlen(p, width)); }

struct Member {
    std::string name;
    char type = '0';
    uint64_t size = 0;  // bytes of data in the archive
    unsigned mode = 0644;
    // A sparse file (GNU sparse 1.0)
    bool sparse = false;
    uint64_t real_size = 0;
};

class TarReader {
public:
    TarReader(const fs::path& tar) : tar_(tar), in_(tar, std::ios::binary) {
        if (!in_) throw archive_error(tar, "cannot open (" + std::string(std::strerror(errno)) + ")");
    }

    // The next member, with the pax records before it applied; nullopt at
    // the archive's end.
    std::optional<Member> next() {
        std::map<std::string, std::string> pax;
        std::string long_name;
        for (;;) {
            char b[BLOCK];
            if (!read_block(b)) {
                if (first_) throw not_a_machine("empty, not a tar archive");
                throw archive_error(tar_, "ends inside the archive (truncated)");
            }
            const bool first = first_;
            first_ = false;
            if (all_zero(reinterpret_cast<uint8_t*>(b), BLOCK)) {
                if (first) throw not_a_machine("not a tar archive");
                return std::nullopt;
            }
            check_header(b, first);
            Member m;
            m.type = b[156] == '\0' ? '0' : b[156];
            auto size = read_number(b + 124, 12);
            if (!size) throw archive_error(tar_, "a member's size is not a number (damaged archive)");
            m.size = *size;
            m.mode = unsigned(read_number(b + 100, 8).value_or(0644));
            const std::string prefix = std::memcmp(b + 257, "ustar\0", 6) == 0 ? field_text(b + 345, 155) : "";
            m.name = (prefix.empty() ? "" : prefix + "/") + field_text(b, 100);
            if (m.type == 'x' || m.type == 'g' || m.type == 'L') {
                if (m.size > (1u << 20)) throw archive_error(tar_, "an extended header larger than 1 MB (refused)");
                std::string data = read_data(m.size);
                if (m.type == 'x') parse_pax(data, pax);
                if (m.type == 'L') long_name = data.substr(0, data.find('\0'));
                continue;
            }
            if (!long_name.empty()) m.name = long_name;
            if (auto it = pax.find("path"); it != pax.end()) m.name = it->second;
            if (auto it = pax.find("size"); it != pax.end()) m.size = decimal(it->second);
            if (pax.count("GNU.sparse.major") || pax.count("GNU.sparse.map") || pax.count("GNU.sparse.size")) {
                if (pax["GNU.sparse.major"] != "1" || pax["GNU.sparse.minor"] != "0")
                    throw archive_error(tar_, "a sparse member in a form other than GNU sparse 1.0 (unsupported)");
                m.sparse = true;
                m.name = pax["GNU.sparse.name"];
                m.real_size = decimal(pax["GNU.sparse.realsize"]);
            }
            return m;
        }
    }

    // Reads the member's data into `out` (regular files; sparse ones
    // through their map), `limit` bytes of real size at most.
    void extract(const Member& m, int out, uint64_t limit) {
        uint64_t left = m.size;
        if (!m.sparse) {
            if (m.size > limit) throw too_large(m);
            copy_to(out, 0, m.size);
            skip_padding(m.size);
            return;
        }
        if (m.real_size > limit) throw too_large(m);
        // The map: decimal lines, in whole blocks.
        std::string map;
        std::vector<uint64_t> nums;
        size_t want = 1;
        while (nums.size() < want) {
            if (left < BLOCK) throw archive_error(tar_, m.name + ": a damaged sparse map");
            char b[BLOCK];
            if (!read_block(b)) throw archive_error(tar_, "ends inside the archive (truncated)");
            left -= BLOCK;
            map.append(b, BLOCK);
            size_t pos = 0, nl;
            nums.clear();
            while ((nl = map.find('\n', pos)) != std::string::npos && nums.size() < want) {
                nums.push_back(decimal(map.substr(pos, nl - pos)));
                pos = nl + 1;
                if (nums.size() == 1) {
                    if (nums[0] > 100000) throw archive_error(tar_, m.name + ": a damaged sparse map");
                    want = 1 + 2 * size_t(nums[0]);
                }
            }
            if (map.size() > 4u << 20) throw archive_error(tar_, m.name + ": a damaged sparse map");
        }
        if (ftruncate(out, off_t(m.real_size)) != 0)
            throw MachineError(m.name + ": cannot write (" + std::strerror(errno) + ")");
        uint64_t end = 0;
        for (size_t i = 0; i < size_t(nums[0]); ++i) {
            const uint64_t off = nums[1 + 2 * i], n = nums[2 + 2 * i];
            if (off < end || n > m.real_size || off > m.real_size - n || n > left)
                throw archive_error(tar_, m.name + ": a damaged sparse map");
            copy_to(out, off, n);
            left -= n;
            end = off + n;
        }
        skip(left);
        skip_padding(m.size);
    }

    void skip_member(const Member& m) {
        skip(m.size);
        skip_padding(m.size);
    }

    MachineError not_a_machine(const std::string& why) const {
        return archive_error(tar_, why + ": not a machine (make one with 'qevpc pack')");
    }

private:
    MachineError too_large(const Member& m) const {
        return archive_error(tar_, m.name + " is larger than a machine's file may be (refused)");
    }
    bool read_block(char* b) {
        in_.read(b, BLOCK);
        return in_.gcount() == std::streamsize(BLOCK);
    }
    void check_header(const char* b, bool first) {
        unsigned sum = 0;
        for (size_t i = 0; i < BLOCK; ++i) sum += (i >= 148 && i < 156) ? uint8_t(' ') : uint8_t(b[i]);
        const auto want = read_number(b + 148, 8);
        const bool ustar = std::memcmp(b + 257, "ustar", 5) == 0;
        if (!want || *want != sum || !ustar) {
            if (first) throw not_a_machine("not a tar archive");
            throw archive_error(tar_, "a damaged member header (not a POSIX tar from here on)");
        }
    }
    std::string read_data(uint64_t n) {
        std::string s(size_t(n), '\0');
        in_.read(s.data(), std::streamsize(n));
        if (uint64_t(in_.gcount()) != n) throw archive_error(tar_, "ends inside the archive (truncated)");
        skip_padding(n);
        return s;
    }
    void parse_pax(const std::string& data, std::map<std::string, std::string>& pax) {
        size_t pos = 0;
        while (pos < data.size()) {
            const size_t sp = data.find(' ', pos);
            if (sp == std::string::npos) break;
            const uint64_t len = decimal(data.substr(pos, sp - pos));
            if (len == 0 || len > data.size() - pos) throw archive_error(tar_, "a damaged extended header");
            const std::string rec = data.substr(sp + 1, size_t(len) - (sp + 1 - pos));
            const size_t eq = rec.find('=');
            if (eq == std::string::npos || rec.empty() || rec.back() != '\n')
                throw archive_error(tar_, "a damaged extended header");
            pax[rec.substr(0, eq)] = rec.substr(eq + 1, rec.size() - eq - 2);
            pos += size_t(len);
        }
    }
    uint64_t decimal(const std::string& s) const {
        if (s.empty() || s.size() > 19 || s.find_first_not_of("0123456789") != std::string::npos)
            throw archive_error(tar_, "a damaged extended header or sparse map");
        return std::stoull(s);
    }
    void copy_to(int out, uint64_t offset, uint64_t n) {
        std::vector<char> buf(1 << 20);
        while (n > 0) {
            const size_t want = size_t(std::min<uint64_t>(buf.size(), n));
            in_.read(buf.data(), std::streamsize(want));
            const size_t got = size_t(in_.gcount());
            if (got != want) throw archive_error(tar_, "ends inside the archive (truncated)");
            const uint8_t* p = reinterpret_cast<const uint8_t*>(buf.data());
            // Zeros need no writing: the file reads zeros there, and stays sparse.
            if (!all_zero(p, got)) {
                for (size_t done = 0; done < got;) {
                    ssize_t w = pwrite(out, p + done, got - done, off_t(offset + done));
                    if (w < 0 && errno == EINTR) continue;
                    if (w <= 0) {
                        if (host_full_errno(errno)) throw HostDiskFull("the unpacked machine");
                        throw MachineError(std::string("cannot write the unpacked machine (") + std::strerror(errno) + ")");
                    }
                    done += size_t(w);
                }
            }
            offset += got;
            n -= got;
        }
        // A file that ends in zeros still gets its size.
        struct stat st {};
        if (fstat(out, &st) == 0 && uint64_t(st.st_size) < offset && ftruncate(out, off_t(offset)) != 0)
            throw MachineError(std::string("cannot write the unpacked machine (") + std::strerror(errno) + ")");
    }
    void skip(uint64_t n) {
        in_.seekg(std::streamoff(n), std::ios::cur);
        if (!in_) throw archive_error(tar_, "ends inside the archive (truncated)");
    }
    void skip_padding(uint64_t n) {
        if (n % BLOCK) skip(BLOCK - n % BLOCK);
    }

    fs::path tar_;
    std::ifstream in_;
    bool first_ = true;
};

// The member's name as a path inside the machine, or a refusal.
fs::path member_path(const std::string& raw, const fs::path& tar) {
    std::string name = raw;
    while (name.rfind("./", 0) == 0) name.erase(0, 2);
    while (!name.empty() && name.back() == '/') name.pop_back();
    if (name.empty() || name == ".") return {};
    if (name.front() == '/') throw archive_error(tar, "names the absolute path " + raw + " (refused)");
    fs::path p(name);
    for (const fs::path& part : p) {
        if (part == "..") throw archive_error(tar, "names " + raw + ", a path outside the machine (refused)");
        if (part.empty() || part == ".") throw archive_error(tar, "names the odd path " + raw + " (refused)");
    }
    return p;
}

void extract_member(TarReader& r, const Member& m, const fs::path& stage, const fs::path& tar,
                    const UnpackLimits& limits) {
    const fs::path rel = member_path(m.name, tar);
    switch (m.type) {
    case '0': case '7': case '5': break;
    case '1': case '2':
        throw archive_error(tar, "holds " + m.name + ", a link (refused: a machine's files are plain files)");
    case '3': case '4': case '6':
        throw archive_error(tar, "holds " + m.name + ", a device or pipe (refused)");
    default:
        throw archive_error(tar, "holds " + m.name + " of a kind other than file or folder (refused)");
    }
    if (rel.empty() || is_machine_scratch_file(rel.filename().string())) {
        r.skip_member(m);
        return;
    }
    const fs::path target = stage / rel;
    std::error_code ec;
    fs::create_directories(m.type == '5' ? target : target.parent_path(), ec);
    if (ec) throw MachineError(target.string() + ": cannot create (" + ec.message() + ")");
    if (m.type == '5') {
        r.skip_member(m);
        return;
    }
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EEXIST) throw archive_error(tar, "names " + m.name + " twice (refused)");
        throw MachineError(target.string() + ": cannot create (" + std::strerror(errno) + ")");
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    r.extract(m, fd, limits.max_file_bytes);
    if (!(m.mode & 0200)) fchmod(fd, 0444);
}

}  // namespace

bool is_machine_scratch_file(const std::string& name) {
    auto ends = [&](const std::string& s) { return name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0; };
    if (name == ".lock" || ends(".new") || ends(".tmp")) return true;
    const size_t t = name.rfind(".tmp.");
    return t != std::string::npos && t + 5 < name.size() &&
           name.find_first_not_of("0123456789", t + 5) == std::string::npos;
}

void pack_machine(const fs::path& dir, const fs::path& tar) {
    std::error_code ec;
    if (!fs::is_regular_file(dir / "machine.toml", ec)) throw MachineError("no machine in " + dir.string());
    fs::path tmp = tar;
    tmp += ".partial";
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) throw archive_error(tar, "cannot create (" + std::string(std::strerror(errno)) + ")");
    try {
        TarWriter w(out, tar);
        pack_folder(dir, "", w);
        w.end();
        out.close();
        if (!out) throw archive_error(tar, "cannot write (" + std::string(std::strerror(errno)) + ")");
        fs::rename(tmp, tar, ec);
        if (ec) throw archive_error(tar, "cannot write (" + ec.message() + ")");
    } catch (...) {
        out.close();
        fs::remove(tmp, ec);
        throw;
    }
}

void unpack_machine(const fs::path& tar, const fs::path& dir, const UnpackLimits& limits) {
    std::error_code ec;
    const auto st = fs::symlink_status(dir, ec);
    if (fs::exists(st)) {
        if (!fs::is_directory(st)) throw MachineError(dir.string() + ": exists and is not a folder");
        if (fs::exists(dir / "machine.toml", ec))
            throw MachineError(dir.string() + " already holds a machine (unpack makes a new one: name another folder)");
        if (!fs::is_empty(dir, ec)) throw MachineError(dir.string() + " is not empty (unpack makes a new machine folder)");
    }
    const fs::path parent = fs::absolute(dir).parent_path();
    fs::create_directories(parent, ec);
    const fs::path stage = parent / ("." + dir.filename().string() + ".unpack." + std::to_string(::getpid()));
    fs::remove_all(stage, ec);
    if (!fs::create_directory(stage, ec)) throw MachineError(stage.string() + ": cannot create (" + ec.message() + ")");
    try {
        TarReader r(tar);
        unsigned members = 0;
        while (auto m = r.next()) {
            if (++members > limits.max_members) throw archive_error(tar, "holds too many files for a machine (refused)");
            extract_member(r, *m, stage, tar, limits);
        }
        if (!fs::is_regular_file(stage / "machine.toml", ec)) throw r.not_a_machine("no machine.toml in it");
        try {
            Machine probe(stage, ClockMode::Headless);
        } catch (const MachineError& e) {
            // Named as the files will be named, not by the folder they wait in.
            std::string why = e.what();
            const std::string staged = stage.string();
            for (size_t at; (at = why.find(staged)) != std::string::npos;) why.replace(at, staged.size(), dir.string());
            throw archive_error(tar, "not a machine that loads: " + why);
        }
        if (fs::exists(fs::symlink_status(dir, ec))) fs::remove(dir, ec);
        fs::rename(stage, dir, ec);
        if (ec) throw MachineError(dir.string() + ": cannot create (" + ec.message() + ")");
    } catch (...) {
        fs::remove_all(stage, ec);
        throw;
    }
}

}  // namespace pc
