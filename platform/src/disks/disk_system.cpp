// Interim bodies while the disk devices are being written: no disks yet.
#include "pc/disks.h"

namespace pc {
class FixedDisk {};
class DisketteDrive {};
class DiskController {};
struct DiskSystem::Bios {};

DiskSystem::DiskSystem(Machine& m) : m_(m) {}
DiskSystem::~DiskSystem() = default;
int DiskSystem::fixed_disk_count() const { return 0; }
BlockDevice* DiskSystem::fixed_disk(int) { return nullptr; }
DiskGeometry DiskSystem::bios_geometry(int) const { return {}; }
DiskGeometry DiskSystem::physical_geometry(int) const { return {}; }
bool DiskSystem::high_capacity(int) const { return false; }
std::filesystem::path DiskSystem::image_path(int) const { return {}; }
std::optional<TrackState> DiskSystem::track_state(int, int, int) const { return std::nullopt; }
int DiskSystem::diskette_drive_type(int) const { return FD_NONE; }
BlockDevice* DiskSystem::diskette(int) { return nullptr; }
DiskGeometry DiskSystem::diskette_geometry(int) const { return {}; }
uint32_t DiskSystem::diskette_changes(int) const { return 0; }
std::vector<std::filesystem::path> DiskSystem::shelf() const { return {}; }
void DiskSystem::insert_diskette(int, const std::filesystem::path&) {}
void DiskSystem::eject_diskette(int) {}
std::optional<std::filesystem::path> DiskSystem::inserted(int) const { return std::nullopt; }
std::optional<DiskTypeInfo> builtin_disk_type(int) { return std::nullopt; }
void encode_parameter_table(const DiskTypeInfo&, uint8_t out[16]) { for (int i = 0; i < 16; ++i) out[i] = 0; }
std::optional<DiskGeometry> diskette_geometry_for_size(uint64_t) { return std::nullopt; }
}  // namespace pc
