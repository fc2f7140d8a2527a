// Little-endian words and double words in byte buffers, the order of the
// PC's memory and of every on-disk structure it writes (boot sectors,
// directory entries, partition tables, image files).
#pragma once
#include <cstdint>
#include <vector>

namespace pc {

inline uint16_t get_le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t get_le32(const uint8_t* p) { return uint32_t(get_le16(p)) | (uint32_t(get_le16(p + 2)) << 16); }
inline void put_le16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void put_le32(uint8_t* p, uint32_t v) {
    put_le16(p, uint16_t(v));
    put_le16(p + 2, uint16_t(v >> 16));
}
inline void append_le32(std::vector<uint8_t>& out, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    out.insert(out.end(), b, b + 4);
}

}  // namespace pc
