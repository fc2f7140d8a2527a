/*
 * Keeps the latest stop signal in one atomic, set by the handler or by request, which
 * check_stop_signal turns into a PowerOff exception.
 */
#include <signal.h>

#include <atomic>

#include "pc/console.h"
#include "pc/events.h"

namespace pc {

namespace {
std::atomic<int> g_stop{0};
// A handler may interrupt any code, so the store must not need a lock.
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void note_stop(int sig) { g_stop.store(sig); }
}  // namespace

void install_stop_signals() {
    struct sigaction sa {};
    sa.sa_handler = note_stop;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a blocking poll()/read() returns at once
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

int stop_signal() { return g_stop.load(); }
void request_stop(int sig) { g_stop.store(sig); }
void clear_stop_signal() { g_stop.store(0); }

void check_stop_signal() {
    // The value stays set, so later checks throw again until it is cleared.
    if (g_stop.load() != 0) throw PowerOff();
}

}  // namespace pc
