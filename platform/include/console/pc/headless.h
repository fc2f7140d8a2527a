// The headless front end: the operator is a key script.
//
// Steps (`--keys` takes them comma-separated, a script file one a line
// with `#` comments):
//   Esc, Enter, Up, Down, Left, Right, Home, End, PgUp, PgDn, Ins, Del,
//   Backspace, Tab, Space, F1-F12     a key (names are case-insensitive)
//   0x1C0D                            a raw BIOS key word
//   "text"                            typed key by key (\" \\ \xNN escapes;
//                                     at most MAX_TEXT_STEP characters)
//   wait:N                            N seconds of the operator's time pass
//   work:N                            the now: keys after it come N seconds
//                                     of machine time after the key before
//                                     (while the program works; recorded
//                                     type-ahead)
//   now:KEY  now:"text"               type-ahead: into the key buffer at once
//   expect ROW COL "text"             the screen shows text at ROW, COL
//   expect-attr ROW COL COUNT 0xNN    COUNT cells from ROW, COL have attribute NN
//   screen                            print the screen at this point
//   insert A: FILE / eject A:         change diskettes (FILE absolute or
//                                     relative to the machine directory)
//
// A step is carried out only when the program waits for the operator: a
// blocking key read with an empty buffer, or a key-polling loop in which
// nothing but the clock happened since the previous poll.  Steps run up to
// and including the next key; the now: steps right after a key go into
// the buffer with it (and a leftover now: step is handed to any poll), so
// a script can press Esc while a long operation polls between its work.
// When the program waits and no step is left, the run ends (ScriptEnd).
//
// What a script may hold is bounded (MAX_SCRIPT_BYTES of script file,
// MAX_TEXT_STEP characters of one text), so that whatever it holds, its
// steps take a few megabytes at most: a text is one step, typed from it
// key by key.
#pragma once
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pc/console.h"

namespace pc {

class Video;

// A malformed step: what() names the step (and the script line).
struct ScriptError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The most a script file may hold, and the most characters of one text.
constexpr size_t MAX_SCRIPT_BYTES = 1 << 20;
constexpr size_t MAX_TEXT_STEP = 4096;

struct Step {
    enum Kind : uint8_t { Key, Now, Wait, Work, Expect, ExpectAttr, Screen, Insert, Eject };
    Kind kind = Key;
    uint8_t attr = 0;          // ExpectAttr
    uint8_t drive = 0;         // Insert, Eject: 0 = A:, 1 = B:
    uint16_t key = 0;          // Key, Now (a key word; a text's first)
    int16_t row = 0, col = 0;  // Expect, ExpectAttr
    int16_t count = 0;         // ExpectAttr
    int line = 0;              // script line (0 for --keys)
    double seconds = 0;        // Wait, Work
    std::string text;          // Key, Now: a text typed key by key (code page 437
                               // bytes); Expect: code page 437 bytes; Insert: file
    // The key words the step types: its key, or one per character.
    size_t keys() const { return text.empty() || (kind != Key && kind != Now) ? 1 : text.size(); }
    uint16_t key_at(size_t i) const;
};

std::vector<Step> parse_keys(std::string_view keys);
std::vector<Step> parse_script(std::string_view text);
// The key words `--keys` steps type, in order (the browser page's typing:
// keys and now: keys only); throws ScriptError for any other step.
std::vector<uint16_t> typed_key_words(std::string_view keys);

// Checks an expect step against the screen; throws ExpectFailed naming the
// first mismatching cell (row, column, expected and found).
void check_expect(const Video& v, const Step& s);

class HeadlessConsole : public Console {
public:
    // `out` receives what `screen` steps print; without one they go to the
    // C library's stdout.
    explicit HeadlessConsole(std::vector<Step> steps, std::ostream* out = nullptr);

    // Before the program starts: leading now: steps go into the buffer.
    void start(Machine& m);
    // After the program ended (exit or restart): the steps left that need
    // no operator wait (expect, screen) are checked against the final
    // screen; keys left over are not delivered.
    void finish(Machine& m);

    void wait_key(Machine& m) override;
    void poll_key(Machine& m, bool idle) override;
    void screen_changed(Machine& m) override;
    void beep(Machine&, unsigned) override { ++beeps_; }
    void settle_cast(Machine& m) override;

    unsigned beeps() const { return beeps_; }
    size_t steps_left() const { return steps_.size() - next_; }
    size_t keys_delivered() const { return keys_delivered_; }

private:
    // Runs steps up to and including the next key (and the now: keys that
    // follow it); false when the script is exhausted without a key.
    bool advance(Machine& m);
    void run(Machine& m, const Step& s);
    void push_key(Machine& m, uint16_t key);
    std::vector<Step> steps_;
    size_t next_ = 0;
    size_t typed_ = 0;  // characters of the text of steps_[next_] already typed
    std::ostream* out_;
    double cast_time(Machine& m);  // seconds of virtual time since the cast's first frame
    unsigned beeps_ = 0;
    size_t keys_delivered_ = 0;
    int64_t cast_start_us_ = -1;
    int64_t last_key_us_ = -1;  // machine time the last key went in (work: steps count from it)
};

}  // namespace pc
