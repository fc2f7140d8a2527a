// Stop requests: SIGINT, SIGTERM and SIGHUP on Linux, noted here and acted
// on by the front ends at their next key wait, poll or screen change.
//
// Browser: a page gets no signals.  Its Power off button asks its front
// end directly, and a tab that is closed ends the process with no code of
// ours running, which the page's storage covers (it keeps only whole saved
// states).  install_stop_signals() has nothing to install; request_stop()
// works as everywhere.
#include <atomic>

#include "pc/events.h"
#include "pc/stop.h"

#if !defined(__EMSCRIPTEN__)
#include <signal.h>
#endif

namespace pc {

namespace {
std::atomic<int> g_stop{0};
static_assert(std::atomic<int>::is_always_lock_free);
}  // namespace

#if defined(__EMSCRIPTEN__)
void install_stop_signals() {}
#else
namespace {
extern "C" void note_stop(int sig) { g_stop.store(sig); }
}  // namespace

void install_stop_signals() {
    struct sigaction sa {};
    sa.sa_handler = note_stop;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a blocking poll()/read() returns at once
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}
#endif

int stop_signal() { return g_stop.load(); }
void request_stop(int sig) { g_stop.store(sig); }
void clear_stop_signal() { g_stop.store(0); }

void check_stop_signal() {
    if (g_stop.load() != 0) throw PowerOff();
}

}  // namespace pc
