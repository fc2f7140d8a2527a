// File data: bytes moved between buffers and cluster chains, chains grown
// and cut; open files (create, open, read, write, truncate) and whole files
// (read_file, write_file, copy_from), written in the order of pc/fat.h.
#include <algorithm>
#include <cstring>

#include "dos/fat/volume_impl.h"

namespace pc::fat {

// --- File data ---------------------------------------------------------------

FatError Volume::Impl::file_chain(const DirEntry& e, std::vector<uint32_t>& cs) {
    TRY(chain(e.first_cluster, cs));
    // The sum is done in 64 bits because a size near 4 GB plus a cluster would wrap in 32. With
    // 1024-byte clusters, a size of 2049 needs 3 clusters. A chain longer than that is accepted,
    // so callers may see more clusters than the size calls for.
    uint64_t need = (uint64_t(e.size) + g.cluster_bytes() - 1) / g.cluster_bytes();
    if (cs.size() < need) return corrupt("file " + e.name + " is shorter than its size");
    return FatError::None;
}

// Moves n bytes at a file offset in one of three ways: into rbuf, from wbuf, or, with both null,
// as zeros written to the disk. The caller keeps offset + n within 32 bits.
FatError Volume::Impl::transfer(const std::vector<uint32_t>& cs, uint32_t offset, uint8_t* rbuf,
                  const uint8_t* wbuf, uint32_t n) {
    static const uint8_t zeros[64 * SECTOR_SIZE] = {};
    uint8_t sec[SECTOR_SIZE];
    uint32_t cb = g.cluster_bytes();
    uint32_t done = 0;
    while (done < n) {
        uint32_t pos = offset + done;
        uint32_t ci = pos / cb;
        // Checked as each stretch is reached, so bytes before the missing cluster have already
        // been moved when this error returns.
        if (ci >= cs.size()) return corrupt("file data beyond its clusters");
        uint32_t in_cluster = pos % cb;
        uint32_t lba = cluster_lba(cs[ci]) + in_cluster / SECTOR_SIZE;
        uint32_t in_sec = in_cluster % SECTOR_SIZE;
        uint32_t left = n - done;
        if (in_sec == 0 && left >= SECTOR_SIZE) {
            // Whole sectors: to the end of this cluster, and on through
            // the clusters of the chain that follow it on the volume.
            const uint32_t want = left / SECTOR_SIZE;
            uint32_t secs = std::min(want, g.spc - in_cluster / SECTOR_SIZE);
            // Joins neighbouring clusters into one device call. With 4 sectors per cluster, chain
            // 10, 11, 12, 20, a start at sector 2 of cluster 10 and 12 sectors wanted, secs goes
            // 2, 6, 10 and stops because 20 does not follow 12; the last 2 sectors take another
            // round.
            for (uint32_t cj = ci; secs < want && cj + 1 < cs.size() && cs[cj + 1] == cs[cj] + 1; ++cj)
                secs += std::min(want - secs, g.spc);
            if (rbuf) {
                TRY(read_sec(lba, rbuf + done, secs));
            } else if (wbuf) {
                TRY(write_sec(lba, wbuf + done, secs));
            } else {
                // The zero buffer holds 64 sectors, so a longer run is cleared in several writes.
                for (uint32_t k = 0; k < secs;) {
                    uint32_t m = std::min<uint32_t>(secs - k, sizeof zeros / SECTOR_SIZE);
                    TRY(write_sec(lba + k, zeros, m));
                    k += m;
                }
            }
            done += secs * SECTOR_SIZE;
            continue;
        }
        // A stretch that starts inside a sector or ends before its end; the smaller bound also
        // covers a range lying wholly within one sector.
        uint32_t k = std::min(left, SECTOR_SIZE - in_sec);
        // The sector is read for writes too, so that the bytes around the changed part go back as
        // they were.
        TRY(read_sec(lba, sec));
        if (rbuf) {
            std::memcpy(rbuf + done, sec + in_sec, k);
        } else {
            if (wbuf)
                std::memcpy(sec + in_sec, wbuf + done, k);
            else
                std::memset(sec + in_sec, 0, k);
            TRY(write_sec(lba, sec));
        }
        done += k;
    }
    return FatError::None;
}

// Grows or cuts the chain, keeping cs and e.first_cluster in step with it. The entry changes only
// in memory: the callers put it on the disk, in the order their own case needs.
FatError Volume::Impl::resize_chain(DirEntry& e, std::vector<uint32_t>& cs, uint32_t clusters, bool partial) {
    if (clusters > cs.size()) {
        uint32_t want = clusters - uint32_t(cs.size());
        std::vector<uint32_t> got;
        FatError a = allocate(want, cs.empty() ? 0 : cs.back(), got);
        // With `partial`, whatever is free is taken instead. Wanting 5 clusters with 3 free, cs
        // grows by 3 and the result is still DiskFull, so the caller must look at cs to learn what
        // it got.
        if (a == FatError::DiskFull && partial) {
            uint32_t free_n = 0;
            TRY(count_free(free_n));
            if (free_n) TRY(allocate(std::min(free_n, want), cs.empty() ? 0 : cs.back(), got));
        } else if (a != FatError::None) {
            return a;
        }
        // Only a file that had no clusters gets a new first cluster; otherwise the chain's start
        // stays as it was.
        if (!got.empty() && cs.empty()) e.first_cluster = uint16_t(got[0]);
        cs.insert(cs.end(), got.begin(), got.end());
        return got.size() == want ? FatError::None : FatError::DiskFull;
    }
    if (clusters < cs.size()) {
        // Cutting chain 5, 6, 9 to one cluster sets 6 and 9 to 0 and gives 5 the end mark.
        for (size_t i = clusters; i < cs.size(); ++i) TRY(fat_set(cs[i], 0));
        if (clusters == 0)
            e.first_cluster = 0;
        else
            TRY(fat_set(cs[clusters - 1], eoc_mark()));
        // The hint is only ever lowered here, so a later search can find the freed clusters. It
        // must be read from cs before the resize below drops that element.
        alloc_hint = std::min(alloc_hint, cs[clusters]);
        cs.resize(clusters);
    }
    return FatError::None;
}

// --- The steps of Volume::write ----------------------------------------------

FatError Volume::Impl::grow_chain(DirEntry& e, std::vector<uint32_t>& cs, uint64_t need, FatError& grow) {
    // Two results: the return value says whether the write must stop, while `grow` keeps the
    // outcome of the growth. None returned with `grow` at DiskFull means the write goes on with a
    // chain shorter than asked for.
    grow = FatError::None;
    if (need <= cs.size()) return FatError::None;
    const size_t had = cs.size();
    grow = resize_chain(e, cs, uint32_t(need), true);
    FatError err = grow;
    // Only the clusters added here, from index `had` on, are reserved, and a partial growth
    // reserves those it did get.
    if (grow == FatError::None || grow == FatError::DiskFull)
        err = reserve_clusters(std::vector<uint32_t>(cs.begin() + long(had), cs.end()));
    if (err != FatError::None) discard();
    return err;
}

FatError Volume::Impl::write_into_chain(const std::vector<uint32_t>& cs, uint32_t size, uint32_t offset, const uint8_t* buf,
                          uint64_t end, uint32_t& put) {
    // After a partial growth the chain may end before the write does, so both the gap and the data
    // are clipped to what it holds.
    const uint64_t capacity = uint64_t(cs.size()) * g.cluster_bytes();
    if (offset > size) {
        // A write past the end first zeroes the bytes between. With size 100, offset 5000 and a
        // capacity of 4096, bytes 100 to 4095 are cleared, no data is written and `put` keeps the
        // 0 the caller gave it.
        uint32_t gap_end = uint32_t(std::min<uint64_t>(offset, capacity));
        if (gap_end > size) TRY(transfer(cs, size, nullptr, nullptr, gap_end - size));
    }
    const uint64_t upto = std::min<uint64_t>(end, capacity);
    if (upto > offset) {
        const uint32_t k = uint32_t(upto - offset);
        TRY(transfer(cs, offset, nullptr, buf, k));
        put = k;
    }
    return FatError::None;
}

// --- The steps of write_file, in the write order -----------------------------

FatError Volume::Impl::place_file(const std::string& path, FileTarget& t) {
    TRY(new_name(path, FatError::AccessDenied, t));
    // A new name needs a free directory slot; an existing file is replaced in its own slot, set
    // below.
    if (!t.found) return free_slot(t.dir, t.lba, t.off);
    if (t.old.entry.is_dir() || (t.old.entry.attr & ATTR_READONLY)) return FatError::AccessDenied;
    // The old clusters are collected now because they stay allocated until the new file's entry
    // has taken over, unless release_replaced frees them earlier.
    TRY(chain(t.old.entry.first_cluster, t.old_cs));
    t.lba = t.old.lba;
    t.off = t.old.offset;
    return FatError::None;
}

bool Volume::Impl::fits_in_place(FatError allocated, const FileTarget& t, uint32_t need) {
    uint32_t free_n = 0;
    // The order matters: count_free runs only after a DiskFull for a file that has clusters, and
    // fills free_n before the sum uses it. For a need of 10 with 4 free, an old chain of 6 is
    // enough and one of 5 is not.
    return allocated == FatError::DiskFull && !t.old_cs.empty() && count_free(free_n) == FatError::None &&
           uint64_t(free_n) + t.old_cs.size() >= need;
}

FatError Volume::Impl::release_replaced(FileTarget& t) {
    TRY(settle());
    DirEntry emptied = t.old.entry;
    emptied.first_cluster = 0;
    emptied.size = 0;
    // From this write on the old contents are given up, even if the new file then fails.
    TRY(put_entry(t.lba, t.off, emptied));
    TRY(free_chain(t.old.entry.first_cluster));
    TRY(flush());
    // enter_file frees whatever old_cs still lists. These clusters are free already and may be
    // part of the new chain by then, so the list must be emptied.
    t.old_cs.clear();
    return FatError::None;
}

FatError Volume::Impl::write_runs(const std::vector<uint32_t>& cs, uint32_t size, const Source& source,
                                  int host_fd) {
    // One buffer for every piece; only the slack after the file's end in
    // its last sector needs clearing for the source.
    DataBuffer buf(std::min<uint64_t>(PIECE, (uint64_t(size) + SECTOR_SIZE - 1) / SECTOR_SIZE * SECTOR_SIZE));
    const uint32_t cb = g.cluster_bytes();
    return each_piece(cs, size, [&](uint32_t first, uint32_t at, uint32_t n) {
        // The piece's whole clusters copied by the device from the host
        // file; once it does not take a piece, the source gives the rest.
        if (const uint32_t whole = n / cb * cb; host_fd >= 0 && whole > 0) {
            bool copied = false;
            TRY(write_sec_from_host(cluster_lba(first), whole / SECTOR_SIZE, host_fd, at, copied));
            if (!copied) {
                // host_fd is captured by reference, so this turns the device copy off for the
                // later pieces as well; the current piece falls through to the source whole.
                host_fd = -1;
            } else if (whole == n) {
                return FatError::None;
            } else {
                first += whole / cb;
                at += whole;
                n -= whole;
            }
        }
        const uint32_t secs = (n + SECTOR_SIZE - 1) / SECTOR_SIZE;
        // For n = 904, two sectors are written and the last 120 bytes of them are cleared before
        // the source runs.
        std::memset(buf.data() + n, 0, size_t(secs) * SECTOR_SIZE - n);
        TRY(source(at, buf.data(), n));
        return write_sec(cluster_lba(first), buf.data(), secs);
    });
}

FatError Volume::Impl::give_back(const std::vector<uint32_t>& cs, FatError why) {
    if (holding) {
        // While holding, the FAT also carries chains of earlier files not yet flushed, which a
        // discard would drop too; so just this file's clusters are cleared one by one. The
        // caller's error is returned whatever fat_set reports.
        for (uint32_t c : cs) fat_set(c, 0);
        if (!cs.empty()) alloc_hint = std::min(alloc_hint, cs.front());
    } else {
        discard();
    }
    return why;
}

FatError Volume::Impl::enter_file(FileTarget& t, const DirEntry& e, const std::vector<uint32_t>& cs) {
    if (holding && hold_entry(t.lba, t.off, e)) {
        // The entry on the disk may still name the old chain while the new one is held, so its
        // clusters are queued rather than freed here.
        if (!t.old_cs.empty()) held_frees.push_back(std::move(t.old_cs));
        // Held work is settled as soon as either the file count or the byte total reaches its
        // limit.
        if (++held_files >= HOLD_FILES || (held_bytes += e.size) >= HOLD_BYTES) return settle();
        return FatError::None;
    }
    if (holding) TRY(flush());  // the entry is written now: its chain first
    FatError pe = put_entry(t.lba, t.off, e);
    if (pe != FatError::None) {
        // The entry could not take the new chain: give it back.
        for (uint32_t c : cs) fat_set(c, 0);
        // The result of this flush is dropped so that the caller gets the error of the entry
        // itself.
        flush();
        return pe;
    }
    // The old chain is no longer named by any entry.
    if (!t.old_cs.empty()) {
        for (uint32_t c : t.old_cs) TRY(fat_set(c, 0));
        alloc_hint = std::min(alloc_hint, t.old_cs.front());
        TRY(flush());
    }
    return FatError::None;
}

// --- Open files (Volume::create, open, read, write, truncate) ----------------

FatError Volume::create(const std::string& path, uint8_t attr, FileRef& out) {
    Impl& v = *impl_;
    TRY(v.writable());
    Impl::NewName n;
    TRY(v.new_name(path, FatError::AccessDenied, n));
    // Directory and volume-label bits from the caller are masked off, so this path makes plain
    // files only.
    attr &= uint8_t(ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE);
    Slot& s = n.old;
    Stamp now = v.now();
    if (n.found) {
        if (s.entry.is_dir() || (s.entry.attr & ATTR_READONLY)) return FatError::AccessDenied;
        // The entry lets go of its clusters before they are freed, so that
        // no entry ever names a free cluster.
        uint16_t old_first = s.entry.first_cluster;
        std::vector<uint32_t> cs;
        // The clusters in cs are not used afterwards; the walk makes a broken chain fail before
        // the entry is changed.
        TRY(v.chain(old_first, cs));
        s.entry.first_cluster = 0;
        s.entry.size = 0;
        s.entry.attr = attr;
        s.entry.stamp = now;
        TRY(v.put_entry(s.lba, s.offset, s.entry));
        out = FileRef{s.lba, s.offset, s.entry};
        if (old_first) {
            TRY(v.free_chain(old_first));
            TRY(v.flush());
        }
        return FatError::None;
    }
    DirEntry e;
    std::memcpy(e.raw, n.raw, 11);
    e.name = show_83(n.raw);
    e.attr = attr;
    e.stamp = now;
    TRY(v.add_entry(n.dir, e, s));
    out = FileRef{s.lba, s.offset, s.entry};
    return FatError::None;
}

FatError Volume::open(const std::string& path, FileRef& out) {
    Slot s;
    TRY(impl_->lookup(path, s));
    if (s.entry.is_dir()) return FatError::IsDirectory;
    // The reference holds a copy of the entry. Later reads and writes work from that copy, not
    // from the directory, until reopen fetches it again.
    out = FileRef{s.lba, s.offset, s.entry};
    return FatError::None;
}

FatError Volume::reopen(FileRef& ref) {
    Impl& v = *impl_;
    // Checked before the offset is used, since parse_entry needs a whole entry inside the
    // one-sector buffer.
    if (ref.entry_offset % ENTRY != 0 || ref.entry_offset >= SECTOR_SIZE)
        return v.corrupt("file entry outside its sector");
    uint8_t buf[SECTOR_SIZE];
    TRY(v.read_sec(ref.entry_lba, buf));
    const uint8_t* p = buf + ref.entry_offset;
    DirEntry e = parse_entry(p);
    // A first byte of 0 marks an unused entry and 0xE5 a deleted one. The 11 name bytes must
    // match; a changed size, first cluster or stamp is accepted and copied into the reference.
    if (p[0] == 0 || p[0] == 0xE5 || e.is_dir() || (e.attr & ATTR_VOLUME) ||
        std::memcmp(e.raw, ref.entry.raw, 11) != 0)
        return v.corrupt("the open file's entry has changed");
    ref.entry = e;
    return FatError::None;
}

FatError Volume::read(FileRef& f, uint32_t offset, void* buf, uint32_t n, uint32_t& got) {
    Impl& v = *impl_;
    got = 0;
    // Reading at or past the end succeeds with got = 0. This test also keeps the subtraction of
    // offset from size below from wrapping.
    if (offset >= f.entry.size || n == 0) return FatError::None;
    std::vector<uint32_t> cs;
    TRY(v.file_chain(f.entry, cs));
    uint32_t k = std::min(n, f.entry.size - offset);
    TRY(v.transfer(cs, offset, static_cast<uint8_t*>(buf), nullptr, k));
    got = k;
    return FatError::None;
}

FatError Volume::write(FileRef& f, uint32_t offset, const void* buf, uint32_t n, uint32_t& put) {
    Impl& v = *impl_;
    put = 0;
    TRY(v.writable());
    if (n == 0) return FatError::None;
    std::vector<uint32_t> cs;
    TRY(v.file_chain(f.entry, cs));
    // Changes are made to a copy, and f takes them over only once the entry has been written, so a
    // failed write leaves f as it was.
    DirEntry e = f.entry;
    // A size has 32 bits, so the end is capped. At offset 0xFFFFFFF0 a write of 32 bytes can put
    // at most 15, and the short count is reported as DiskFull.
    const uint64_t end = std::min<uint64_t>(uint64_t(offset) + n, 0xFFFFFFFFull);
    const uint32_t cb = v.g.cluster_bytes();
    FatError grow = FatError::None;
    // Taking the larger of end and size keeps an overwrite in the middle from asking for less than
    // the file already has.
    TRY(v.grow_chain(e, cs, (std::max<uint64_t>(end, e.size) + cb - 1) / cb, grow));
    // Drops the pending FAT changes. Data already written over the file's existing clusters is not
    // restored.
    auto undo = [&](FatError err) {
        v.discard();
        return err;
    };
    if (FatError te = v.write_into_chain(cs, e.size, offset, static_cast<const uint8_t*>(buf), end, put);
        te != FatError::None)
        return undo(te);
    // When no data fitted, the size stays the same even if part of the gap was zeroed, and the
    // check below gives the extra clusters back.
    if (put) e.size = std::max<uint32_t>(e.size, offset + put);
    e.stamp = v.now();
    e.attr |= ATTR_ARCHIVE;
    // Clusters beyond what the file now needs (a partial write) go back
    // before anything of the FAT is written.
    uint32_t keep = uint32_t((uint64_t(e.size) + cb - 1) / cb);
    if (keep < cs.size())
        if (FatError re = v.resize_chain(e, cs, keep, false); re != FatError::None) return undo(re);
    // The FAT goes out before the entry, so that the entry does not name clusters whose chain is
    // not yet on the disk.
    TRY(v.flush());
    TRY(v.put_entry(f.entry_lba, f.entry_offset, e));
    f.entry = e;
    // A short write returns an error although its `put` bytes are stored and f is updated; callers
    // must look at both.
    return put == n ? FatError::None : (grow != FatError::None ? grow : FatError::DiskFull);
}

FatError Volume::truncate(FileRef& f, uint32_t size) {
    Impl& v = *impl_;
    TRY(v.writable());
    std::vector<uint32_t> cs;
    TRY(v.file_chain(f.entry, cs));
    DirEntry e = f.entry;
    uint32_t cb = v.g.cluster_bytes();
    uint32_t clusters = uint32_t((uint64_t(size) + cb - 1) / cb);
    uint32_t old_size = e.size;
    e.stamp = v.now();
    e.attr |= ATTR_ARCHIVE;
    // An equal size comes this way too: the stamp and archive bit are renewed, and clusters beyond
    // the size's need are freed.
    if (size <= old_size) {
        // Shorter: the entry first, then the clusters it no longer needs.
        e.size = size;
        if (clusters == 0) e.first_cluster = 0;
        TRY(v.put_entry(f.entry_lba, f.entry_offset, e));
        f.entry = e;
        // resize_chain works on a scratch entry because it clears first_cluster when cutting to
        // nothing, while f.entry already matches the disk.
        DirEntry scratch = f.entry;
        scratch.first_cluster = uint16_t(cs.empty() ? 0 : cs[0]);
        TRY(v.resize_chain(scratch, cs, clusters, false));
        return v.flush();
    }
    // Longer: the clusters zeroed while still free on the volume, then the
    // FAT, then the entry.
    size_t had = cs.size();
    // Growth is all or nothing here; a DiskFull ends in the discard below with f unchanged.
    FatError ge = v.resize_chain(e, cs, clusters, false);
    if (ge == FatError::None) ge = v.reserve_clusters(std::vector<uint32_t>(cs.begin() + long(had), cs.end()));
    // Zeroing starts at the old size, not at the first new cluster, so leftover bytes in the old
    // last cluster do not show up as file data.
    if (ge == FatError::None) ge = v.transfer(cs, old_size, nullptr, nullptr, size - old_size);
    if (ge != FatError::None) {
        v.discard();
        return ge;
    }
    TRY(v.flush());
    e.size = size;
    TRY(v.put_entry(f.entry_lba, f.entry_offset, e));
    f.entry = e;
    return FatError::None;
}

FatError Volume::set_stamp(FileRef& f, Stamp s) {
    Impl& v = *impl_;
    TRY(v.writable());
    DirEntry e = f.entry;
    e.stamp = s;
    TRY(v.put_entry(f.entry_lba, f.entry_offset, e));
    f.entry = e;
    return FatError::None;
}

// --- Whole files (Volume::read_file, write_file, copy_from) ------------------

FatError Volume::read_file(const std::string& path, std::vector<uint8_t>& data) {
    FileRef f;
    TRY(open(path, f));
    // The size is only believed once the chain is known to hold it.
    std::vector<uint32_t> cs;
    TRY(impl_->file_chain(f.entry, cs));
    data.resize(f.entry.size);
    uint32_t got = 0;
    TRY(read(f, 0, data.data(), f.entry.size, got));
    data.resize(got);
    return FatError::None;
}

FatError Volume::read_file(const std::string& path, const Sink& sink, DirEntry* entry) {
    Impl& v = *impl_;
    FileRef f;
    TRY(open(path, f));
    std::vector<uint32_t> cs;
    TRY(v.file_chain(f.entry, cs));
    // Handed out before the first piece, so a sink can already use the size and stamp.
    if (entry) *entry = f.entry;
    const uint32_t size = f.entry.size;
    DataBuffer buf(std::min<uint64_t>(Impl::PIECE, (uint64_t(size) + SECTOR_SIZE - 1) / SECTOR_SIZE * SECTOR_SIZE));
    return v.each_piece(cs, size, [&](uint32_t first, uint32_t at, uint32_t n) {
        // Whole sectors are read, which is why the buffer is rounded up, but the sink is told of
        // the file's own n bytes only.
        TRY(v.read_sec(v.cluster_lba(first), buf.data(), (n + SECTOR_SIZE - 1) / SECTOR_SIZE));
        return sink(at, buf.data(), n);
    });
}

FatError Volume::write_file(const std::string& path, const std::vector<uint8_t>& data, Stamp stamp,
                            uint8_t attr) {
    // A size that does not fit the entry's 32-bit field is refused before the cast below would cut
    // it.
    if (data.size() > 0xFFFFFFFFu) return FatError::DiskFull;
    return write_file(
        path, uint32_t(data.size()),
        [&](uint32_t offset, uint8_t* buf, uint32_t n) {
            std::memcpy(buf, data.data() + offset, n);
            return FatError::None;
        },
        stamp, attr);
}

FatError Volume::write_file(const std::string& path, uint32_t size, const Source& source, Stamp stamp,
                            uint8_t attr, int host_fd) {
    Impl& v = *impl_;
    TRY(v.writable());
    Impl::FileTarget t;
    TRY(v.place_file(path, t));
    const uint32_t cb = v.g.cluster_bytes();
    const uint32_t need = uint32_t((uint64_t(size) + cb - 1) / cb);
    std::vector<uint32_t> cs;
    // The new chain is allocated while the old file still keeps its own, so a failure up to here
    // costs the old file nothing.
    FatError a = v.allocate(need, 0, cs);
    if (v.fits_in_place(a, t, need)) {
        // No room for old and new side by side; a new file that would not
        // fit even in the old one's place leaves it alone.
        TRY(v.release_replaced(t));
        a = v.allocate(need, 0, cs);
    }
    // From here `a` carries the first failure past the remaining steps to give_back. An empty file
    // has need = 0 and ends with an empty cs and first cluster 0.
    if (a == FatError::None) a = v.reserve_clusters(cs);
    if (a == FatError::None) a = v.write_runs(cs, size, source, host_fd);
    if (a != FatError::None) return v.give_back(cs, a);
    // The new chain must reach the disk before its entry does; while holding, enter_file and
    // settle take care of that.
    if (!v.holding) TRY(v.flush());
    DirEntry e;
    if (t.found) e = t.old.entry;
    std::memcpy(e.raw, t.raw, 11);
    e.name = show_83(t.raw);
    e.attr = attr & uint8_t(ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE);
    e.stamp = stamp;
    e.first_cluster = uint16_t(cs.empty() ? 0 : cs[0]);
    e.size = size;
    return v.enter_file(t, e, cs);
}

FatError Volume::copy_from(Volume& src, const std::string& from, const std::string& path, Stamp stamp,
                           uint8_t attr, bool* source_failed) {
    if (source_failed) *source_failed = false;
    Impl& s = *src.impl_;
    FileRef f;
    std::vector<uint32_t> scs;
    FatError e = src.open(from, f);
    if (e == FatError::None) e = s.file_chain(f.entry, scs);
    if (e != FatError::None) {
        // Tells the caller which volume an error belongs to, as the code alone could come from
        // either.
        if (source_failed) *source_failed = true;
        return e;
    }
    // The source's runs of neighbouring clusters are read straight into
    // the pieces write_file asks for.
    bool pulled_bad = false;
    e = write_file(
        path, f.entry.size,
        [&](uint32_t offset, uint8_t* buf, uint32_t n) {
            // Whole sectors (the source's chain holds them): one device
            // call per run, the last sector included.
            const uint32_t whole = (n + SECTOR_SIZE - 1) / SECTOR_SIZE * SECTOR_SIZE;
            FatError r = s.transfer(scs, offset, buf, nullptr, whole);
            // write_file passes this error on like one of its own, so the flag is what marks it as
            // the source's.
            if (r != FatError::None) pulled_bad = true;
            return r;
        },
        stamp, attr);
    if (pulled_bad) {
        if (source_failed) *source_failed = true;
        // The explanation was recorded on the source volume; it is copied so that it can be found
        // on the volume the copy was called on.
        if (&src != this) impl_->detail = s.detail;
    }
    return e;
}

}  // namespace pc::fat
