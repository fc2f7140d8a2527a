// The track format state: distinct track formats and runs of cylinders,
// its file in two versions, saved by whole replacement.
#include "hw/format_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pc/byte_order.h"
#include "pc/events.h"
#include "pc/host_files.h"

namespace pc {

namespace fs = std::filesystem;

namespace {
constexpr char kMagicV1[8] = {'Q', 'E', 'V', 'T', 'R', 'K', '1', '\n'};
constexpr char kMagicV2[8] = {'Q', 'E', 'V', 'T', 'R', 'K', '2', '\n'};
constexpr size_t kGeometryEnd = 20;  // magic and the three geometry words
constexpr size_t kHeaderV2 = 28;     // and the two counts


const char* const kRemedy = "remove the file to take every track as formatted 1:1";
}  // namespace

FormatState::FormatState(int cylinders, int heads, int slots) : cyl_(cylinders), heads_(heads), slots_(slots) {
    std::vector<uint8_t> blank(record_size(), 0);
    const uint32_t f = intern(blank.data());
    reset_runs(std::vector<uint32_t>(size_t(heads_), f));
    uses_[f] = uint32_t(size_t(cyl_) * size_t(heads_));
}

// --- Lookups -----------------------------------------------------------------

size_t FormatState::run_of(int c) const {
    const Run& last = runs_[last_run_];
    if (c >= last.first && c < last.first + last.count) return last_run_;
    auto it = std::upper_bound(runs_.begin(), runs_.end(), c, [](int cyl, const Run& r) { return cyl < r.first; });
    last_run_ = size_t(it - runs_.begin()) - 1;
    return last_run_;
}

bool FormatState::same_heads(size_t a, size_t b) const {
    return std::equal(heads_of(a), heads_of(a) + heads_, heads_of(b));
}

int FormatState::position_of(int c, int h, int id) const {
    const uint8_t* r = rec(c, h);
    for (int pos = 0; pos < r[0]; ++pos) {
        if (r[1 + pos] == id) return pos;
    }
    return -1;
}

namespace {
TrackState state_of(const uint8_t* r, int slots) {
    TrackState t;
    t.formatted = r[0] > 0;
    for (int pos = 0; pos < r[0]; ++pos) {
        t.sector_ids.push_back(r[1 + pos]);
        t.bad.push_back(r[1 + slots + pos / 8] >> (pos % 8) & 1);
    }
    return t;
}
}  // namespace

TrackState FormatState::track(int c, int h) const { return state_of(rec(c, h), slots_); }

void FormatState::for_each_run(const std::function<void(int, int, int, const TrackState&)>& fn) const {
    for (size_t i = 0; i < runs_.size(); ++i)
        for (int h = 0; h < heads_; ++h)
            fn(runs_[i].first, runs_[i].count, h, state_of(&formats_[size_t(heads_of(i)[h]) * record_size()], slots_));
}

// --- Changes -----------------------------------------------------------------

uint32_t FormatState::intern(const uint8_t* r) {
    const size_t rs = record_size();
    std::string key(reinterpret_cast<const char*>(r), rs);
    auto it = known_.find(key);
    if (it != known_.end()) return it->second;
    uint32_t f;
    if (!unused_.empty()) {
        f = unused_.back();
        unused_.pop_back();
        std::memcpy(&formats_[size_t(f) * rs], r, rs);
    } else {
        f = uint32_t(uses_.size());
        formats_.insert(formats_.end(), r, r + rs);
        uses_.push_back(0);
    }
    known_.emplace(std::move(key), f);
    return f;
}

void FormatState::release(uint32_t f) {
    if (uses_[f] > 0 && --uses_[f] > 0) return;
    const size_t rs = record_size();
    known_.erase(std::string(reinterpret_cast<const char*>(&formats_[size_t(f) * rs]), rs));
    unused_.push_back(f);
}

void FormatState::reset_runs(const std::vector<uint32_t>& heads) {
    runs_.assign(1, Run{0, cyl_});
    run_heads_ = heads;
    last_run_ = 0;
}

void FormatState::set_format(int c, int h, uint32_t f) {
    size_t i = run_of(c);
    const uint32_t old = heads_of(i)[h];
    if (old == f) {
        if (uses_[f] == 0) release(f);  // made for this call and not needed
        return;
    }
    const size_t H = size_t(heads_);
    // Cylinder c becomes a run of its own, then joins its neighbours when
    // they are alike.
    if (runs_[i].first < c) {
        const Run tail{c, runs_[i].first + runs_[i].count - c};
        runs_[i].count = c - runs_[i].first;
        runs_.insert(runs_.begin() + long(i) + 1, tail);
        run_heads_.insert(run_heads_.begin() + long((i + 1) * H), heads_of(i), heads_of(i) + H);
        ++i;
    }
    if (runs_[i].count > 1) {
        const Run rest{c + 1, runs_[i].count - 1};
        runs_[i].count = 1;
        runs_.insert(runs_.begin() + long(i) + 1, rest);
        run_heads_.insert(run_heads_.begin() + long((i + 1) * H), heads_of(i), heads_of(i) + H);
    }
    heads_of(i)[h] = f;
    ++uses_[f];
    release(old);
    if (i + 1 < runs_.size() && same_heads(i, i + 1)) {
        runs_[i].count += runs_[i + 1].count;
        runs_.erase(runs_.begin() + long(i) + 1);
        run_heads_.erase(run_heads_.begin() + long((i + 1) * H), run_heads_.begin() + long((i + 2) * H));
    }
    if (i > 0 && same_heads(i - 1, i)) {
        runs_[i - 1].count += runs_[i].count;
        runs_.erase(runs_.begin() + long(i));
        run_heads_.erase(run_heads_.begin() + long(i * H), run_heads_.begin() + long((i + 1) * H));
        --i;
    }
    last_run_ = i;
    ++changed_;
    ++generation_;
}

void FormatState::set_track(int c, int h, int n, const uint8_t* ids, const bool* bad) {
    std::vector<uint8_t> r(record_size(), 0);
    n = std::clamp(n, 0, slots_);
    int kept = 0;
    for (int pos = 0; pos < n; ++pos) {
        if (ids[pos] == 0) continue;  // a position without a sector number stays empty
        r[size_t(1 + kept)] = ids[pos];
        if (bad && bad[pos]) r[size_t(1 + slots_ + kept / 8)] |= uint8_t(1 << (kept % 8));
        ++kept;
    }
    r[0] = uint8_t(kept);
    set_format(c, h, intern(r.data()));
}

void FormatState::forget_all() {
    ++generation_;
    formats_.clear();
    uses_.clear();
    unused_.clear();
    known_.clear();
    runs_.clear();
    run_heads_.clear();
    last_run_ = 0;
}

void FormatState::append_run(int n, const uint32_t* heads) {
    const int first = runs_.empty() ? 0 : runs_.back().first + runs_.back().count;
    for (int h = 0; h < heads_; ++h) uses_[heads[h]] += uint32_t(n);
    const size_t k = runs_.size();
    run_heads_.insert(run_heads_.end(), heads, heads + heads_);
    runs_.push_back(Run{first, n});
    if (k > 0 && same_heads(k - 1, k)) {
        runs_.pop_back();
        run_heads_.resize(k * size_t(heads_));
        runs_.back().count += n;
    }
}

void FormatState::set_every_cylinder(int n, const std::vector<std::vector<uint8_t>>& ids_by_head) {
    forget_all();
    std::vector<uint32_t> heads;
    for (int h = 0; h < heads_; ++h) {
        std::vector<uint8_t> r(record_size(), 0);
        const int k = std::clamp(n, 0, slots_);
        r[0] = uint8_t(k);
        for (int pos = 0; pos < k; ++pos) r[size_t(1 + pos)] = ids_by_head[size_t(h)][size_t(pos)];
        const uint32_t f = intern(r.data());
        uses_[f] += uint32_t(cyl_);
        heads.push_back(f);
    }
    reset_runs(heads);
    changed_ += size_t(cyl_) * size_t(heads_);
}

// --- The file -----------------------------------------------------------------

std::vector<uint8_t> FormatState::header(const char* magic) const {
    std::vector<uint8_t> h(magic, magic + 8);
    append_le32(h, uint32_t(cyl_));
    append_le32(h, uint32_t(heads_));
    append_le32(h, uint32_t(slots_));
    return h;
}

std::vector<uint8_t> FormatState::bytes() const {
    const size_t rs = record_size();
    // The formats in use, numbered as the runs first name them.
    std::vector<uint32_t> number(uses_.size(), UINT32_MAX);
    std::vector<uint32_t> order;
    for (uint32_t f : run_heads_)
        if (number[f] == UINT32_MAX) {
            number[f] = uint32_t(order.size());
            order.push_back(f);
        }
    std::vector<uint8_t> out = header(kMagicV2);
    append_le32(out, uint32_t(order.size()));
    append_le32(out, uint32_t(runs_.size()));
    out.reserve(out.size() + order.size() * rs + runs_.size() * (4 + 4 * size_t(heads_)));
    for (uint32_t f : order) out.insert(out.end(), &formats_[size_t(f) * rs], &formats_[size_t(f) * rs] + rs);
    for (size_t i = 0; i < runs_.size(); ++i) {
        append_le32(out, uint32_t(runs_[i].count));
        for (int h = 0; h < heads_; ++h) append_le32(out, number[heads_of(i)[h]]);
    }
    return out;
}

void FormatState::save(const fs::path& p) {
    const fs::path tmp = p.string() + ".new";
    ::unlink(tmp.c_str());  // a leftover (or a planted link) is replaced, never written through
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (host_full_errno(errno)) throw HostDiskFull(p.string());
        throw MachineError(tmp.string() + ": cannot create: " + std::strerror(errno));
    }
    const std::vector<uint8_t> all = bytes();
    size_t done = 0;
    while (done < all.size()) {
        ssize_t r = ::write(fd, all.data() + done, all.size() - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            const int err = r < 0 ? errno : ENOSPC;
            ::close(fd);
            ::unlink(tmp.c_str());
            if (host_full_errno(err)) throw HostDiskFull(p.string());
            throw MachineError(tmp.string() + ": cannot write the track format state: " + std::strerror(err));
        }
        done += size_t(r);
    }
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        if (host_full_errno(err)) throw HostDiskFull(p.string());
        throw MachineError(tmp.string() + ": cannot write the track format state: " + std::strerror(err));
    }
    if (::rename(tmp.c_str(), p.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        throw MachineError(p.string() + ": cannot replace: " + std::strerror(err));
    }
    changed_ = 0;
}

