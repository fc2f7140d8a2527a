// The launcher's text on standard output and standard error, through the C
// library's streams (stdout buffered, stderr not), so whatever else writes
// to them keeps its order.  No C++ stream object is made at start: a start
// that prints nothing pays nothing for them.
#pragma once
#include <cstdio>
#include <string_view>

namespace qevpc {

inline void write_stdout(std::string_view s) { std::fwrite(s.data(), 1, s.size(), stdout); }
// One call for a whole message: a line on standard error is one write.
// What standard output holds back goes out first, so that the two read
// in the order they were said where they meet (2>&1 into a file or pipe).
inline void write_stderr(std::string_view s) {
    std::fflush(stdout);
    std::fwrite(s.data(), 1, s.size(), stderr);
}
inline void flush_stdout() { std::fflush(stdout); }

}  // namespace qevpc
