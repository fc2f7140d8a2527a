// The BIOS data area at segment 0040h: the offsets this machine's BIOS
// services keep their state at and programs read.  Constants only.
//
// Rules callers keep: words are little-endian; the key buffer pointers
// (BDA_KBD_HEAD, BDA_KBD_TAIL) are offsets within this segment, from
// BDA_KBD_BUF_START up to (not including) BDA_KBD_BUF_END; the video
// entries belong to int 10h, which rewrites them on every mode set.
#pragma once
#include <cstdint>

namespace pc::hw {

constexpr uint16_t BDA_SEG = 0x0040;

constexpr uint16_t BDA_COM_PORTS = 0x00;      // 4 words: serial port addresses
constexpr uint16_t BDA_LPT_PORTS = 0x08;      // 3 words: parallel port addresses
constexpr uint16_t BDA_EQUIPMENT = 0x10;      // word: int 11h equipment list
constexpr uint16_t BDA_MEMORY_KB = 0x13;      // word: int 12h base memory
constexpr uint16_t BDA_KBD_FLAGS = 0x17;      // shift flags
constexpr uint16_t BDA_KBD_HEAD = 0x1A;
constexpr uint16_t BDA_KBD_TAIL = 0x1C;
constexpr uint16_t BDA_KBD_BUFFER = 0x1E;     // 16 key words, to 0x3E
constexpr uint16_t BDA_KBD_BUFFER_END = 0x3E;
constexpr uint16_t BDA_DISKETTE_STATUS = 0x41;  // int 13h status of the last diskette call
constexpr uint16_t BDA_VIDEO_MODE = 0x49;
constexpr uint16_t BDA_VIDEO_COLUMNS = 0x4A;    // word
constexpr uint16_t BDA_VIDEO_PAGE_SIZE = 0x4C;  // word, bytes
constexpr uint16_t BDA_CURSOR_POS = 0x50;       // 8 pages x (column, row)
constexpr uint16_t BDA_CURSOR_SHAPE = 0x60;     // end line, start line
constexpr uint16_t BDA_VIDEO_PAGE = 0x62;
constexpr uint16_t BDA_CRTC_PORT = 0x63;        // word: the adapter's CRT controller index port
constexpr uint16_t CRTC_MONO_PORT = 0x3B4;
constexpr uint16_t CRTC_COLOR_PORT = 0x3D4;
constexpr uint16_t BDA_TICKS = 0x6C;            // dword: timer ticks since midnight
constexpr uint16_t BDA_TICKS_HIGH = 0x6E;
constexpr uint16_t BDA_MIDNIGHT = 0x70;         // the day rolled over since the last read
constexpr uint16_t BDA_MAKER_SPEED = 0x72;      // the maker's: bit 3 low speed (first ROMs)
constexpr uint8_t BDA_MAKER_SPEED_LOW = 0x08;
constexpr uint16_t BDA_DISK_STATUS = 0x74;      // int 13h status of the last fixed disk call
constexpr uint16_t BDA_DISK_COUNT = 0x75;
constexpr uint16_t BDA_KBD_BUF_START = 0x80;    // word: key buffer start offset
constexpr uint16_t BDA_KBD_BUF_END = 0x82;      // word: key buffer end offset
constexpr uint16_t BDA_VIDEO_ROWS = 0x84;       // rows minus one
constexpr uint16_t BDA_MAKER_STATE = 0xB5;      // the maker's: bit 2 low speed (later ROMs)
constexpr uint8_t BDA_MAKER_STATE_LOW = 0x04;

}  // namespace pc::hw
