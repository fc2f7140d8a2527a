// The host's blocks under an image file: reserving them before a write and
// giving them back.  The one place that knows how the host file system does
// either (host_blocks.cpp); an image file asks it and falls back to plain
// writes where the host cannot.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

namespace pc::host_blocks {

enum class Reserve {
    Done,         // the blocks are the file's
    Full,         // the host has no room for them (errno says why)
    Unsupported,  // the host cannot reserve: the writes themselves tell
    Failed,       // another error (errno)
};

// Allocates the blocks of [offset, offset + n) without changing the file's
// size.
Reserve reserve(int fd, uint64_t offset, uint64_t n);

// Frees the blocks of [offset, offset + n), which then read as zeros, the
// size kept.  False when the host cannot: the caller writes zeros.
bool punch_hole(int fd, uint64_t offset, uint64_t n);

// Copies n bytes of file `from` at `from_offset` into file `to` at
// `offset` inside the host (the bytes pass through no buffer of ours).
// True only when all of them were copied; false when the host cannot copy
// between these files, `from` ends early or anything fails: the caller
// then writes the bytes itself, and its write finds any error (part of the
// range may hold the new bytes by then).
bool copy_range(int to, uint64_t offset, int from, uint64_t from_offset, uint64_t n);

// The byte ranges [first, last) of the first `size` bytes that may hold
// data; everything when the host cannot tell holes from data.
std::vector<std::pair<uint64_t, uint64_t>> data_ranges(int fd, uint64_t size);

}  // namespace pc::host_blocks
