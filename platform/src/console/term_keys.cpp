#include "pc/term_keys.h"

#include <optional>

#include "pc/keys.h"
#include "pc/video.h"

namespace pc {

namespace {

constexpr uint8_t ESC = 0x1B;
constexpr uint8_t CTRL_RIGHT_BRACKET = 0x1D;  // Ctrl-]: the machine menu
constexpr size_t MAX_SEQUENCE = 32;           // longer: not a key, dropped

constexpr uint16_t f_key(int n) { return n <= 10 ? uint16_t((0x3A + n) << 8) : n == 11 ? hw::key::F11 : hw::key::F12; }

TermKey word(uint16_t w) { return TermKey{TermKey::Word, w}; }
TermKey menu() { return TermKey{TermKey::Menu, 0}; }

// The keys of the function-key numbers in CSI n ~ (vt220, xterm, linux,
// rxvt).
constexpr struct {
    int n;
    uint16_t key;
} TILDE_KEYS[] = {
    {1, hw::key::HOME}, {7, hw::key::HOME},  // 7: rxvt
    {2, hw::key::INS},  {3, hw::key::DEL},
    {4, hw::key::END},  {8, hw::key::END},   // 8: rxvt
    {5, hw::key::PGUP}, {6, hw::key::PGDN},
    {11, f_key(1)}, {12, f_key(2)},  {13, f_key(3)}, {14, f_key(4)}, {15, f_key(5)},
    {17, f_key(6)}, {18, f_key(7)},  {19, f_key(8)}, {20, f_key(9)}, {21, f_key(10)},
    {23, hw::key::F11}, {24, hw::key::F12},
};

// The keys of the final letters after CSI or SS3 (arrows, Home/End, F1-F4
// and rxvt's shifted/controlled arrows in lower case).
constexpr struct {
    char final;
    uint16_t key;
} LETTER_KEYS[] = {
    {'A', hw::key::UP},    {'a', hw::key::UP},   {'B', hw::key::DOWN}, {'b', hw::key::DOWN},
    {'C', hw::key::RIGHT}, {'c', hw::key::RIGHT}, {'D', hw::key::LEFT}, {'d', hw::key::LEFT},
    {'H', hw::key::HOME},  {'F', hw::key::END},
    {'P', hw::key::F1},    {'Q', f_key(2)},  {'R', f_key(3)},  {'S', f_key(4)},
};

// The key of CSI n ~; 0 for numbers that are no key of the PC keyboard.
int tilde_key(int n) {
    for (const auto& k : TILDE_KEYS)
        if (k.n == n) return k.key;
    return 0;
}

// The key of a final letter; 0 for any other.
int letter_key(char c) {
    for (const auto& k : LETTER_KEYS)
        if (k.final == c) return k.key;
    return 0;
}

// Alt+letter: the letter's scan code with character 0.
std::optional<uint16_t> alt_word(uint8_t c) {
    if (c >= 'A' && c <= 'Z') c = uint8_t(c - 'A' + 'a');
    if (c < 'a' || c > 'z') return std::nullopt;
    return uint16_t(key_word_for_char(c) & 0xFF00);
}

void emit_key(int k, std::vector<TermKey>& out) {
    if (k == 0) return;
    if (k == hw::key::F12) out.push_back(menu());
    else out.push_back(word(uint16_t(k)));
}

// The key of one plain byte (not ESC).
void plain_byte(uint8_t b, std::vector<TermKey>& out) {
    if (b == CTRL_RIGHT_BRACKET) out.push_back(menu());
    else if (b == '\r' || b == '\n') out.push_back(word(hw::key::ENTER));
    else if (b == 0x7F || b == 0x08) out.push_back(word(hw::key::BACKSPACE));
    else if (b < 0x80) out.push_back(word(key_word_for_char(b)));
}

int utf8_length(uint8_t lead) {
    if ((lead >> 5) == 6) return 2;
    if ((lead >> 4) == 14) return 3;
    if ((lead >> 3) == 30) return 4;
    return 0;
}

}  // namespace

// held_ holds, in this order of states:
//   ""                   nothing
//   ESC                  a lone ESC so far
//   ESC ESC              ESC typed twice, or a meta prefix before a sequence
//   [ESC] ESC [ ...      a CSI sequence (parameters, intermediates)
//   [ESC] ESC O ...      an SS3 sequence
//   UTF-8 lead bytes     a character not yet complete
void KeyDecoder::overflow() {
    held_.clear();
    discarding_ = true;
}

void KeyDecoder::byte(uint8_t b, std::vector<TermKey>& out) {
    if (discarding_) {  // the rest of an over-long sequence, up to its final
        if (b >= 0x40 && b <= 0x7E) discarding_ = false;
        return;
    }
    if (held_.empty()) {
        if (b == ESC) held_.push_back(char(b));
        else if (b >= 0xC0 && utf8_length(b)) held_.push_back(char(b));
        else plain_byte(b, out);  // a stray continuation byte gives nothing
        return;
    }
    if (uint8_t(held_[0]) != ESC) {
        utf8_byte(b, out);
        return;
    }
    // After the meta ESC of ESC ESC, the rest reads as a key of its own.
    const size_t start = (held_.size() >= 2 && uint8_t(held_[1]) == ESC) ? 1 : 0;
    if (held_.size() - start == 1) escape_byte(b, start == 1, out);
    else sequence_byte(b, start, out);
}

// The next byte of the UTF-8 character held; a byte that breaks it drops
// what was held and starts again.
void KeyDecoder::utf8_byte(uint8_t b, std::vector<TermKey>& out) {
    const uint8_t lead = uint8_t(held_[0]);
    if ((b >> 6) != 2) {
        held_.clear();
        byte(b, out);
        return;
    }
    held_.push_back(char(b));
    if (int(held_.size()) < utf8_length(lead)) return;
    char32_t cp = char32_t(lead & (0x7F >> held_.size()));
    for (size_t i = 1; i < held_.size(); ++i) cp = (cp << 6) | (uint8_t(held_[i]) & 0x3F);
    held_.clear();
    int c = unicode_to_cp437(cp);
    if (c > 0) out.push_back(word(uint16_t(c)));
}

// The byte after ESC (after ESC ESC when `meta`): a sequence's start, one
// more ESC, or Alt+key.
void KeyDecoder::escape_byte(uint8_t b, bool meta, std::vector<TermKey>& out) {
    if (b == '[' || b == 'O') {
        held_.push_back(char(b));
        return;
    }
    if (b == ESC) {
        if (meta) {  // a third ESC: the first is an Esc of its own
            out.push_back(word(hw::key::ESC));
            held_.erase(0, 1);
        }
        held_.push_back(char(b));
        return;
    }
    // Alt+key.  After ESC ESC, the first ESC was the key Esc.
    if (meta) out.push_back(word(hw::key::ESC));
    held_.clear();
    if (b >= 0x20 && b < 0x7F) {
        if (auto w = alt_word(b)) out.push_back(word(*w));
    } else if (b == CTRL_RIGHT_BRACKET) {
        out.push_back(menu());
    }
    // Alt with a control key or a byte above ASCII: nothing.
}

// A byte of the CSI or SS3 sequence that starts at held_[start].
void KeyDecoder::sequence_byte(uint8_t b, size_t start, std::vector<TermKey>& out) {
    const size_t len = held_.size() - start;  // ESC [, ESC [ 1, ...
    const char kind = held_[start + 1];
    const bool linux_f = len >= 3 && held_[start + 2] == '[';
    held_.push_back(char(b));
    if (kind == 'O') {
        // SS3: digits (modifiers some terminals put here), then the final.
        if (b >= '0' && b <= '9') {
            if (held_.size() > MAX_SEQUENCE) overflow();
            return;
        }
        finish_sequence(out);
        return;
    }
    // CSI.  The linux console's F1-F5: CSI [ A-E.
    if (len == 2 && b == '[') return;
    if (linux_f) {
        if (b >= 'A' && b <= 'E') out.push_back(word(f_key(b - 'A' + 1)));
        held_.clear();
        return;
    }
    if (b >= 0x20 && b <= 0x3F && b != '$') {  // parameters and intermediates
        if (held_.size() > MAX_SEQUENCE) overflow();
        return;
    }
    finish_sequence(out);
}

// held_ holds a complete CSI or SS3 sequence (its last byte the final).
void KeyDecoder::finish_sequence(std::vector<TermKey>& out) {
    const size_t start = (held_.size() >= 2 && uint8_t(held_[1]) == ESC) ? 1 : 0;  // meta ESC
    if (held_.size() < start + 3) {
        held_.clear();
        return;
    }
    const std::string seq = held_.substr(start);
    held_.clear();
    char kind = seq[1];
    char final = seq.back();
    std::string_view params = std::string_view(seq).substr(2, seq.size() - 3);
    if (uint8_t(final) < 0x40 && final != '$') return;  // not a final byte at all
    if (kind == 'O') {
        if (final == 'M') out.push_back(word(hw::key::ENTER));  // keypad Enter
        else emit_key(letter_key(final), out);
        return;
    }
    // The first parameter (before any ';' modifier), when all digits.
    int n = -1;
    size_t i = 0;
    for (; i < params.size() && params[i] >= '0' && params[i] <= '9'; ++i) n = (n < 0 ? 0 : n) * 10 + (params[i] - '0');
    bool clean = i == params.size() || params[i] == ';';
    for (size_t k = i; k < params.size(); ++k)
        if (!((params[k] >= '0' && params[k] <= '9') || params[k] == ';')) clean = false;
    if (!clean) return;  // private (CSI ? ...), intermediates: no key
    switch (final) {
    case '~': case '$': case '^': case '@':  // vt220/xterm; rxvt shifted / with Ctrl
        emit_key(n < 0 ? 0 : tilde_key(n), out);
        return;
    case 'Z':
        if (n <= 1) out.push_back(word(0x0F00));  // Shift+Tab
        return;
    default:
        // Letters take no number but an optional "1;MOD".
        if (n <= 1) emit_key(letter_key(final), out);
        return;
    }
}

void KeyDecoder::feed(std::string_view bytes, std::vector<TermKey>& out) {
    for (char c : bytes) byte(uint8_t(c), out);
}

void KeyDecoder::expire(std::vector<TermKey>& out) {
    if (held_.empty()) return;
    bool all_esc = held_.find_first_not_of(char(ESC)) == std::string::npos;
    if (all_esc)
        for (size_t i = 0; i < held_.size(); ++i) out.push_back(word(hw::key::ESC));
    held_.clear();
    discarding_ = false;
}

int KeyDecoder::wait_ms() const {
    if (discarding_) return PARTIAL_MS;
    if (held_.empty()) return -1;
    bool all_esc = held_.find_first_not_of(char(ESC)) == std::string::npos;
    return all_esc ? LONE_ESC_MS : PARTIAL_MS;
}

std::vector<TermKey> decode_keys(std::string_view bytes) {
    KeyDecoder d;
    std::vector<TermKey> out;
    d.feed(bytes, out);
    d.expire(out);
    return out;
}

}  // namespace pc
