// The drives behind the disk system: fixed disk drives with their image,
// low-level format state and rotation timing, and diskette drives.  No
// BIOS or port logic here (bios/int13.cpp, hw/controller.cpp).
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hw/format_state.h"
#include "pc/block.h"
#include "pc/disk_types.h"

namespace pc {

// What a drive finds when it is asked for a sector or a track: the drive's
// own result, which the BIOS reports as its status (bios/int13.cpp) and the
// controller in its error register (hw/controller.cpp).
enum class DriveResult : uint8_t {
    Ok,
    NoMedium,        // no diskette in the drive
    NoAddressMark,   // an unformatted track, or a diskette of the wrong density
    WriteProtected,  // the diskette's write-protect tab
    IdNotFound,      // no sector of that number on the track, a head the drive lacks
    SeekError,       // a cylinder beyond the drive
    BadSector,       // the format flagged the sector bad
    DataError,       // a track of the defect list: the data does not read back
    HostError,       // the image file could not be read or written
};

// An open raw image file.
class ImageFile {
public:
    ImageFile() = default;
    ~ImageFile();
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    // Opens for reading and writing, or for reading only when `read_only`.
    // Throws MachineError (naming the file) when it cannot be opened.
    void open(const std::filesystem::path& p, bool read_only);
    void close();
    bool is_open() const { return fd_ >= 0; }
    uint64_t size() const;
    // The size the open found (no call of the host).
    uint64_t opened_size() const { return opened_size_; }
    // Whole-sector transfers; false on an I/O error.  Reads past the end of
    // the file give zeros.
    bool read(uint64_t offset, void* buf, size_t n) const;
    bool write(uint64_t offset, const void* buf, size_t n);
    // The n bytes of host file `from` at `from_offset` written at `offset`,
    // copied by the host (host_blocks::copy_range); false when it could
    // not copy them all: write() the bytes instead, which finds any error.
    bool copy_in(uint64_t offset, int from, uint64_t from_offset, uint64_t n);
    // Allocates the file's blocks for [offset, offset + n) (a sparse image
    // stays sparse elsewhere); throws HostDiskFull when the host file system
    // has no room.  True also where the file system cannot reserve (the
    // write then tells).
    bool reserve(uint64_t offset, uint64_t n);
    // After a failed write: throws HostDiskFull when the host was full.
    void throw_if_full() const;
    // Makes the range read as zeros, freeing its blocks where the file
    // system can.
    bool zero(uint64_t offset, uint64_t n);
    // The byte ranges [first, last) that may hold data (everything when the
    // file system cannot tell holes from data).
    std::vector<std::pair<uint64_t, uint64_t>> data_ranges() const;
    const std::filesystem::path& path() const { return path_; }
    void swap(ImageFile& o) noexcept {
        std::swap(fd_, o.fd_);
        std::swap(path_, o.path_);
        std::swap(opened_size_, o.opened_size_);
        reserved_.swap(o.reserved_);
    }

private:
    bool reserve_range(uint64_t offset, uint64_t n);
    int fd_ = -1;
    int last_errno_ = 0;
    std::filesystem::path path_;
    // Reservations are made in aligned chunks, each asked of the host once
    // while the file is open (a zero() over part of a chunk forgets it): a
    // run of small files written one after another costs one allocation
    // call per chunk, not one per file.
    static constexpr uint64_t RESERVE_CHUNK = 64 * 1024;
    uint64_t opened_size_ = 0;
    std::vector<bool> reserved_;
};

// True when the file exists and has no write permission bit at all (the way
// an operator marks an image read-only; root ignores access(2)).
bool file_is_write_protected(const std::filesystem::path& p);

// Rotation timing of one drive.  Each physical track has `slots` equal
// sector positions passing the head once per revolution; position 0 passes
// at the index.  The rotation angle follows the machine clock.
struct RotationModel {
    double rpm = 3600;
    double overhead_us = 600;  // controller time per sector after it passed the head
    int slots = 17;

