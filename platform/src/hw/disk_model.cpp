// Image files, the format state file, rotation timing and the drives.
#include "hw/disk_model.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "hw/host_blocks.h"
#include "pc/events.h"
#include "pc/host_files.h"

namespace pc {

namespace fs = std::filesystem;

// --- ImageFile --------------------------------------------------------------

ImageFile::~ImageFile() { close(); }

void ImageFile::open(const fs::path& p, bool read_only) {
    close();
    // Without blocking: a FIFO or a device in an image's place is refused,
    // never waited on.
    int fd = ::open(p.c_str(), (read_only ? O_RDONLY : O_RDWR) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        throw MachineError(p.string() + ": cannot open: " + std::strerror(errno));
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw MachineError(p.string() + ": " + not_regular_reason(st.st_mode) + " (refused)");
    }
    fd_ = fd;
    path_ = p;
    opened_size_ = uint64_t(st.st_size);
    reserved_.clear();
}

void ImageFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    reserved_.clear();
}

uint64_t ImageFile::size() const {
    struct stat st {};
    if (fd_ < 0 || fstat(fd_, &st) != 0) return 0;
    return uint64_t(st.st_size);
}

bool ImageFile::read(uint64_t offset, void* buf, size_t n) const {
    auto* p = static_cast<uint8_t*>(buf);
    while (n > 0) {
        ssize_t r = pread(fd_, p, n, off_t(offset));
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (r == 0) {  // past the end: zeros
            std::memset(p, 0, n);
            return true;
        }
        p += r;
        n -= size_t(r);
        offset += uint64_t(r);
    }
    return true;
}

bool ImageFile::write(uint64_t offset, const void* buf, size_t n) {
    auto* p = static_cast<const uint8_t*>(buf);
    while (n > 0) {
        ssize_t r = pwrite(fd_, p, n, off_t(offset));
        if (r < 0) {
            if (errno == EINTR) continue;
            last_errno_ = errno;
            return false;
        }
        p += r;
        n -= size_t(r);
        offset += uint64_t(r);
    }
    return true;
}

bool ImageFile::copy_in(uint64_t offset, int from, uint64_t from_offset, uint64_t n) {
    return n == 0 || (fd_ >= 0 && host_blocks::copy_range(fd_, offset, from, from_offset, n));
}

bool ImageFile::reserve(uint64_t offset, uint64_t n) {
    if (n == 0) return true;
    const uint64_t C = RESERVE_CHUNK;
    const uint64_t first = offset / C, last = (offset + n - 1) / C;
    if (reserved_.size() <= last) reserved_.resize(size_t(last + 1), false);
    // The chunk range, not past the file's end (nor short of the request).
    const uint64_t limit = std::max(opened_size_, offset + n);
    for (uint64_t c = first; c <= last;) {
        if (reserved_[size_t(c)]) {
            ++c;
            continue;
        }
        uint64_t d = c;
        while (d < last && !reserved_[size_t(d + 1)]) ++d;
        const uint64_t lo = c * C, hi = std::min((d + 1) * C, limit);
        if (!reserve_range(lo, hi - lo)) return false;
        for (uint64_t k = c; k <= d; ++k) reserved_[size_t(k)] = true;
        c = d + 1;
    }
    return true;
}

bool ImageFile::reserve_range(uint64_t offset, uint64_t n) {
    switch (host_blocks::reserve(fd_, offset, n)) {
    case host_blocks::Reserve::Done: return true;
    case host_blocks::Reserve::Full: throw HostDiskFull(path_.string());
    case host_blocks::Reserve::Unsupported: return true;  // the writes themselves tell
    case host_blocks::Reserve::Failed: break;
    }
    return false;
}

void ImageFile::throw_if_full() const {
    if (host_full_errno(last_errno_)) throw HostDiskFull(path_.string());
}

bool ImageFile::zero(uint64_t offset, uint64_t n) {
    if (n == 0) return true;
    for (uint64_t c = offset / RESERVE_CHUNK; c <= (offset + n - 1) / RESERVE_CHUNK && c < reserved_.size(); ++c)
        reserved_[size_t(c)] = false;
    if (host_blocks::punch_hole(fd_, offset, n)) return true;
    static const uint8_t zeros[65536] = {};
    while (n > 0) {
        size_t chunk = size_t(std::min<uint64_t>(n, sizeof zeros));
        if (!write(offset, zeros, chunk)) return false;
        offset += chunk;
        n -= chunk;
    }
    return true;
}

