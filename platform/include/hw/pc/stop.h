// Stop requests to a run: SIGINT, SIGTERM and SIGHUP, or the program's own
// side (the terminal went away, a page's power switch).  The handlers only
// note the request; the front ends end the run at their next call (a key
// wait, a poll, a screen change) as a power-off does, so no machine file
// is left half written, and a paced clock cuts its pause short.
#pragma once

namespace pc {

// Sets the signal handlers (idempotent).
void install_stop_signals();
int stop_signal();  // the signal that arrived, 0 when none
void clear_stop_signal();
// The same from the program's side (the terminal went away).
void request_stop(int sig);
// Throws PowerOff when a stop signal arrived.
void check_stop_signal();

}  // namespace pc
