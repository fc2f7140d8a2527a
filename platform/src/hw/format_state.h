// The low-level format of every physical track of a fixed disk, kept in a
// file beside the image (hd0.fmt for hd0.img).
//
// A disk is formatted alike over long stretches (a whole unit at one
// interleave, the head skew of a high-capacity unit repeating cylinder
// after cylinder), so the state is held as the distinct track formats and
// runs of neighbouring cylinders whose heads have the same formats: a
// lookup finds the track's run, and what does not need each track (a
// count, a summary) goes through the runs.
//
// The file, version 2 (little-endian), replaced whole at every save (a new
// file beside it, then rename), so a process killed at any moment leaves
// every track exactly as one save or the next left it:
//   8 bytes  "QEVTRK2\n"
//   u32      cylinders, heads, slots (sector positions per track)
//   u32      F, the number of track formats; u32 R, the number of runs
//   F x record_size()  the track formats:
//     u8       number of sectors formatted on the track (0 = unformatted)
//     slots    sector number at each physical position (0 past the count)
//     ceil(slots/8)  bad flags, bit p of byte p/8 for position p
//   R x (4 + 4 x heads)  the runs in cylinder order: u32 number of
//            cylinders, then per head the u32 number of its track format;
//            together they cover every cylinder once.
// Version 1 ("QEVTRK1\n", the three geometry words, then one record per
// track, cylinder by cylinder, head by head) is read as well; the first
// save writes version 2.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "pc/disk_types.h"

namespace pc {

class FormatState {
public:
    // Every track unformatted.
    FormatState(int cylinders, int heads, int slots);
    FormatState(const FormatState&) = delete;
    FormatState& operator=(const FormatState&) = delete;

    int cylinders() const { return cyl_; }
    int heads() const { return heads_; }
    int slots() const { return slots_; }
    size_t record_size() const { return 1 + size_t(slots_) + size_t((slots_ + 7) / 8); }

    // Loads `p` (version 1 or 2); throws MachineError when the file is not a
    // state file of this geometry (wrong size, foreign header, impossible
    // record or run).  Opens nothing but a regular file, without blocking.
    void load(const std::filesystem::path& p);
    // The same check and load of a state file's bytes (`name` and the
    // file's whole size for messages, when only its start was read).
    void load_bytes(const uint8_t* bytes, size_t size, const std::string& name, uint64_t file_size = 0);
    // Replaces `p` with the whole state (version 2): written to `p`.new,
    // then renamed over `p`.  Throws HostDiskFull or MachineError, `p` as
    // it was.
    void save(const std::filesystem::path& p);
    // The file's bytes as save() writes them.
    std::vector<uint8_t> bytes() const;
    // Tracks changed since the last load or save.
    size_t changed() const { return changed_; }
    // Counts every change of any track (a record looked up before may
    // have moved).
    uint64_t generation() const { return generation_; }

    bool formatted(int c, int h) const { return count(c, h) > 0; }
    int count(int c, int h) const { return rec(c, h)[0]; }
    uint8_t id_at(int c, int h, int pos) const { return rec(c, h)[1 + pos]; }
    bool bad_at(int c, int h, int pos) const { return rec(c, h)[1 + slots_ + pos / 8] >> (pos % 8) & 1; }
    // Physical position of sector `id` on the track, -1 when it is not there.
    int position_of(int c, int h, int id) const;
    // One track's record, looked up once, for what is asked of it sector
    // after sector (a transfer's checks and timing).
    struct TrackRecord {
        const uint8_t* r;
        int slots;
        bool formatted() const { return r[0] > 0; }
        int position_of(int id) const {
            for (int pos = 0; pos < r[0]; ++pos)
                if (r[1 + pos] == id) return pos;
            return -1;
        }
        bool bad_at(int pos) const { return r[1 + slots + pos / 8] >> (pos % 8) & 1; }
    };
    TrackRecord record(int c, int h) const { return {rec(c, h), slots_}; }

    // Formats the track with `n` sectors; ids[p] and bad[p] (may be null)
    // for each position.  n = 0 leaves it unformatted.
    void set_track(int c, int h, int n, const uint8_t* ids, const bool* bad);
    void clear_track(int c, int h) { set_track(c, h, 0, nullptr, nullptr); }
    // Formats every track alike per head: head h gets ids_by_head[h] (n
    // sectors, none bad).
    void set_every_cylinder(int n, const std::vector<std::vector<uint8_t>>& ids_by_head);
    // The track's state for the read-only query.
    TrackState track(int c, int h) const;
    // Each run of tracks of one head formatted alike, in cylinder order:
    // fn(first cylinder, number of cylinders, head, the tracks' state).
    void for_each_run(const std::function<void(int, int, int, const TrackState&)>& fn) const;
    // The number of runs of cylinders (a cost measure).
    size_t runs() const { return runs_.size(); }

private:
    struct Run {
        int first, count;
    };
    const uint8_t* rec(int c, int h) const { return &formats_[size_t(heads_of(run_of(c))[h]) * record_size()]; }
    size_t run_of(int c) const;
    uint32_t* heads_of(size_t run) { return &run_heads_[run * size_t(heads_)]; }
    const uint32_t* heads_of(size_t run) const { return &run_heads_[run * size_t(heads_)]; }
    bool same_heads(size_t a, size_t b) const;
    // The number of the track format `r` (record_size() bytes), added when
    // new; release() gives back one track's use of a format.
    uint32_t intern(const uint8_t* r);
    void release(uint32_t f);
    void set_format(int c, int h, uint32_t f);
    void reset_runs(const std::vector<uint32_t>& heads);
    // Loading: nothing held, then runs added in cylinder order (`n`
    // cylinders whose heads have `heads`), each counted as used.
    void forget_all();
    void append_run(int n, const uint32_t* heads);
    std::vector<uint8_t> header(const char* magic) const;
    void load_v1(const uint8_t* data, const std::string& name);
    void load_v2(const uint8_t* data, size_t size, const std::string& name, uint64_t file_size);

    int cyl_, heads_, slots_;
    std::vector<uint8_t> formats_;           // record_size() bytes per track format
    std::vector<uint32_t> uses_;             // tracks with each format
    std::vector<uint32_t> unused_;           // format numbers free for reuse
    std::map<std::string, uint32_t> known_;  // a format's bytes -> its number
    std::vector<Run> runs_;                  // cover cylinders 0..cyl_-1 in order
    std::vector<uint32_t> run_heads_;        // heads_ format numbers per run
    mutable size_t last_run_ = 0;            // where the last lookup landed
    size_t changed_ = 0;
    uint64_t generation_ = 0;
};

}  // namespace pc