std::vector<std::pair<uint64_t, uint64_t>> ImageFile::data_ranges() const {
    return host_blocks::data_ranges(fd_, size());
}

namespace {
bool write_protected_mode(mode_t mode) { return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }
}  // namespace

bool file_is_write_protected(const fs::path& p) {
    struct stat st {};
    if (stat(p.c_str(), &st) != 0) return false;
    return write_protected_mode(st.st_mode);
}

// --- RotationModel ----------------------------------------------------------

namespace {
// A double's bits and back (memcpy: what std::bit_cast does, and every
// standard library this builds with has it).
uint64_t double_bits(double x) {
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}
double bits_double(uint64_t b) {
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// x = m * 2^e with a 53-bit m, for a positive normal double.
bool split_double(double x, uint64_t& m, int& e) {
    const uint64_t b = double_bits(x);
    const int biased = int((b >> 52) & 0x7FF);
    if ((b >> 63) != 0 || biased == 0 || biased == 0x7FF) return false;
    m = (b & ((uint64_t(1) << 52) - 1)) | (uint64_t(1) << 52);
    e = biased - 1075;
    return true;
}
}  // namespace

double RotationModel::phase_of(double now_us, double rev, double per_rev) {
    // now = n * 2^en and rev = r * 2^er with 53-bit n and r; for now >= rev
    // en >= er, so on the grid 2^er the remainder is the integer remainder
    // of n * 2^(en - er) by r: exact, as fmod's is, and below 2^53, so the
    // double it makes is exact too.
    if (now_us >= 0 && now_us < rev) return now_us;
    // The quotient k as a whole double (below 2^52): now - k * rev is then
    // the exact remainder, which a double holds, so the fused multiply-add
    // that rounds it once gives it exactly; a k one off (the product with
    // 1 / rev is within far less than one of the quotient) shows in the
    // sign or the size of the result.
    if (now_us > 0 && rev > 0 && now_us < rev * 0x1p52) {
        // (the product is positive and below 2^53: truncation is the floor)
        double k = double(int64_t(now_us * per_rev));
        double r = std::fma(-k, rev, now_us);
        if (r < 0)
            r = std::fma(-(k - 1), rev, now_us);
        else if (r >= rev)
            r = std::fma(-(k + 1), rev, now_us);
        if (r >= 0 && r < rev) return r;
    }
    uint64_t n = 0, r = 0;
    int en = 0, er = 0;
    if (!split_double(now_us, n, en) || !split_double(rev, r, er) || en - er > 74 || er < -1022 || er > 1023)
        return std::fmod(now_us, rev);  // never for clock times
    using u128 = unsigned __int128;
    const uint64_t rem = uint64_t((u128(n) << (en - er)) % r);
    return double(rem) * bits_double(uint64_t(er + 1023) << 52);
}

double RotationModel::wait_for(double now_us, int pos) const {
    const double rev = revolution_us();
    double phase = phase_of(now_us, rev);
    if (phase < 0) phase += rev;
    double w = pos * slot_us() - phase;
    // That position has gone by: the next revolution.  Times are microseconds
    // since 1970 in a double (a quarter microsecond apart at this size), and
    // the rounding of a track's sector times adds up, so a sector whose start
    // is up to 10 us (1% of a sector) behind counts as on time.
    if (w < -10.0) w += rev;
    return w < 0 ? 0 : w;
}

// --- FixedDisk --------------------------------------------------------------

void natural_order(uint8_t* ids, int n, int head, bool skew) {
    for (int p = 0; p < n; ++p) {
        int v = p + 1 - (skew ? 2 * head : 0);
        while (v <= 0) v += n;
        ids[p] = uint8_t(v);
    }
}

FixedDisk::FixedDisk(FixedDiskConfig cfg)
    : cfg_(std::move(cfg)),
      image_geom_(cfg_.high_capacity ? cfg_.table.geometry : cfg_.physical),
      state_(cfg_.physical.cylinders, cfg_.physical.heads, cfg_.physical.sectors) {
    rot_.rpm = cfg_.rpm;
    rot_.overhead_us = cfg_.overhead_us;
    rot_.slots = cfg_.physical.sectors;
    rev_us_ = rot_.revolution_us();
    slot_us_ = rot_.slot_us();
    per_rev_ = 1.0 / rev_us_;
    const std::string name = cfg_.image.string();
    // One stat says whether the image is there and writable; the open's
    // own fstat gives its size.
    struct stat img {};
    if (::stat(cfg_.image.c_str(), &img) != 0) {
        throw MachineError(name + ": fixed disk " + std::to_string(cfg_.unit) +
                           " image is missing");
    }
    if (write_protected_mode(img.st_mode)) {
        throw MachineError(name + ": the image is read-only; make it writable (chmod u+w) to "
                                  "use this machine");
    }
    image_.open(cfg_.image, false);
    const uint64_t need = image_geom_.bytes();
    if (image_.opened_size() < need) {
        throw MachineError(name + ": image is " + std::to_string(image_.opened_size()) +
                           " bytes, but its geometry " + std::to_string(image_geom_.cylinders) +
                           " x " + std::to_string(image_geom_.heads) + " x " +
                           std::to_string(image_geom_.sectors) + " needs " + std::to_string(need));
    }
    // The state file's lstat answers for a plain file; a link is asked
    // where it leads.
    struct stat st {};
    if (::lstat(cfg_.state.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode) ? file_is_write_protected(cfg_.state) : write_protected_mode(st.st_mode)) {
            throw MachineError(cfg_.state.string() + ": the track format state is read-only; make it "
                                                     "writable (chmod u+w) to use this machine");
        }
        state_.load(cfg_.state);
        state_file_ = true;
    } else {
        // An image without a state file (brought from elsewhere): every
        // track counts as formatted in natural order.
        const int n = mapped_per_track();
        std::vector<std::vector<uint8_t>> ids(size_t(cfg_.physical.heads), std::vector<uint8_t>(size_t(n)));
        for (int h = 0; h < cfg_.physical.heads; ++h) natural_order(ids[size_t(h)].data(), n, h, cfg_.high_capacity);
        state_.set_every_cylinder(n, ids);
    }
}

