// The terminal key decoder: the byte sequences real terminals send for
// each key, unknown sequences, Esc and Alt, sequences split across reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/keys.h"
#include "pc/term_keys.h"

namespace {

using pc::TermKey;
namespace hw = pc::hw;

TermKey W(uint16_t w) { return TermKey{TermKey::Word, w}; }
const TermKey MENU{TermKey::Menu, 0};

std::string show(const std::vector<TermKey>& v) {
    std::string s;
    char buf[16];
    for (const TermKey& k : v) {
        if (k.kind == TermKey::Menu) s += "[menu]";
        else {
            std::snprintf(buf, sizeof buf, "[%04X]", k.word);
            s += buf;
        }
    }
    return s.empty() ? "(nothing)" : s;
}

std::string printable(const std::string& bytes) {
    std::string s;
    for (unsigned char c : bytes) s += c == 0x1B ? std::string("ESC ") : std::string(1, char(c)) + " ";
    return s;
}

struct Case {
    const char* terminal;
    const char* bytes;
    std::vector<TermKey> keys;
};

// One key per row, in the forms of xterm, vt220, rxvt and the linux
// console (where they differ).
const Case KEYS[] = {
    {"xterm", "\x1b[A", {W(hw::key::UP)}},
    {"xterm app", "\x1bOA", {W(hw::key::UP)}},
    {"xterm", "\x1b[B", {W(hw::key::DOWN)}},
    {"xterm app", "\x1bOB", {W(hw::key::DOWN)}},
    {"xterm", "\x1b[C", {W(hw::key::RIGHT)}},
    {"xterm", "\x1b[D", {W(hw::key::LEFT)}},
    {"xterm Ctrl+Up", "\x1b[1;5A", {W(hw::key::UP)}},
    {"rxvt Shift+Up", "\x1b[a", {W(hw::key::UP)}},
    {"rxvt Ctrl+Left", "\x1bOd", {W(hw::key::LEFT)}},
    {"xterm", "\x1b[H", {W(hw::key::HOME)}},
    {"xterm app", "\x1bOH", {W(hw::key::HOME)}},
    {"vt220/linux", "\x1b[1~", {W(hw::key::HOME)}},
    {"rxvt", "\x1b[7~", {W(hw::key::HOME)}},
    {"xterm", "\x1b[F", {W(hw::key::END)}},
    {"xterm app", "\x1bOF", {W(hw::key::END)}},
    {"vt220/linux", "\x1b[4~", {W(hw::key::END)}},
    {"rxvt", "\x1b[8~", {W(hw::key::END)}},
    {"all", "\x1b[5~", {W(hw::key::PGUP)}},
    {"all", "\x1b[6~", {W(hw::key::PGDN)}},
    {"all", "\x1b[2~", {W(hw::key::INS)}},
    {"all", "\x1b[3~", {W(hw::key::DEL)}},
    {"rxvt Shift+Del", "\x1b[3$", {W(hw::key::DEL)}},
    {"rxvt Ctrl+PgUp", "\x1b[5^", {W(hw::key::PGUP)}},
    {"xterm Shift+Del", "\x1b[3;2~", {W(hw::key::DEL)}},
    {"xterm/vt100", "\x1bOP", {W(hw::key::F1)}},
    {"xterm/vt100", "\x1bOQ", {W(0x3C00)}},
    {"xterm/vt100", "\x1bOR", {W(0x3D00)}},
    {"xterm/vt100", "\x1bOS", {W(0x3E00)}},
    {"xterm Shift+F1", "\x1b[1;2P", {W(hw::key::F1)}},
    {"vt220/rxvt", "\x1b[11~", {W(hw::key::F1)}},
    {"vt220/rxvt", "\x1b[12~", {W(0x3C00)}},
    {"vt220/rxvt", "\x1b[13~", {W(0x3D00)}},
    {"vt220/rxvt", "\x1b[14~", {W(0x3E00)}},
    {"linux", "\x1b[[A", {W(hw::key::F1)}},
    {"linux", "\x1b[[B", {W(0x3C00)}},
    {"linux", "\x1b[[C", {W(0x3D00)}},
    {"linux", "\x1b[[D", {W(0x3E00)}},
    {"linux", "\x1b[[E", {W(0x3F00)}},
    {"all", "\x1b[15~", {W(0x3F00)}},
    {"all", "\x1b[17~", {W(0x4000)}},
    {"all", "\x1b[18~", {W(0x4100)}},
    {"all", "\x1b[19~", {W(0x4200)}},
    {"all", "\x1b[20~", {W(0x4300)}},
    {"all", "\x1b[21~", {W(0x4400)}},
    {"all", "\x1b[23~", {W(hw::key::F11)}},
    {"all F12: the machine menu", "\x1b[24~", {MENU}},
    {"Ctrl-]: the machine menu", "\x1d", {MENU}},
    {"xterm Shift+Tab", "\x1b[Z", {W(0x0F00)}},
    {"keypad Enter (app mode)", "\x1bOM", {W(hw::key::ENTER)}},
    {"Enter (CR)", "\r", {W(hw::key::ENTER)}},
    {"Enter (LF)", "\n", {W(hw::key::ENTER)}},
    {"Backspace (DEL)", "\x7f", {W(hw::key::BACKSPACE)}},
    {"Backspace (BS)", "\x08", {W(hw::key::BACKSPACE)}},
    {"Tab", "\t", {W(hw::key::TAB)}},
    {"Ctrl-C: DOS's Ctrl-C key word", "\x03", {W(0x2E03)}},
    {"letters keep their scan codes", "aZ5", {W(0x1E61), W(0x2C5A), W(0x0635)}},
    {"shifted and unshifted keys", "Yn7&/ ", {W(0x1559), W(0x316E), W(0x0837), W(0x0826), W(0x352F), W(0x3920)}},
    {"UTF-8 to code page 437", "\xc3\xa9\xe2\x95\x90", {W(0x0082), W(0x00CD)}},
    {"a character the code page lacks", "\xe2\x82\xac", {}},
};

TEST(TerminalKeyDecoder, GivesTheBiosKeyWordOfEveryTerminalsForm) {
    for (const Case& c : KEYS) {
        std::string bytes = c.bytes;
        EXPECT_EQ(show(pc::decode_keys(bytes)), show(c.keys)) << c.terminal << ": " << printable(bytes);
    }
}

// Sequences no key of the PC keyboard sends, Alt and Esc.
const Case OTHER[] = {
    {"unknown CSI n ~", "\x1b[99~", {}},
    {"unknown, then a key", "\x1b[99~x", {W(0x2D78)}},
    {"unknown letter final", "\x1b[5X", {}},
    {"focus report", "\x1b[I", {}},
    {"private mode report", "\x1b[?1;2c", {}},
    {"SS3 keypad digit", "\x1bOq", {}},
    {"over-long sequence, then a key", "\x1b[11111111111111111111111111111111111111~a", {W(0x1E61)}},
    {"Alt+x", "\x1bx", {W(0x2D00)}},
    {"Alt+Q (shifted)", "\x1bQ", {W(0x1000)}},
    {"Alt+digit: nothing", "\x1b" "5", {}},
    {"Alt+Ctrl-]: the menu", "\x1b\x1d", {MENU}},
    {"rxvt Alt+Up (meta ESC)", "\x1b\x1b[A", {W(hw::key::UP)}},
    {"lone Esc", "\x1b", {W(hw::key::ESC)}},
    {"Esc twice", "\x1b\x1b", {W(hw::key::ESC), W(hw::key::ESC)}},
    {"Esc three times", "\x1b\x1b\x1b", {W(hw::key::ESC), W(hw::key::ESC), W(hw::key::ESC)}},
    {"Esc, then Alt+a", "\x1b\x1b" "a", {W(hw::key::ESC), W(0x1E00)}},
    {"a stray continuation byte", "\x80" "a", {W(0x1E61)}},
    {"broken UTF-8, then a key", "\xc3" "a", {W(0x1E61)}},
};

TEST(TerminalKeyDecoder, DropsOrMapsUnknownSequencesAndNeverTakesThemForEsc) {
    for (const Case& c : OTHER) {
        std::string bytes = c.bytes;
        EXPECT_EQ(show(pc::decode_keys(bytes)), show(c.keys)) << c.terminal << ": " << printable(bytes);
    }
}

TEST(TerminalKeyDecoder, JoinsASequenceSplitAtEveryByte) {
    const char* sequences[] = {"\x1b[A", "\x1b[24~", "\x1b[[C", "\x1bOP", "\x1b[1;5D", "\x1b\x1b[B", "\xe2\x95\x90",
                               "\x1b[99~"};
    for (const char* s : sequences) {
        std::string bytes = s;
        std::vector<TermKey> whole = pc::decode_keys(bytes);
        for (size_t cut = 1; cut < bytes.size(); ++cut) {
            pc::KeyDecoder d;
            std::vector<TermKey> out;
            d.feed(bytes.substr(0, cut), out);
            EXPECT_TRUE(out.empty()) << printable(bytes) << " cut at " << cut << " gave " << show(out);
            EXPECT_GT(d.wait_ms(), 0);
            d.feed(bytes.substr(cut), out);
            EXPECT_EQ(show(out), show(whole)) << printable(bytes) << " cut at " << cut;
            EXPECT_FALSE(d.pending());
        }
    }
}

TEST(TerminalKeyDecoder, HoldsALoneEscUntilTheDelayAndDropsAStalePartialSequence) {
    pc::KeyDecoder d;
    std::vector<TermKey> out;
    d.feed("\x1b", out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(d.wait_ms(), pc::KeyDecoder::LONE_ESC_MS);
    d.expire(out);
    EXPECT_EQ(show(out), show({W(hw::key::ESC)}));
    EXPECT_EQ(d.wait_ms(), -1);

    // ESC [ 1 that never finishes: dropped after the longer delay, no Esc.
    out.clear();
    d.feed("\x1b[1", out);
    EXPECT_EQ(d.wait_ms(), pc::KeyDecoder::PARTIAL_MS);
    d.expire(out);
    EXPECT_TRUE(out.empty()) << show(out);
    d.feed("~", out);  // the rest arriving much later is a plain key
    EXPECT_EQ(show(out), show({W(0x297E)}));
}

}  // namespace

namespace {

// Any bytes, cut anywhere: the same keys as read in one piece (the state
// carries over between reads), and never more keys than bytes.
TEST(TerminalKeyDecoder, GivesTheSameKeysWhereverReadsSplitRandomBytes) {
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    // Bytes that make sequences likely: ESC, the introducers, digits, finals.
    static const char ALPHABET[] = "\x1b\x1b\x1b[[O~;$^@0123456789ABCDHFPQRSZMaxy\r\x7f\x1d\xc3\xa9\xe2\x95";
    const std::string alphabet(ALPHABET, sizeof ALPHABET - 1);
    for (int round = 0; round < 3000; ++round) {
        std::string bytes;
        size_t len = 1 + next() % 24;
        for (size_t i = 0; i < len; ++i)
            bytes.push_back(next() % 8 == 0 ? char(next() & 0xFF) : alphabet[next() % alphabet.size()]);
        pc::KeyDecoder whole;
        std::vector<TermKey> expected;
        whole.feed(bytes, expected);
        pc::KeyDecoder split;
        std::vector<TermKey> got;
        for (size_t at = 0; at < bytes.size();) {
            size_t n = 1 + next() % 5;
            split.feed(std::string_view(bytes).substr(at, n), got);
            at += n;
        }
        ASSERT_EQ(show(got), show(expected)) << printable(bytes);
        whole.expire(expected);
        EXPECT_LE(expected.size(), bytes.size()) << printable(bytes);
        EXPECT_FALSE(whole.pending());
    }
}

}  // namespace
