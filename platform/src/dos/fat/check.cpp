// The whole-volume check: every chain whole, owned once and as long as its
// file.

#include "dos/fat/volume_impl.h"

namespace pc::fat {

FatError Volume::check() {
    Impl& v = *impl_;
    // The FAT as copy 1 gives it (the newer one, see settle_fats).
    // Every chain, owned once.  A directory that appears twice (a loop in
    // the tree) shares its clusters and is caught like a cross-link.
    std::vector<uint8_t> owned(size_t(v.max_cluster()) + 1, 0);
    auto chain_of = [&](uint32_t first, std::vector<uint32_t>& cs, const std::string& who) {
        FatError e = v.chain(first, cs);
        return e == FatError::Corrupt ? v.corrupt(who + ": " + v.detail) : e;
    };
    auto claim = [&](const std::vector<uint32_t>& cs, const std::string& who) {
        for (uint32_t c : cs) {
            if (owned[c]) return v.corrupt(who + " shares cluster " + std::to_string(c) + " with another entry");
            owned[c] = 1;
        }
        return FatError::None;
    };
    struct Pending {
        Dir dir;
        std::string path;
    };
    std::vector<Pending> todo{{Dir{}, "\\"}};
    while (!todo.empty()) {
        Pending p = todo.back();
        todo.pop_back();
        std::vector<uint32_t> cs;
        if (!p.dir.root) {
            TRY(chain_of(p.dir.cluster, cs, "directory " + p.path));
            TRY(claim(cs, "directory " + p.path));
        }
        std::vector<DirEntry> entries;
        TRY(v.scan(p.dir, [&](const Slot& s) {
            entries.push_back(s.entry);
            return false;
        }));
        for (const DirEntry& e : entries) {
            if (e.is_label() || e.name == "." || e.name == "..") continue;
            const std::string path = (p.dir.root ? "\\" : p.path + "\\") + e.name;
            if (e.first_cluster == 1 || e.first_cluster > v.max_cluster())
                return v.corrupt((e.is_dir() ? "directory " : "file ") + path + " points outside the volume");
            if (e.is_dir()) {
                if (e.first_cluster == 0) return v.corrupt("directory " + path + " has no clusters");
                todo.push_back({Dir{false, e.first_cluster}, path});
                continue;
            }
            TRY(chain_of(e.first_cluster, cs, "file " + path));
            const uint64_t need = (uint64_t(e.size) + v.g.cluster_bytes() - 1) / v.g.cluster_bytes();
            if (cs.size() != need)
                return v.corrupt("file " + path + " holds " + std::to_string(cs.size()) +
                                 " clusters for its size of " + std::to_string(e.size) + " bytes");
            TRY(claim(cs, "file " + path));
        }
    }
    return FatError::None;
}

}  // namespace pc::fat