FixedDisk::~FixedDisk() {
    // The launcher flushes at the end of a run and reports what fails; this
    // is for the rest (a machine only inspected or a test's).
    try {
        flush();
    } catch (const MachineError&) {
    }
    flush_zero();
}

void FixedDisk::map_data() {
    if (!may_hold_data_.empty()) return;
    const uint64_t per_track = uint64_t(mapped_per_track()) * SECTOR_SIZE;
    may_hold_data_.assign(size_t(cfg_.physical.cylinders) * size_t(cfg_.physical.heads), false);
    for (auto [first, last] : image_.data_ranges()) {
        for (uint64_t t = first / per_track; t < may_hold_data_.size() && t * per_track < last; ++t) {
            may_hold_data_[size_t(t)] = true;
        }
    }
}

void FixedDisk::note_data(size_t track, size_t count) {
    // Before the map is made the image itself is the record: what is
    // written now is data in it when the map is made.
    for (size_t t = track; !may_hold_data_.empty() && t < track + count && t < may_hold_data_.size(); ++t)
        may_hold_data_[t] = true;
}

void FixedDisk::flush() {
    if (state_.changed() == 0) return;
    // A track's new format is saved only once its sectors read zeros, so
    // after a kill no track shows a new format over its old data.
    if (!flush_zero()) throw MachineError(cfg_.image.string() + ": cannot clear formatted tracks");
    state_.save(cfg_.state);
    state_file_ = true;
}

bool FixedDisk::flush_zero() {
    if (zero_hi_ <= zero_lo_) return true;
    const bool ok = image_.zero(zero_lo_, zero_hi_ - zero_lo_);
    zero_lo_ = zero_hi_ = 0;
    return ok;
}