    double revolution_us() const { return 60e6 / rpm; }
    double slot_us() const { return revolution_us() / slots; }
    // Time from `now` until the start of position `pos` passes the head.
    double wait_for(double now_us, int pos) const;
    // How far into its revolution the disk is at `now_us`: the remainder of
    // now_us / rev, exactly as std::fmod gives it, computed with integers.
    static double phase_of(double now_us, double rev) { return phase_of(now_us, rev, 1.0 / rev); }
    // The same with `per_rev` = 1.0 / rev worked out by the caller once.
    static double phase_of(double now_us, double rev, double per_rev);
};

// How a fixed disk is configured (machine.toml [disk.hdN]).
struct FixedDiskConfig {
    int unit = 0;
    int type = 0;
    DiskTypeInfo table;             // the drive's own parameter table values
    bool explicit_geometry = false; // geometry given in machine.toml
    bool high_capacity = false;
    DiskGeometry physical;          // controller geometry (= table unless high capacity)
    int spare = 1;                  // high capacity: positions per track not mapped
    double rpm = 3600;
    double overhead_us = 600;
    std::vector<std::pair<int, int>> defects;  // (cylinder, head)
    std::filesystem::path image;    // absolute
    std::filesystem::path state;    // absolute
};

// The sector order a format at 1:1 leaves on a track of `n` sectors (with
// `skew`, the head skew of a high-capacity unit's physical format: the
// numbering on head h turned back by 2 x h sectors).
void natural_order(uint8_t* ids, int n, int head, bool skew);

// Creates a sparse image of the configured size and its format state:
// every track formatted at 1:1, or every track unformatted when `blank`.
// Throws MachineError; an existing image is never overwritten.
void create_fixed_disk_image(const FixedDiskConfig& c, bool blank);

// One fixed disk drive.
class FixedDisk {
public:
    // Opens the image and its format state; throws MachineError.
    explicit FixedDisk(FixedDiskConfig cfg);
    ~FixedDisk();
    FixedDisk(const FixedDisk&) = delete;
    FixedDisk& operator=(const FixedDisk&) = delete;

    const FixedDiskConfig& config() const { return cfg_; }
    const DiskGeometry& physical() const { return cfg_.physical; }
    // Geometry of the image file (BIOS geometry for a high-capacity unit).
    const DiskGeometry& image_geometry() const { return image_geom_; }
    bool high_capacity() const { return cfg_.high_capacity; }
    const FormatState& state() const { return state_; }
    bool is_defect(int c, int h) const;
    // Sectors mapped to each physical track (high capacity: slots - spare).
    int mapped_per_track() const;

    // Checks that sector `id` of physical track (c, h) can be read: the
    // result (Ok when readable) and its physical position.
    std::pair<DriveResult, int> locate(int c, int h, int id) const;
    // The image sector holding physical sector `id` of track (c, h), or -1
    // when none does (an id outside the mapped range).
    int64_t storage_of(int c, int h, int id) const;
    // Reads, writes or verifies one physical sector.
    DriveResult read_sector(int c, int h, int id, uint8_t* buf);
    DriveResult write_sector(int c, int h, int id, const uint8_t* buf);
    DriveResult verify_sector(int c, int h, int id) { return locate(c, h, id).first; }
    // The result a read or a write of one physical sector would end with,
    // without moving data (a write passes a defect; it shows when read).
    DriveResult read_status(int c, int h, int id) const { return locate(c, h, id).first; }
    DriveResult write_status(int c, int h, int id) const {
        const DriveResult st = locate(c, h, id).first;
        return st == DriveResult::DataError ? DriveResult::Ok : st;
    }
    // Moves `n` neighbouring image sectors from image sector `lba` with one
    // transfer, for sectors whose status was checked (read_status,
    // write_status, storage_of).
    DriveResult read_image(uint64_t lba, uint32_t n, uint8_t* buf);
    DriveResult write_image(uint64_t lba, uint32_t n, const uint8_t* buf);
    // The same with the bytes of host file `from` at `from_offset`, copied
    // by the host; false when they were not all copied so (write_image()
    // them instead: it gives the drive's result).
    bool copy_into_image(uint64_t lba, uint32_t n, int from, uint64_t from_offset);
    // Formats physical track (c, h) with `n` sectors from a format table
    // (2 bytes per position: flag, sector number).  Leaves every sector of
    // the track reading zeros.
    DriveResult format_track(int c, int h, int n, const uint8_t* table);
    // Reserves the host's blocks of image sectors [lba, lba + count) (BIOS
    // linear numbering); throws HostDiskFull.
    DriveResult reserve(uint64_t lba, uint64_t count);
    // Saves what track formats changed: the sectors they cleared first, then
    // the whole format state file.  Throws HostDiskFull or MachineError.
    void flush();
    // Track formats are saved together, this many at a time (and whatever
    // is left at flush()); the first format of a disk without its state
    // file saves at once, creating the file.
    static constexpr size_t SAVE_EVERY = 256;

