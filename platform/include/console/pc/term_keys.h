// The terminal's key bytes -> BIOS key words.
//
// Terminals spell the keys beyond the typewriter block as escape
// sequences, and not all alike: xterm (CSI A-D/H/F, SS3 P-S), vt220
// (CSI n ~), rxvt (CSI n ~, CSI n $ / ^ / @ for shifted keys, SS3 a-d) and
// the linux console (CSI [ A-E for F1-F5).  The decoder knows all of them
// whatever TERM says, so a wrong TERM costs nothing.  It is a pure state
// machine: bytes in, key events out, no terminal needed.
//
// Rules:
//  - A known sequence gives its BIOS key word (modifier parameters such
//    as "1;5" are read past: Ctrl+Up is Up).
//  - An unknown but complete sequence (CSI 9 9 ~, a focus or mouse report)
//    gives nothing: it never turns into Esc and the characters after ESC
//    never arrive as typed text.
//  - ESC followed by a printable character is Alt+that key: Alt+letter
//    gives the BIOS Alt word (scan code, character 0); other Alt keys give
//    nothing.
//  - A lone ESC is the Esc key once `LONE_ESC_MS` pass without another
//    byte (the caller waits `wait_ms()` and then calls `expire()`).
//  - A sequence split across reads is joined: the state stays between
//    feed() calls.  An unfinished sequence still waiting after
//    `PARTIAL_MS` is dropped.
//  - F12 and Ctrl-] (0x1D) are the machine menu, not key words.
//  - UTF-8 characters become their code page 437 byte (scan code 0);
//    characters the code page lacks give nothing.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

struct TermKey {
    enum Kind { Word, Menu };
    Kind kind = Word;
    uint16_t word = 0;  // Word: the BIOS key word (scan code high, character low)
    friend bool operator==(const TermKey&, const TermKey&) = default;
};

class KeyDecoder {
public:
    static constexpr int LONE_ESC_MS = 50;
    static constexpr int PARTIAL_MS = 500;

    // Decodes `bytes`, appending complete keys to `out`.
    void feed(std::string_view bytes, std::vector<TermKey>& out);
    // No byte came for wait_ms(): a lone Esc (or two) is delivered, an
    // unfinished sequence is dropped.
    void expire(std::vector<TermKey>& out);
    // How long to wait for more bytes before expire(); -1 when nothing is
    // held back.
    int wait_ms() const;
    bool pending() const { return !held_.empty() || discarding_; }

private:
    void byte(uint8_t b, std::vector<TermKey>& out);
    void utf8_byte(uint8_t b, std::vector<TermKey>& out);
    void escape_byte(uint8_t b, bool meta, std::vector<TermKey>& out);
    void sequence_byte(uint8_t b, size_t start, std::vector<TermKey>& out);
    void finish_sequence(std::vector<TermKey>& out);
    void overflow();
    std::string held_;         // the bytes of the key not yet complete
    bool discarding_ = false;  // inside an over-long sequence
};

// Convenience for tests and callers without a time line: all of `bytes`
// decoded, a trailing lone ESC delivered.
std::vector<TermKey> decode_keys(std::string_view bytes);

}  // namespace pc