bool FixedDisk::clear_range(uint64_t lo, uint64_t hi) {
    const bool joins = zero_hi_ > zero_lo_ && lo <= zero_hi_ && hi >= zero_lo_;
    if (joins && std::max(hi, zero_hi_) - std::min(lo, zero_lo_) <= MAX_ZERO_RUN) {
        zero_lo_ = std::min(lo, zero_lo_);
        zero_hi_ = std::max(hi, zero_hi_);
        return true;
    }
    const bool ok = flush_zero();
    zero_lo_ = lo;
    zero_hi_ = hi;
    return ok;
}

bool FixedDisk::is_defect(int c, int h) const {
    for (auto& d : cfg_.defects) {
        if (d.first == c && d.second == h) return true;
    }
    return false;
}

int FixedDisk::mapped_per_track() const {
    return cfg_.high_capacity ? cfg_.physical.sectors - cfg_.spare : cfg_.physical.sectors;
}

std::pair<DriveResult, int> FixedDisk::locate(int c, int h, int id) const {
    double t = 0;
    return locate_passing(t, c, h, id, false);
}

int64_t FixedDisk::storage_of(int c, int h, int id) const {
    const int per = mapped_per_track();
    if (id < 1 || id > per) return -1;
    const int64_t lba = (int64_t(c) * cfg_.physical.heads + h) * per + id - 1;
    if (lba >= int64_t(image_geom_.sector_count())) return -1;
    return lba;
}

DriveResult FixedDisk::read_sector(int c, int h, int id, uint8_t* buf) {
    const DriveResult st = locate(c, h, id).first;
    if (st != DriveResult::Ok) return st;
    const int64_t lba = storage_of(c, h, id);
    if (lba < 0) {
        std::memset(buf, 0, SECTOR_SIZE);
        return DriveResult::Ok;
    }
    if (!flush_zero()) return DriveResult::HostError;
    return image_.read(uint64_t(lba) * SECTOR_SIZE, buf, SECTOR_SIZE) ? DriveResult::Ok : DriveResult::HostError;
}

DriveResult FixedDisk::write_sector(int c, int h, int id, const uint8_t* buf) {
    const DriveResult st = locate(c, h, id).first;
    if (st != DriveResult::Ok && st != DriveResult::DataError) return st;  // a defect only shows when read back
    const int64_t lba = storage_of(c, h, id);
    if (lba < 0) return DriveResult::Ok;
    note_data(size_t(c) * size_t(cfg_.physical.heads) + size_t(h), 1);
    if (!flush_zero()) return DriveResult::HostError;
    if (image_.write(uint64_t(lba) * SECTOR_SIZE, buf, SECTOR_SIZE)) return DriveResult::Ok;
    image_.throw_if_full();
    return DriveResult::HostError;
}

DriveResult FixedDisk::reserve(uint64_t lba, uint64_t count) {
    if (lba > image_geom_.sector_count() || count > image_geom_.sector_count() - lba) return DriveResult::IdNotFound;
    // Clearing still owed by track formats would free the blocks again.
    if (!flush_zero()) return DriveResult::HostError;
    return image_.reserve(lba * SECTOR_SIZE, count * SECTOR_SIZE) ? DriveResult::Ok : DriveResult::HostError;
}

DriveResult FixedDisk::read_image(uint64_t lba, uint32_t n, uint8_t* buf) {
    if (n == 0) return DriveResult::Ok;
    if (lba + n > image_geom_.sector_count()) return DriveResult::IdNotFound;
    if (!flush_zero()) return DriveResult::HostError;
    return image_.read(lba * SECTOR_SIZE, buf, size_t(n) * SECTOR_SIZE) ? DriveResult::Ok : DriveResult::HostError;
}

DriveResult FixedDisk::write_image(uint64_t lba, uint32_t n, const uint8_t* buf) {
    if (n == 0) return DriveResult::Ok;
    if (lba + n > image_geom_.sector_count()) return DriveResult::IdNotFound;
    const uint64_t per = uint64_t(mapped_per_track());
    note_data(size_t(lba / per), size_t((lba + n - 1) / per - lba / per + 1));
    if (!flush_zero()) return DriveResult::HostError;
    return image_.write(lba * SECTOR_SIZE, buf, size_t(n) * SECTOR_SIZE) ? DriveResult::Ok : DriveResult::HostError;
}

