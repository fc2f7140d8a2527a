// A session as an asciicast v2 file (the format asciinema plays): a JSON
// header line, then one JSON array [seconds, "o", "text"] per screen
// change, the text being what an ANSI terminal of 80x25 needs to show the
// new screen (cursor moves, SGR colours, UTF-8 glyphs; only the cells that
// changed).  Time comes from the caller: the host's clock in the
// terminal, the machine's virtual clock headless.
#pragma once
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "pc/video.h"

namespace pc {

class ScreenCast {
public:
    // Writes the header at once.  `out` must outlive the cast.
    explicit ScreenCast(std::ostream& out, const std::string& title = "");

    // The screen changed at `t` seconds: drawn now, or, when the previous
    // frame is less than a frame period old, at the next settle().
    void changed(const Video& v, double t);
    // Draws a change held back by changed() (the program waits for a key,
    // the run ends).
    void settle(const Video& v, double t);
    // The screen as a terminal showed it at `t`: drawn now (the terminal
    // paces its own drawing).
    void shown(const Video& v, double t) { frame(v, t); }

    // The terminal text that turns `from` (nothing: a cleared screen) into
    // the screen of `v`.
    static std::string ansi_update(const std::optional<Screen>& from, const Video& v);

private:
    void frame(const Video& v, double t);
    std::ostream& out_;
    std::optional<Screen> shown_;
    int cursor_row_ = -1, cursor_col_ = -1;
    bool cursor_visible_ = true;
    double last_t_ = -1;
    bool pending_ = false;
};

// The SGR parameters of a PC attribute on an ANSI terminal ("0;37;40",
// bright foregrounds as 90-97, the monochrome adapter's underline,
// intensity, reverse and invisible on mode 7).
std::string ansi_sgr(uint8_t attr, bool monochrome);

}  // namespace pc
