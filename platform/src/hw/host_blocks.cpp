// The host's blocks under an image file.
//
// Linux: fallocate(2) reserves (FALLOC_FL_KEEP_SIZE) and punches holes
// (FALLOC_FL_PUNCH_HOLE), so a full host disk is found before the first
// write and a freed range stays sparse; lseek's SEEK_DATA and SEEK_HOLE
// find the data; copy_file_range(2) copies between two files in the
// kernel.
//
// Browser: the machine's files live in the page's memory file system, where
// a file is one array of its whole size: there are no host blocks to
// reserve (a write cannot run out of them) and no holes.  Reserving is
// Unsupported, punching a hole is refused (zeros are written) and the whole
// file may hold data; a copy between files is never made (the caller
// writes the bytes).  The page's storage keeps an all-zero block of an
// image as no block at all, which is its hole, and finds a full storage
// quota when it saves.
#include "hw/host_blocks.h"

#include <cerrno>

#include "pc/events.h"

#if defined(__EMSCRIPTEN__)

namespace pc::host_blocks {

Reserve reserve(int, uint64_t, uint64_t) { return Reserve::Unsupported; }
bool punch_hole(int, uint64_t, uint64_t) { return false; }
bool copy_range(int, uint64_t, int, uint64_t, uint64_t) { return false; }

std::vector<std::pair<uint64_t, uint64_t>> data_ranges(int, uint64_t size) {
    if (size == 0) return {};
    return {{0, size}};
}

}  // namespace pc::host_blocks

#else

#include <fcntl.h>
#include <linux/falloc.h>
#include <unistd.h>

namespace pc::host_blocks {

Reserve reserve(int fd, uint64_t offset, uint64_t n) {
    for (;;) {
        if (fallocate(fd, FALLOC_FL_KEEP_SIZE, off_t(offset), off_t(n)) == 0) return Reserve::Done;
        if (errno == EINTR) continue;
        if (host_full_errno(errno)) return Reserve::Full;
        if (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL) return Reserve::Unsupported;
        return Reserve::Failed;
    }
}

bool punch_hole(int fd, uint64_t offset, uint64_t n) {
    return fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(offset), off_t(n)) == 0;
}

bool copy_range(int to, uint64_t offset, int from, uint64_t from_offset, uint64_t n) {
    loff_t in = loff_t(from_offset), out = loff_t(offset);
    while (n > 0) {
        const ssize_t k = copy_file_range(from, &in, to, &out, size_t(n), 0);
        if (k < 0 && errno == EINTR) continue;
        // EXDEV, ENOSYS, EINVAL, EOPNOTSUPP (no copy between these files),
        // ENOSPC or EIO (the caller's own write tells), or the source's end.
        if (k <= 0) return false;
        n -= uint64_t(k);
    }
    return true;
}

std::vector<std::pair<uint64_t, uint64_t>> data_ranges(int fd, uint64_t size) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    const off_t end = off_t(size);
    off_t pos = 0;
    while (pos < end) {
        off_t data = lseek(fd, pos, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) break;  // only a hole from here on
            return {{uint64_t(pos), uint64_t(end)}};
        }
        off_t hole = lseek(fd, data, SEEK_HOLE);
        if (hole < 0) hole = end;
        out.emplace_back(uint64_t(data), uint64_t(hole));
        pos = hole;
    }
    return out;
}

}  // namespace pc::host_blocks

#endif