bool FixedDisk::copy_into_image(uint64_t lba, uint32_t n, int from, uint64_t from_offset) {
    if (n == 0) return true;
    if (lba + n > image_geom_.sector_count()) return false;
    const uint64_t per = uint64_t(mapped_per_track());
    note_data(size_t(lba / per), size_t((lba + n - 1) / per - lba / per + 1));
    if (!flush_zero()) return false;
    return image_.copy_in(lba * SECTOR_SIZE, from, from_offset, uint64_t(n) * SECTOR_SIZE);
}

DriveResult FixedDisk::format_track(int c, int h, int n, const uint8_t* table) {
    if (c < 0 || c >= cfg_.physical.cylinders) return DriveResult::SeekError;
    if (h < 0 || h >= cfg_.physical.heads) return DriveResult::IdNotFound;
    n = std::clamp(n, 0, cfg_.physical.sectors);
    uint8_t ids[256] = {};
    bool bad[256] = {};
    for (int p = 0; p < n; ++p) {
        bad[p] = (table[2 * p] & 0x80) != 0;
        ids[p] = table[2 * p + 1];
    }
    state_.set_track(c, h, n, ids, bad);
    // Everything stored on this track now reads zeros.
    const int per = mapped_per_track();
    const int64_t first = storage_of(c, h, 1);
    const size_t track = size_t(c) * size_t(cfg_.physical.heads) + size_t(h);
    map_data();
    if (first >= 0 && may_hold_data_[track]) {
        may_hold_data_[track] = false;
        int64_t last = first;
        for (int id = 2; id <= per && storage_of(c, h, id) == last + 1; ++id) last++;
        if (!clear_range(uint64_t(first) * SECTOR_SIZE, uint64_t(last + 1) * SECTOR_SIZE)) {
            return DriveResult::HostError;
        }
    }
    // The first format of an image that came without a state file creates
    // it; then every SAVE_EVERY tracks.
    if (!state_file_ || state_.changed() >= SAVE_EVERY) {
        try {
            flush();
        } catch (const HostDiskFull&) {
            throw;
        } catch (const MachineError&) {
            return DriveResult::HostError;
        }
    }
    return DriveResult::Ok;
}

double FixedDisk::pass_sector(double t, int c, int h, int id) const {
    locate_passing(t, c, h, id, true);
    return t;
}

const FixedDisk::LastTrack& FixedDisk::track_at(int c, int h) const {
    if (last_.c == c && last_.h == h && last_.generation == state_.generation()) return last_;
    if (last_.generation != state_.generation()) last_.positions_of = nullptr;
    last_.c = c;
    last_.h = h;
    last_.generation = state_.generation();
    last_.record = state_.record(c, h);
    last_.defect = is_defect(c, h);
    // Tracks formatted alike share their record: the table stands.
    if (last_.positions_of != last_.record.r) {
        last_.position.fill(-1);
        for (int pos = last_.record.r[0] - 1; pos >= 0; --pos)
            last_.position[last_.record.r[1 + pos]] = int16_t(pos);
        int run = 0;
        for (int id = 255; id >= 0; --id) {
            const int pos = last_.position[size_t(id)];
            run = pos >= 0 && !last_.record.bad_at(pos) ? std::min(run + 1, 255) : 0;
            last_.readable_from[size_t(id)] = uint8_t(run);
        }
        last_.positions_of = last_.record.r;
    }
    return last_;
}

FixedDisk::TrackView FixedDisk::view(int c, int h) const {
    TrackView v;
    if (c < 0 || c >= cfg_.physical.cylinders) {
        v.unusable = DriveResult::SeekError;
        return v;
    }
    if (h < 0 || h >= cfg_.physical.heads) {
        v.unusable = DriveResult::IdNotFound;
        return v;
    }
    const LastTrack& k = track_at(c, h);
    if (!k.record.formatted()) {
        v.unusable = DriveResult::NoAddressMark;
        return v;
    }
    v.position = k.position.data();
    v.readable_from = k.readable_from.data();
    v.record = k.record;
    v.defect = k.defect;
    return v;
}

