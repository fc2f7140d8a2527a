// A mounted FAT12/FAT16 volume: the boot sector checked, mounting, and the
// volume's numbers.  The operations are in the sources volume_impl.h names.
#include "dos/fat/volume_impl.h"
#include "pc/byte_order.h"
#include "pc/hw/disk_status.h"

namespace pc::fat {

// --- Boot sector -------------------------------------------------------------

FatError parse_boot_sector(const uint8_t* s, uint32_t device_sectors, Geometry& g, std::string& detail) {
    auto bad = [&](const char* what) {
        detail = what;
        return FatError::Corrupt;
    };
    if (!(s[0] == 0xEB || s[0] == 0xE9)) return FatError::NoFilesystem;
    uint16_t bps = get_le16(s + 11);
    g.spc = s[13];
    g.reserved = get_le16(s + 14);
    g.nfats = s[16];
    g.root_entries = get_le16(s + 17);
    g.total = get_le16(s + 19);
    g.media = s[21];
    g.spf = get_le16(s + 22);
    g.spt = get_le16(s + 24);
    g.heads = get_le16(s + 26);
    if (g.total == 0) g.total = get_le32(s + 32);
    if (bps == 0 && g.spc == 0 && g.spf == 0) return FatError::NoFilesystem;
    if (bps != SECTOR_SIZE) return bad("the sector size is not 512 bytes");
    if (g.spc == 0 || (g.spc & (g.spc - 1)) != 0) return bad("the cluster size is not a power of two");
    if (g.reserved == 0) return bad("no reserved sector");
    if (g.nfats == 0 || g.nfats > 4) return bad("the number of FATs is impossible");
    if (g.root_entries == 0) return bad("the root directory has no entries");
    if (g.spf == 0) return bad("the FAT has no sectors (FAT32 is not supported)");
    if (g.media < 0xF0) return bad("the media byte is impossible");
    if (g.total == 0) return bad("the volume has no sectors");
    if (g.total > device_sectors) return bad("the volume is larger than its disk");
    g.root_secs = (uint32_t(g.root_entries) * ENTRY + SECTOR_SIZE - 1) / SECTOR_SIZE;
    g.root_lba = g.reserved + g.nfats * g.spf;
    g.data_lba = g.root_lba + g.root_secs;
    if (uint64_t(g.data_lba) >= g.total) return bad("the system area fills the volume");
    g.clusters = (g.total - g.data_lba) / g.spc;
    if (g.clusters == 0) return bad("the volume has no data clusters");
    if (g.clusters >= 65525) return bad("too many clusters for FAT16 (FAT32 is not supported)");
    g.bits = g.clusters < 4085 ? 12 : 16;
    uint64_t fat_entries = uint64_t(g.spf) * SECTOR_SIZE * 8 / g.bits;
    if (fat_entries < uint64_t(g.clusters) + 2) return bad("the FAT is too small for the volume");
    return FatError::None;
}

// --- Volume ------------------------------------------------------------------

Volume::Volume(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Volume::~Volume() {
    // Entries still held are written now; a device that fails here leaves
    // lost clusters, never an entry without its chain.
    try {
        if (impl_) impl_->settle();
    } catch (...) {
    }
}

void Volume::hold_entries() { impl_->holding = true; }

FatError Volume::settle() {
    Impl& v = *impl_;
    FatError e = v.settle();
    v.holding = false;
    return e;
}

std::unique_ptr<Volume> Volume::mount(BlockDevice& dev, FatError& error, std::string* detail) {
    uint8_t boot[SECTOR_SIZE];
    int s = dev.sector_count() == 0 ? hw::BIOS_DISK_TIMEOUT : dev.read(0, 1, boot);
    if (s) {
        error = s == hw::BIOS_DISK_WRITE_PROTECTED ? FatError::WriteProtected : FatError::DeviceError;
        if (detail) *detail = "sector 0 cannot be read";
        return nullptr;
    }
    auto impl = std::make_unique<Impl>(dev);
    std::string why;
    error = parse_boot_sector(boot, dev.sector_count(), impl->g, why);
    if (detail) *detail = why;
    if (error != FatError::None) return nullptr;
    return std::unique_ptr<Volume>(new Volume(std::move(impl)));
}

void Volume::set_clock(std::function<Stamp()> now) { impl_->clock = std::move(now); }
int Volume::fat_bits() const { return impl_->g.bits; }
uint32_t Volume::cluster_bytes() const { return impl_->g.cluster_bytes(); }
uint32_t Volume::cluster_count() const { return impl_->g.clusters; }
uint8_t Volume::media() const { return impl_->g.media; }
const std::string& Volume::detail() const { return impl_->detail; }

FatError Volume::free_clusters(uint32_t& count) {
    FatError e = impl_->count_free(count);
    if (e != FatError::None) count = 0;
    return e;
}

}  // namespace pc::fat