void FormatState::load(const fs::path& p) {
    const std::string name = p.string();
    // Opened without blocking: a FIFO or a device in its place is refused,
    // never waited on.
    const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw MachineError(name + ": cannot open: " + std::strerror(errno));
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw MachineError(name + ": " + not_regular_reason(st.st_mode) + " (refused)");
    }
    const uint64_t size = uint64_t(st.st_size);
    // Never more than the largest state of this geometry is read.
    const uint64_t tracks = uint64_t(cyl_) * uint64_t(heads_);
    const uint64_t most = std::max<uint64_t>(kGeometryEnd + tracks * record_size(),
                                             kHeaderV2 + tracks * record_size() + uint64_t(cyl_) * (4 + 4 * uint64_t(heads_)));
    std::vector<uint8_t> all(size_t(std::min<uint64_t>(size, most + 1)));
    size_t got = 0;
    while (got < all.size()) {
        const ssize_t r = ::pread(fd, all.data() + got, all.size() - got, off_t(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += size_t(r);
    }
    ::close(fd);
    if (got != all.size()) throw MachineError(name + ": cannot read the track format state");
    load_bytes(all.data(), all.size(), name, size);
}

void FormatState::load_bytes(const uint8_t* bytes, size_t size, const std::string& name, uint64_t file_size) {
    if (file_size < size) file_size = size;
    const bool v1 = size >= 8 && std::memcmp(bytes, kMagicV1, 8) == 0;
    const bool v2 = size >= 8 && std::memcmp(bytes, kMagicV2, 8) == 0;
    if (size < kGeometryEnd || (!v1 && !v2)) {
        throw MachineError(name + ": not a track format state file (remove it to take every "
                                  "track as formatted 1:1)");
    }
    const std::vector<uint8_t> want = header(v1 ? kMagicV1 : kMagicV2);
    if (!std::equal(want.begin(), want.end(), bytes)) {
        throw MachineError(name + ": made for a disk of " + std::to_string(get_le32(bytes + 8)) + " x " +
                           std::to_string(get_le32(bytes + 12)) + " x " + std::to_string(get_le32(bytes + 16)) +
                           ", not this one (remove it to take every track as formatted 1:1)");
    }
    const uint64_t tracks = uint64_t(cyl_) * uint64_t(heads_);
    if (v1) {
        const uint64_t expect = kGeometryEnd + tracks * record_size();
        if (size != expect) {
            throw MachineError(name + ": track format state is " + std::to_string(file_size) + " bytes, expected " +
                               std::to_string(expect) + " (truncated or damaged; " + kRemedy + ")");
        }
        load_v1(bytes + kGeometryEnd, name);
    } else {
        load_v2(bytes, size, name, file_size);
    }
    changed_ = 0;
}

namespace {
// A record is sound when its count fits, every position up to the count
// has a sector number, and nothing (number or bad flag) is set past it.
bool sound_record(const uint8_t* r, int slots) {
    const int n = r[0];
    bool ok = n <= slots && std::memchr(r + 1, 0, size_t(n)) == nullptr;
    for (int pos = n; ok && pos < slots; ++pos) ok = r[1 + pos] == 0;
    const uint8_t* bad = r + 1 + slots;
    for (int b = n / 8; ok && b < (slots + 7) / 8; ++b) {
        const int from = std::max(0, n - 8 * b);       // first unused position
        const int upto = std::min(8, slots - 8 * b);   // positions in this byte
        ok = ((bad[b] & ((1 << upto) - 1)) >> from) == 0;
    }
    return ok;
}
}  // namespace

void FormatState::load_v1(const uint8_t* data, const std::string& name) {
    const size_t rs = record_size();
    for (int c = 0; c < cyl_; ++c)
        for (int h = 0; h < heads_; ++h)
            if (!sound_record(&data[(size_t(c) * size_t(heads_) + size_t(h)) * rs], slots_))
                throw MachineError(name + ": damaged record for cylinder " + std::to_string(c) + " head " +
                                   std::to_string(h) + " (" + kRemedy + ")");
    forget_all();
    std::vector<uint32_t> heads(size_t(heads_), 0);
    for (int c = 0; c < cyl_; ++c) {
        for (int h = 0; h < heads_; ++h) heads[size_t(h)] = intern(&data[(size_t(c) * size_t(heads_) + size_t(h)) * rs]);
        append_run(1, heads.data());
    }
}

void FormatState::load_v2(const uint8_t* bytes, size_t size, const std::string& name, uint64_t file_size) {
    auto damaged = [&](const std::string& what) {
        return MachineError(name + ": damaged track format state (" + what + "; " + kRemedy + ")");
    };
    if (size < kHeaderV2) {
        throw MachineError(name + ": track format state is " + std::to_string(file_size) +
                           " bytes, too short for its header (truncated or damaged; " + kRemedy + ")");
    }
    const uint64_t tracks = uint64_t(cyl_) * uint64_t(heads_);
    const uint64_t nformats = get_le32(bytes + 20), nruns = get_le32(bytes + 24);
    if (nformats == 0 || nformats > tracks) throw damaged(std::to_string(nformats) + " track formats");
    if (nruns == 0 || nruns > uint64_t(cyl_)) throw damaged(std::to_string(nruns) + " runs of cylinders");
    const size_t rs = record_size();
    const uint64_t run_bytes = 4 + 4 * uint64_t(heads_);
    const uint64_t expect = kHeaderV2 + nformats * rs + nruns * run_bytes;
    if (size != expect) {
        throw MachineError(name + ": track format state is " + std::to_string(file_size) + " bytes, expected " +
                           std::to_string(expect) + " (truncated or damaged; " + kRemedy + ")");
    }
    const uint8_t* recs = bytes + kHeaderV2;
    for (uint64_t f = 0; f < nformats; ++f)
        if (!sound_record(&recs[f * rs], slots_)) throw damaged("track format " + std::to_string(f));
    // The runs cover the cylinders exactly, naming formats that exist.
    const uint8_t* runs = recs + nformats * rs;
    uint64_t covered = 0;
    for (uint64_t i = 0; i < nruns; ++i) {
        const uint8_t* r = runs + i * run_bytes;
        const uint64_t n = get_le32(r);
        if (n == 0 || covered + n > uint64_t(cyl_)) throw damaged("run " + std::to_string(i) + " of " + std::to_string(n) + " cylinders");
        covered += n;
        for (int h = 0; h < heads_; ++h)
            if (get_le32(r + 4 + 4 * h) >= nformats)
                throw damaged("run " + std::to_string(i) + " names track format " + std::to_string(get_le32(r + 4 + 4 * h)));
    }
    if (covered != uint64_t(cyl_)) throw damaged("the runs cover " + std::to_string(covered) + " cylinders");
    forget_all();
    // The same format stored twice becomes one; runs alike become one.
    std::vector<uint32_t> local(nformats);
    for (uint64_t f = 0; f < nformats; ++f) local[f] = intern(&recs[f * rs]);
    std::vector<uint32_t> heads(size_t(heads_), 0);
    for (uint64_t i = 0; i < nruns; ++i) {
        const uint8_t* r = runs + i * run_bytes;
        for (int h = 0; h < heads_; ++h) heads[size_t(h)] = local[get_le32(r + 4 + 4 * h)];
        append_run(int(get_le32(r)), heads.data());
    }
    for (uint32_t f = 0; f < uses_.size(); ++f)
        if (uses_[f] == 0) release(f);
}

}  // namespace pc