    // The moment, starting at `t` (microseconds of the machine clock), at
    // which sector `id` of track (c, h) has passed the head and the
    // controller is done with it; a sector that is not on the track costs a
    // whole revolution of searching.
    double pass_sector(double t, int c, int h, int id) const;
    // What locate() asks of one physical track, for its sectors in turn:
    // `unusable` is the status of every sector when the track cannot be
    // searched (off the drive, unformatted), else Ok.  Valid until another
    // track is looked at or a track is formatted.
    struct TrackView {
        DriveResult unusable = DriveResult::Ok;
        const int16_t* position = nullptr;  // by sector number: physical position, -1 none
        FormatState::TrackRecord record{nullptr, 0};
        bool defect = false;
        std::pair<DriveResult, int> locate(int id) const {
            if (unusable != DriveResult::Ok) return {unusable, -1};
            const int pos = id >= 0 && id < 256 ? position[id] : -1;
            if (pos < 0) return {DriveResult::IdNotFound, -1};
            if (record.bad_at(pos)) return {DriveResult::BadSector, pos};
            if (defect) return {DriveResult::DataError, pos};
            return {DriveResult::Ok, pos};
        }
        // by sector number: how many sectors numbered from it on are on the
        // track and not flagged bad
        const uint8_t* readable_from = nullptr;
        // How many of the sectors numbered id, id + 1, ... id + n - 1 read
        // one after another before one fails (n when none does): a verify's
        // look at a whole track.
        int readable(int id, int n) const {
            if (unusable != DriveResult::Ok || defect || id < 0 || id >= 256) return 0;
            return std::min(n, int(readable_from[id]));
        }
    };
    TrackView view(int c, int h) const;

    // locate() and, when `pass`, pass_sector() from one look at the track:
    // `t` moves on to the moment pass_sector gives.
    std::pair<DriveResult, int> locate_passing(double& t, int c, int h, int id, bool pass) const;

    // The time a run of sectors takes, one after another from moment t0,
    // as pass_sector would give sector by sector: reckoned from the disk's
    // phase at t0 on in small numbers (the run's own time and where in its
    // revolution the disk is), not from the clock's large ones.
    class Passing {
    public:
        Passing(const FixedDisk& d, double t0)
            : rev_(d.rev_us_), slot_(d.slot_us_), overhead_(d.rot_.overhead_us),
              phase_(RotationModel::phase_of(t0, rev_, d.per_rev_)) {}
        // The sector at physical position `pos` (-1: not found on its
        // track, a whole revolution of searching).
        void sector(int pos) {
            if (pos < 0) {
                elapsed_ += rev_;
                return;
            }
            // Where the disk stands when the sector starts under the head:
            // at its position, or (a start just missed) where it was.
            const double at = pos * slot_;
            double w = at - phase_, arrive = at;
            if (w < -10.0) w += rev_;  // gone by (within the rounding of a track's times: on time)
            if (w < 0) {
                w = 0;
                arrive = phase_;
            }
            elapsed_ += w + slot_ + overhead_;
            double p = arrive + slot_ + overhead_;
            while (p >= rev_) p -= rev_;
            phase_ = p;
        }
        // What a run of sectors after the first of a track takes, kept for
        // the next run that starts at the same phase over the same positions
        // (tracks formatted alike, verified one after another).
        struct RunMemo {
            static constexpr int MAX = 64;
            double phase_in = -1;
            int n = 0;
            std::array<int16_t, MAX> pos{};
            double elapsed = 0, phase_out = 0;
        };
        // The sectors at positions pos[0], ..., pos[n - 1] in turn, as
        // sector() of each gives them: the first by itself, the rest as one
        // sum (the same whether `memo` knew it or not).
        void sectors(const int16_t* pos, int n, RunMemo& memo) {
            if (n <= 0) return;
            sector(pos[0]);
            const int rest = n - 1;
            if (rest == 0) return;
            const bool fits = rest <= RunMemo::MAX;
            if (fits && memo.n == rest && memo.phase_in == phase_ &&
                std::equal(pos + 1, pos + n, memo.pos.begin())) {
                elapsed_ += memo.elapsed;
                phase_ = memo.phase_out;
                return;
            }
            Passing run = *this;
            run.elapsed_ = 0;
            for (int k = 1; k < n; ++k) run.sector(pos[k]);
            if (fits) {
                memo.phase_in = phase_;
                memo.n = rest;
                std::copy(pos + 1, pos + n, memo.pos.begin());
                memo.elapsed = run.elapsed_;
                memo.phase_out = run.phase_;
            }
            elapsed_ += run.elapsed_;
            phase_ = run.phase_;
        }
        double elapsed() const { return elapsed_; }

    private:
        double rev_, slot_, overhead_, phase_, elapsed_ = 0;
    };
    // A track format: wait for the index, then one revolution.
    double pass_format(double t) const;