std::pair<DriveResult, int> FixedDisk::locate_passing(double& t, int c, int h, int id, bool pass) const {
    const auto found = view(c, h).locate(id);
    if (pass) t = found.second < 0 ? t + rot_.revolution_us() : t + rot_.wait_for(t, found.second) + rot_.slot_us() + rot_.overhead_us;
    return found;
}

double FixedDisk::pass_format(double t) const {
    return t + rot_.wait_for(t, 0) + rot_.revolution_us();
}

void FixedDisk::physical_of_linear(uint64_t lba, int& c, int& h, int& id) const {
    const uint64_t per = uint64_t(mapped_per_track());
    const uint64_t track = lba / per;
    id = int(lba % per) + 1;
    c = int(track / uint64_t(cfg_.physical.heads));
    h = int(track % uint64_t(cfg_.physical.heads));
}

// --- DisketteDrive ----------------------------------------------------------

void DisketteDrive::insert(const fs::path& p) {
    const std::string name = p.string();
    const char letter = char('A' + drive_);
    if (type_ == FD_NONE) throw MachineError(std::string("there is no drive ") + letter + ":");
    // One stat for what the image is, its size and its write protection.
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) throw MachineError(name + ": no such diskette image");
    const uint64_t size = uint64_t(st.st_size);
    auto g = diskette_geometry_for_size(size);
    if (!g) {
        throw MachineError(name + ": " + std::to_string(size) +
                           " bytes is no diskette size (160 KB, 180 KB, 320 KB, 360 KB, 720 KB, "
                           "1.2 MB or 1.44 MB)");
    }
    if (diskette_fit(type_, *g) == 2) {
        throw MachineError(name + ": this diskette does not fit drive " + std::string(1, letter) +
                           ": (a " + diskette_type_name(type_) + " drive)");
    }
    const bool wp = write_protected_mode(st.st_mode);
    ImageFile f;
    f.open(p, wp);
    image_.swap(f);  // the previous diskette's file closes with f
    geom_ = *g;
    wp_ = wp;
    path_ = p;
    ++changes_;
    change_line_ = true;
}

void DisketteDrive::eject() {
    if (!image_.is_open()) return;
    image_.close();
    geom_ = {};
    wp_ = false;
    path_.reset();
    ++changes_;
    change_line_ = true;
}

DriveResult DisketteDrive::medium_status() const {
    if (!image_.is_open()) return DriveResult::NoMedium;
    return diskette_fit(type_, geom_) == 0 ? DriveResult::Ok : DriveResult::NoAddressMark;
}

DriveResult DisketteDrive::check(int c, int h, int s) const {
    if (DriveResult st = medium_status(); st != DriveResult::Ok) return st;
    if (c < 0 || c >= geom_.cylinders || h < 0 || h >= geom_.heads || s < 1 || s > geom_.sectors) {
        return DriveResult::IdNotFound;
    }
    return DriveResult::Ok;
}

DriveResult DisketteDrive::read(int c, int h, int s, uint8_t* buf) {
    if (DriveResult st = check(c, h, s); st != DriveResult::Ok) return st;
    const uint64_t lba = (uint64_t(c) * geom_.heads + h) * geom_.sectors + s - 1;
    return image_.read(lba * SECTOR_SIZE, buf, SECTOR_SIZE) ? DriveResult::Ok : DriveResult::HostError;
}

DriveResult DisketteDrive::write(int c, int h, int s, const uint8_t* buf) {
    if (DriveResult st = check(c, h, s); st != DriveResult::Ok) return st;
    if (wp_) return DriveResult::WriteProtected;
    const uint64_t lba = (uint64_t(c) * geom_.heads + h) * geom_.sectors + s - 1;
    if (image_.write(lba * SECTOR_SIZE, buf, SECTOR_SIZE)) return DriveResult::Ok;
    image_.throw_if_full();
    return DriveResult::HostError;
}

DriveResult DisketteDrive::read_lba(uint32_t lba, uint32_t n, uint8_t* buf) {
    if (DriveResult st = medium_status(); st != DriveResult::Ok) return st;
    if (uint64_t(lba) + n > geom_.sector_count()) return DriveResult::IdNotFound;
    return image_.read(uint64_t(lba) * SECTOR_SIZE, buf, size_t(n) * SECTOR_SIZE) ? DriveResult::Ok
                                                                                  : DriveResult::HostError;
}

