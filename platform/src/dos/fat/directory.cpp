// Directories: entries decoded and written, names looked up along a path,
// free slots; and the operations on names (list, stat, mkdir, rmdir,
// remove, set_attr, rename, the volume label).
#include <cctype>
#include <cstring>

#include "dos/fat/volume_impl.h"
#include "pc/byte_order.h"

namespace pc::fat {

// --- Entries -----------------------------------------------------------------

DirEntry parse_entry(const uint8_t* p) {
    DirEntry d;
    std::memcpy(d.raw, p, 11);
    d.attr = p[11];
    d.stamp.time = get_le16(p + 22);
    d.stamp.date = get_le16(p + 24);
    d.first_cluster = get_le16(p + 26);
    d.size = get_le32(p + 28);
    if (d.is_label())
        d.name.assign(d.raw, 11);
    else
        d.name = show_83(d.raw);
    return d;
}

void store_entry(uint8_t* p, const DirEntry& d) {
    std::memcpy(p, d.raw, 11);
    p[11] = d.attr;
    // Bytes 12-21 are reserved in DOS 3.30.  Later systems keep a creation
    // time and date (14-17) and an access date (18-19) there, and some
    // readers list those instead of the modification stamp (DOSBox 0.74
    // shows 00-00-1980 for an entry whose creation date is zero).  They get
    // the entry's stamp, as mcopy writes them, so every reader shows one date.
    std::memset(p + 12, 0, 10);
    put_le16(p + 14, d.stamp.time);
    put_le16(p + 16, d.stamp.date);
    put_le16(p + 18, d.stamp.date);
    put_le16(p + 22, d.stamp.time);
    put_le16(p + 24, d.stamp.date);
    put_le16(p + 26, d.first_cluster);
    put_le32(p + 28, d.size);
}

// --- Directories -------------------------------------------------------------

FatError Volume::Impl::dir_sectors(const Dir& d, std::vector<uint32_t>& lbas) {
    lbas.clear();
    if (d.root) {
        for (uint32_t i = 0; i < g.root_secs; ++i) lbas.push_back(g.root_lba + i);
        return FatError::None;
    }
    std::vector<uint32_t> cs;
    TRY(chain(d.cluster, cs));
    if (cs.empty()) return corrupt("directory without clusters");
    for (uint32_t c : cs)
        for (uint32_t i = 0; i < g.spc; ++i) lbas.push_back(cluster_lba(c) + i);
    return FatError::None;
}

FatError Volume::Impl::find(const Dir& d, const char raw[11], Slot& out, bool& found) {
    if (DirIndex* ix = index_of(d)) {
        auto it = ix->names.find(std::string(raw, 11));
        found = it != ix->names.end();
        if (found) {
            const uint8_t* p = index_entry(*ix, it->second);
            if (!p) return corrupt("directory sector lost from the cache");
            out = Slot{ix->lbas[it->second / (SECTOR_SIZE / ENTRY)], uint16_t(it->second % (SECTOR_SIZE / ENTRY) * ENTRY),
                       parse_entry(p)};
        }
        return FatError::None;
    }
    return each_used(
        d,
        [&](uint32_t lba, uint16_t off, const uint8_t* p) {
            if ((p[11] & (ATTR_VOLUME | ATTR_DIRECTORY)) == ATTR_VOLUME) return false;
            if (std::memcmp(p, raw, 11) != 0) return false;
            out = Slot{lba, off, parse_entry(p)};
            return true;
        },
        &found);
}

FatError Volume::Impl::as_dir(const DirEntry& e, Dir& out) {
    if (e.first_cluster == 0) {  // ".." of a first-level directory
        out = Dir{};
        return FatError::None;
    }
    if (e.first_cluster < 2 || e.first_cluster > max_cluster())
        return corrupt("directory " + e.name + " points outside the volume");
    out = Dir{false, e.first_cluster};
    return FatError::None;
}

std::vector<std::string> Volume::Impl::split(const std::string& path) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : path) {
        if (c == '\\' || c == '/') {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    return parts;
}

FatError Volume::Impl::walk(const std::vector<std::string>& parts, size_t upto, Dir& d) {
    d = Dir{};
    for (size_t i = 0; i < upto; ++i) {
        char raw[11];
        if (make_83(parts[i], raw) != FatError::None) return FatError::BadName;
        if (d.root && (parts[i] == "." || parts[i] == "..")) continue;
        Slot s;
        bool found = false;
        TRY(find(d, raw, s, found));
        if (!found || !s.entry.is_dir()) return FatError::PathNotFound;
        TRY(as_dir(s.entry, d));
    }
    return FatError::None;
}

FatError Volume::Impl::parent_of(const std::string& path, Dir& d, char raw[11], std::string& leaf) {
    auto parts = split(path);
    if (parts.empty()) return FatError::AccessDenied;  // the root itself
    TRY(walk(parts, parts.size() - 1, d));
    leaf = parts.back();
    if (make_83(leaf, raw) != FatError::None) return FatError::BadName;
    return FatError::None;
}

FatError Volume::Impl::lookup(const std::string& path, Slot& s) {
    Dir d;
    char raw[11];
    std::string leaf;
    TRY(parent_of(path, d, raw, leaf));
    bool found = false;
    if (d.root && (leaf == "." || leaf == "..")) return FatError::AccessDenied;
    TRY(find(d, raw, s, found));
    return found ? FatError::None : FatError::NotFound;
}

FatError Volume::Impl::resolve_dir(const std::string& path, Dir& d) {
    auto parts = split(path);
    FatError e = walk(parts, parts.size(), d);
    return e;
}

FatError Volume::Impl::new_name(const std::string& path, FatError dots, NewName& n) {
    std::string leaf;
    TRY(parent_of(path, n.dir, n.raw, leaf));
    if (leaf == "." || leaf == "..") return dots;
    return find(n.dir, n.raw, n.old, n.found);
}

FatError Volume::Impl::free_slot(const Dir& d, uint32_t& lba, uint16_t& off) {
    constexpr uint32_t PER_SECTOR = SECTOR_SIZE / ENTRY;
    DirIndex* ix = index_of(d);
    if (ix) {
        // The first deleted entry, else the end mark.
        const uint32_t s = ix->free.empty() ? ix->end : *ix->free.begin();
        if (s < ix->slots()) {
            lba = ix->lbas[s / PER_SECTOR];
            off = uint16_t(s % PER_SECTOR * ENTRY);
            return FatError::None;
        }
    } else {
        std::vector<uint32_t> lbas;
        TRY(dir_sectors(d, lbas));
        uint8_t buf[SECTOR_SIZE];
        for (uint32_t s : lbas) {
            TRY(read_dir_sec(s, buf));
            for (uint16_t o = 0; o < SECTOR_SIZE; o += ENTRY) {
                if (buf[o] == 0x00 || buf[o] == 0xE5) {
                    lba = s;
                    off = o;
                    return FatError::None;
                }
            }
        }
    }
    if (d.root) return FatError::DirFull;
    std::vector<uint32_t> cs, added;
    TRY(chain(d.cluster, cs));
    TRY(allocate(1, cs.back(), added));
    FatError e = zero_clusters(added);
    if (e != FatError::None) {
        discard();
        return e;
    }
    TRY(flush());
    lba = cluster_lba(added[0]);
    off = 0;
    // The index takes the new sectors: all free, the end mark at the first.
    const uint32_t key = dir_key(d);
    ix = dir_index.count(key) ? &dir_index[key] : nullptr;  // (the writes may have dropped it)
    if (ix) {
        for (uint32_t i = 0; i < g.spc && ix; ++i) {
            const uint32_t s = lba + i;
            if (indexed_lba.count(s) || dir_cache.size() >= 4096) {
                drop_index(key);
                ix = nullptr;
                break;
            }
            dir_cache[s].fill(0);
            indexed_lba[s] = {key, uint32_t(ix->lbas.size())};
            note_dir_sector(s);
            ix->lbas.push_back(s);
        }
    }
    return FatError::None;
}

FatError Volume::Impl::put_entry(uint32_t lba, uint16_t off, const DirEntry& e) {
    uint8_t buf[SECTOR_SIZE];
    TRY(read_dir_sec(lba, buf));
    store_entry(buf + off, e);
    return write_sec(lba, buf);
}

FatError Volume::Impl::mark_deleted(uint32_t lba, uint16_t off) {
    uint8_t buf[SECTOR_SIZE];
    TRY(read_dir_sec(lba, buf));
    buf[off] = 0xE5;
    return write_sec(lba, buf);
}

FatError Volume::Impl::add_entry(const Dir& d, const DirEntry& e, Slot& out) {
    uint32_t lba = 0;
    uint16_t off = 0;
    TRY(free_slot(d, lba, off));
    TRY(put_entry(lba, off, e));
    out = Slot{lba, off, e};
    return FatError::None;
}

// --- Operations on names -----------------------------------------------------

FatError Volume::list(const std::string& dir, const std::string& pattern, std::vector<DirEntry>& out) {
    out.clear();
    Impl& v = *impl_;
    Dir d;
    TRY(v.resolve_dir(dir, d));
    char pat[11];
    bool all = pattern.empty();
    if (!all && make_83(pattern, pat, true) != FatError::None) return FatError::BadName;
    return v.scan(d, [&](const Slot& s) {
        if (all || match_83(s.entry.raw, pat)) out.push_back(s.entry);
        return false;
    });
}

FatError Volume::stat(const std::string& path, DirEntry& out) {
    Impl& v = *impl_;
    if (Impl::split(path).empty()) {
        out = DirEntry{};
        std::memset(out.raw, ' ', 11);
        out.name = "\\";
        out.attr = ATTR_DIRECTORY;
        return FatError::None;
    }
    Slot s;
    TRY(v.lookup(path, s));
    out = s.entry;
    return FatError::None;
}

bool Volume::is_directory(const std::string& path) {
    Dir d;
    return impl_->resolve_dir(path, d) == FatError::None;
}

FatError Volume::mkdir(const std::string& path) {
    Impl& v = *impl_;
    TRY(v.writable());
    Impl::NewName n;
    TRY(v.new_name(path, FatError::Exists, n));
    if (n.found) return FatError::Exists;
    const Dir& parent = n.dir;
    // Room for the entry first, so a full root leaves nothing allocated.
    uint32_t lba = 0;
    uint16_t off = 0;
    TRY(v.free_slot(parent, lba, off));
    std::vector<uint32_t> got;
    TRY(v.allocate(1, 0, got));
    if (FatError re = v.reserve_clusters(got); re != FatError::None) {
        v.discard();
        return re;
    }
    Stamp now = v.now();
    std::vector<uint8_t> cl(v.g.cluster_bytes(), 0);
    DirEntry dot, dotdot;
    std::memcpy(dot.raw, ".          ", 11);
    std::memcpy(dotdot.raw, "..         ", 11);
    dot.attr = dotdot.attr = ATTR_DIRECTORY;
    dot.stamp = dotdot.stamp = now;
    dot.first_cluster = uint16_t(got[0]);
    dotdot.first_cluster = parent.root ? 0 : parent.cluster;
    store_entry(cl.data(), dot);
    store_entry(cl.data() + ENTRY, dotdot);
    FatError e = v.write_sec(v.cluster_lba(got[0]), cl.data(), v.g.spc);
    if (e == FatError::None) e = v.flush();
    if (e != FatError::None) {
        v.discard();
        return e;
    }
    DirEntry ent;
    std::memcpy(ent.raw, n.raw, 11);
    ent.name = show_83(n.raw);
    ent.attr = ATTR_DIRECTORY;
    ent.stamp = now;
    ent.first_cluster = uint16_t(got[0]);
    e = v.put_entry(lba, off, ent);
    if (e != FatError::None) {
        v.fat_set(got[0], 0);
        v.flush();
    }
    return e;
}

FatError Volume::rmdir(const std::string& path) {
    Impl& v = *impl_;
    TRY(v.writable());
    Slot s;
    TRY(v.lookup(path, s));
    if (!s.entry.is_dir()) return FatError::NotDirectory;
    Dir d;
    TRY(v.as_dir(s.entry, d));
    if (d.root) return v.corrupt("directory " + s.entry.name + " points at the root");
    bool other = false;
    TRY(v.scan(
        d, [&](const Slot& x) { return !(x.entry.name == "." || x.entry.name == ".."); }, &other));
    if (other) return FatError::NotEmpty;
    TRY(v.mark_deleted(s.lba, s.offset));
    TRY(v.free_chain(s.entry.first_cluster));
    return v.flush();
}

FatError Volume::remove(const std::string& path) {
    Impl& v = *impl_;
    TRY(v.writable());
    Slot s;
    TRY(v.lookup(path, s));
    if (s.entry.is_dir() || (s.entry.attr & ATTR_READONLY)) return FatError::AccessDenied;
    // Check the chain before anything changes, so a damaged file is refused
    // whole.
    std::vector<uint32_t> cs;
    TRY(v.chain(s.entry.first_cluster, cs));
    TRY(v.mark_deleted(s.lba, s.offset));
    TRY(v.free_chain(s.entry.first_cluster));
    return v.flush();
}

FatError Volume::set_attr(const std::string& path, uint8_t attr) {
    Impl& v = *impl_;
    TRY(v.writable());
    Slot s;
    TRY(v.lookup(path, s));
    if (attr & (ATTR_VOLUME | ATTR_DIRECTORY)) return FatError::AccessDenied;
    s.entry.attr = uint8_t((s.entry.attr & ATTR_DIRECTORY) | attr);
    return v.put_entry(s.lba, s.offset, s.entry);
}

FatError Volume::rename(const std::string& from, const std::string& to) {
    Impl& v = *impl_;
    TRY(v.writable());
    Slot s;
    TRY(v.lookup(from, s));
    Dir d_from;
    char raw_from[11];
    std::string leaf;
    TRY(v.parent_of(from, d_from, raw_from, leaf));
    Impl::NewName n;
    TRY(v.new_name(to, FatError::AccessDenied, n));
    if (n.found) return FatError::Exists;
    const Dir& d_to = n.dir;
    const char* raw_to = n.raw;
    bool same_dir = d_from.root == d_to.root && d_from.cluster == d_to.cluster;
    if (s.entry.is_dir() && !same_dir) return FatError::AccessDenied;
    DirEntry e = s.entry;
    std::memcpy(e.raw, raw_to, 11);
    e.name = show_83(raw_to);
    if (same_dir) return v.put_entry(s.lba, s.offset, e);
    // Room in the new directory first; then the old entry goes before the
    // new one is written, so that two entries never name one chain.
    uint32_t lba = 0;
    uint16_t off = 0;
    TRY(v.free_slot(d_to, lba, off));
    TRY(v.mark_deleted(s.lba, s.offset));
    FatError pe = v.put_entry(lba, off, e);
    if (pe != FatError::None) v.put_entry(s.lba, s.offset, s.entry);
    return pe;
}

FatError Volume::get_label(std::string& label) {
    Impl& v = *impl_;
    bool found = false;
    TRY(v.scan(
        Dir{},
        [&](const Slot& s) {
            if (!s.entry.is_label()) return false;
            label = s.entry.name;
            return true;
        },
        &found));
    return found ? FatError::None : FatError::NotFound;
}

FatError Volume::set_label(const std::string& text) {
    Impl& v = *impl_;
    TRY(v.writable());
    if (text.size() > 11) return FatError::BadName;
    char raw[11];
    std::memset(raw, ' ', 11);
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c != ' ' && !name_char_ok(c)) return FatError::BadName;
        raw[i] = char(std::toupper(c));
    }
    if (!text.empty() && raw[0] == ' ') return FatError::BadName;
    Slot old;
    bool found = false;
    TRY(v.scan(
        Dir{},
        [&](const Slot& s) {
            if (!s.entry.is_label()) return false;
            old = s;
            return true;
        },
        &found));
    // A boot sector with the extended parameter block carries the label too.
    uint8_t boot[SECTOR_SIZE];
    TRY(v.read_sec(0, boot));
    if (boot[38] == 0x29) {
        std::memcpy(boot + 43, text.empty() ? "NO NAME    " : raw, 11);
        TRY(v.write_sec(0, boot));
    }
    if (text.empty()) return found ? v.mark_deleted(old.lba, old.offset) : FatError::None;
    DirEntry e;
    std::memcpy(e.raw, raw, 11);
    e.name.assign(raw, 11);
    e.attr = ATTR_VOLUME;
    e.stamp = v.now();
    if (found) return v.put_entry(old.lba, old.offset, e);
    Slot placed;
    return v.add_entry(Dir{}, e, placed);
}

}  // namespace pc::fat