    // High-capacity units: translation of a linear sector number onto the
    // physical tracks.
    void physical_of_linear(uint64_t lba, int& c, int& h, int& id) const;

private:
    FixedDiskConfig cfg_;
    DiskGeometry image_geom_;
    ImageFile image_;
    FormatState state_;
    bool state_file_ = false;  // the state file exists (loaded or saved)
    RotationModel rot_;
    // rot_'s revolution_us(), slot_us() and 1 / revolution_us(), asked per transfer.
    double rev_us_ = 0, slot_us_ = 0, per_rev_ = 0;
    // Tracks whose stored sectors may not read zeros (a format of a track
    // known to be a hole in the image costs nothing).  Learnt from where
    // the image holds data at the first track format (map_data), so that a
    // run that only reads or writes never asks; a write marks its tracks
    // once the map is made (note_data), before that the image's own data
    // ranges will show them.
    std::vector<bool> may_hold_data_;
    void map_data();
    void note_data(size_t track, size_t count);
    // The track the last sector was looked for on: its record, where each
    // sector number sits (the first position holding it, -1 for none) and
    // whether the defect list names it; made again when another track is
    // asked for or any track's format changed.
    struct LastTrack {
        int c = -1, h = -1;
        uint64_t generation = 0;
        const uint8_t* positions_of = nullptr;  // the record `position` was made from
        FormatState::TrackRecord record{nullptr, 0};
        bool defect = false;
        std::array<int16_t, 256> position{};
        std::array<uint8_t, 256> readable_from{};  // as TrackView's
    };
    mutable LastTrack last_;
    const LastTrack& track_at(int c, int h) const;
    // Track formats clear their sectors in one go per run of neighbouring
    // tracks (a whole unit is formatted track after track): the byte range
    // still to be cleared, done before the image is next read or written.
    uint64_t zero_lo_ = 0, zero_hi_ = 0;
    static constexpr uint64_t MAX_ZERO_RUN = 64u << 20;
    bool clear_range(uint64_t lo, uint64_t hi);
    bool flush_zero();
};

// A diskette drive and the diskette in it.
class DisketteDrive {
public:
    DisketteDrive(int drive, int type) : drive_(drive), type_(type) {}

    int type() const { return type_; }
    bool loaded() const { return image_.is_open(); }
    const DiskGeometry& geometry() const { return geom_; }
    bool write_protected() const { return wp_; }
    const std::optional<std::filesystem::path>& path() const { return path_; }
    uint32_t changes() const { return changes_; }
    // The change line: set by every insert and eject, cleared by a
    // successful access.
    bool change_line() const { return change_line_; }
    void clear_change_line() { change_line_ = false; }

    // Throws MachineError (drive unchanged) for an unusable image.
    void insert(const std::filesystem::path& p);
    void eject();

    // Ok when the drive can read the loaded medium.
    DriveResult medium_status() const;
    // CHS access of the loaded diskette.
    DriveResult check(int c, int h, int s) const;
    DriveResult read(int c, int h, int s, uint8_t* buf);
    DriveResult write(int c, int h, int s, const uint8_t* buf);
    // Linear access (DOS layer).
    DriveResult read_lba(uint32_t lba, uint32_t n, uint8_t* buf);
    DriveResult write_lba(uint32_t lba, uint32_t n, const uint8_t* buf);
    DriveResult reserve_lba(uint32_t lba, uint32_t n);
    // Zeroes a track.
    DriveResult format_track(int c, int h);

    // Timing, in microseconds of the machine clock: the moment, starting
    // at `t`, at which `n` sectors from linear sector `lba` have passed the
    // head, track after track.  The motor starts first when it stood (it
    // runs on for 2 s after an access, as the BIOS leaves it), the head
    // steps to each track's cylinder (6 ms a cylinder, 15 ms to settle),
    // and each track's run waits for its first sector to come round (360
    // rpm in a 1.2 MB drive, 300 in the others).  Moves the head.
    double pass(double t, uint32_t lba, uint32_t n);
    // A track format: the step to cylinder `c`, the index, one revolution.
    double pass_format(double t, int c);
    // The largest medium of the drive type.
    DiskGeometry drive_geometry() const;

private:
    int drive_;
    int type_;
    ImageFile image_;
    DiskGeometry geom_;
    bool wp_ = false;
    std::optional<std::filesystem::path> path_;
    uint32_t changes_ = 0;
    bool change_line_ = true;
    int head_cylinder_ = 0;
    double motor_stops_ = -1;  // machine time the motor stops (runs until then)
    double revolution_us() const;
    double start_motor_and_seek(double t, int c);
};

}  // namespace pc