DriveResult DisketteDrive::write_lba(uint32_t lba, uint32_t n, const uint8_t* buf) {
    if (DriveResult st = medium_status(); st != DriveResult::Ok) return st;
    if (uint64_t(lba) + n > geom_.sector_count()) return DriveResult::IdNotFound;
    if (wp_) return DriveResult::WriteProtected;
    if (image_.write(uint64_t(lba) * SECTOR_SIZE, buf, size_t(n) * SECTOR_SIZE)) return DriveResult::Ok;
    image_.throw_if_full();
    return DriveResult::HostError;
}

DriveResult DisketteDrive::reserve_lba(uint32_t lba, uint32_t n) {
    if (DriveResult st = medium_status(); st != DriveResult::Ok) return st;
    if (uint64_t(lba) + n > geom_.sector_count()) return DriveResult::IdNotFound;
    if (wp_) return DriveResult::WriteProtected;
    return image_.reserve(uint64_t(lba) * SECTOR_SIZE, uint64_t(n) * SECTOR_SIZE) ? DriveResult::Ok : DriveResult::HostError;
}

DriveResult DisketteDrive::format_track(int c, int h) {
    if (DriveResult st = check(c, h, 1); st != DriveResult::Ok) return st;
    if (wp_) return DriveResult::WriteProtected;
    const uint64_t lba = (uint64_t(c) * geom_.heads + h) * geom_.sectors;
    std::vector<uint8_t> zeros(size_t(geom_.sectors) * SECTOR_SIZE, 0);
    if (image_.write(lba * SECTOR_SIZE, zeros.data(), zeros.size())) return DriveResult::Ok;
    image_.throw_if_full();
    return DriveResult::HostError;
}

namespace {

constexpr double MOTOR_START_US = 500000;  // the BIOS's wait for the motor to come up to speed
constexpr double MOTOR_RUN_US = 2000000;   // the motor runs on this long after an access
constexpr double STEP_US = 6000;           // head step, a cylinder
constexpr double SETTLE_US = 15000;        // head settle after the steps

}  // namespace

double DisketteDrive::revolution_us() const { return 60e6 / (type_ == FD_1200K ? 360 : 300); }

double DisketteDrive::start_motor_and_seek(double t, int c) {
    if (t >= motor_stops_) t += MOTOR_START_US;
    if (c != head_cylinder_) {
        t += SETTLE_US + STEP_US * std::abs(c - head_cylinder_);
        head_cylinder_ = c;
    }
    return t;
}

double DisketteDrive::pass(double t, uint32_t lba, uint32_t n) {
    if (!image_.is_open() || n == 0 || geom_.sectors <= 0 || geom_.heads <= 0) return t;
    const double rev = revolution_us();
    const double slot = rev / geom_.sectors;
    const uint32_t spt = uint32_t(geom_.sectors);
    while (n > 0) {
        const uint32_t track = lba / spt, s = lba % spt;
        t = start_motor_and_seek(t, int(track / uint32_t(geom_.heads)));
        double wait = s * slot - RotationModel::phase_of(t, rev);
        if (wait < 0) wait += rev;
        const uint32_t run = std::min(n, spt - s);
        t += wait + run * slot;
        lba += run;
        n -= run;
        motor_stops_ = t + MOTOR_RUN_US;
    }
    return t;
}

double DisketteDrive::pass_format(double t, int c) {
    if (!image_.is_open()) return t;
    const double rev = revolution_us();
    t = start_motor_and_seek(t, c);
    t += rev - RotationModel::phase_of(t, rev) + rev;
    motor_stops_ = t + MOTOR_RUN_US;
    return t;
}

DiskGeometry DisketteDrive::drive_geometry() const {
    switch (type_) {
        case FD_360K: return {40, 2, 9};
        case FD_1200K: return {80, 2, 15};
        case FD_720K: return {80, 2, 9};
        case FD_1440K: return {80, 2, 18};
        default: return {};
    }
}

}  // namespace pc
