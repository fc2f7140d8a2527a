// The host's side of the machine lock and of the temporary files a save
// names after its process: advisory locks on an open file (the whole file,
// and byte ranges), and whether a process is still running.  The one place that knows how the host does
// either (host_lock.cpp).
#pragma once
#include <cstdint>

namespace pc::host_lock {

enum class Lock {
    Taken,
    Held,    // another holder has it in a conflicting mode
    Failed,  // the host refused (errno says why)
};

// Takes the lock of the open file `fd`, exclusive or shared, without
// waiting; it is released when the file is closed (and when the process
// ends, however it ends).
Lock take(int fd, bool exclusive);
// A write lock on the bytes [start, start + len) of the open file `fd`,
// without waiting, held by that open file alone (not by the process: two
// opens of one file in a process conflict) and released with it; false when
// another holds it or the host refused.
bool take_range(int fd, uint64_t start, uint64_t len);
// Whether another open file holds a lock on any of those bytes.
bool range_held(int fd, uint64_t start, uint64_t len);
// Gives up what take() and take_range() hold of `fd`; called just before
// it is closed.
void release(int fd);
// This process's id, as temporary files and the lock's record name it.
long process_id();
// Whether process `pid` is still running (true when that cannot be told,
// so nothing a live process may use is taken for stale).
bool running(long pid);

}  // namespace pc::host_lock
