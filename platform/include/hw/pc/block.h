// A run of 512-byte sectors addressed by number: a whole fixed disk, a
// partition of one, or the diskette in a drive.  The disk layer provides
// them (with the physical rules applied: a sector on an unformatted or bad
// track fails); the FAT layer reads and writes volumes through them.
#pragma once
#include <cstdint>

namespace pc {

constexpr uint32_t SECTOR_SIZE = 512;

class BlockDevice {
public:
    virtual ~BlockDevice() = default;
    virtual uint32_t sector_count() const = 0;
    // 0 on success, else a BIOS disk status (0x04 record not found, 0x03
    // write protected, 0x80 not ready/no medium, ...).  Never throws for a
    // bad sector.
    virtual int read(uint32_t lba, uint32_t count, uint8_t* buffer) = 0;
    virtual int write(uint32_t lba, uint32_t count, const uint8_t* buffer) = 0;
    // Whether sectors [lba, lba + count) can be read, as the BIOS's verify
    // finds them (0 or the status read() would give), without moving their
    // data anywhere.  A device without a check of its own reads them.
    virtual int verify(uint32_t lba, uint32_t count);
    virtual bool read_only() const { return false; }
    // Makes sure sectors [lba, lba + count) can be written without the host
    // running out of space (blocks of a sparse image are allocated now).
    // Throws HostDiskFull (pc/events.h) when the host file system is full;
    // otherwise 0 or a status as write() gives.  Devices without host
    // storage have nothing to do.
    virtual int reserve(uint32_t lba, uint32_t count) {
        (void)lba;
        (void)count;
        return 0;
    }
    // Writes sectors [lba, lba + count) with the bytes of the host file
    // open for reading as `fd`, from its byte `offset` on, copied by the
    // host from that file into the device's storage without a buffer
    // between.  0 or a status as write() gives for the same sectors, or
    // NOT_COPIED when the device cannot take them that way (no host file
    // below it, no copy between these files, the source ends early, a host
    // error): the caller then writes the bytes with write(), which gives
    // the real status.  After NOT_COPIED the sectors may hold part of the
    // new bytes, so only sectors nothing names yet (a new file's free
    // clusters) are written this way.  Devices without host storage never
    // copy.
    static constexpr int NOT_COPIED = -1;
    virtual int write_from_host(uint32_t lba, uint32_t count, int fd, uint64_t offset) {
        (void)lba;
        (void)count;
        (void)fd;
        (void)offset;
        return NOT_COPIED;
    }
};

inline int BlockDevice::verify(uint32_t lba, uint32_t count) {
    uint8_t buf[64 * SECTOR_SIZE];
    while (count > 0) {
        const uint32_t n = count < 64 ? count : 64;
        if (int st = read(lba, n, buf)) return st;
        lba += n;
        count -= n;
    }
    return 0;
}

}  // namespace pc
