// Key scripts: parsing and the headless front end.
#include "pc/headless.h"

#include <cctype>
#include <charconv>
#include <cstdio>

#include "pc/ascii.h"
#include "pc/cast.h"
#include "pc/clock.h"
#include "pc/disks.h"
#include "pc/events.h"
#include "pc/keyboard.h"
#include "pc/keys.h"
#include "pc/machine.h"
#include "pc/stop.h"
#include "pc/video.h"

namespace pc {

namespace {

std::string where(int line) { return line > 0 ? "line " + std::to_string(line) + ": " : std::string(); }

// A step as a message shows it: its start when it is long.
std::string excerpt(std::string_view s) {
    return s.size() <= 60 ? std::string(s) : std::string(s.substr(0, 57)) + "...";
}

[[noreturn]] void bad(int line, const std::string& msg) { throw ScriptError(where(line) + msg); }

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Decodes one UTF-8 sequence at s[i]; advances i.  -1 on a malformed one.
int32_t decode_utf8(std::string_view s, size_t& i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + size_t(len) > s.size()) return -1;
    int32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < len; ++k) {
        unsigned char d = static_cast<unsigned char>(s[i + size_t(k)]);
        if ((d >> 6) != 2) return -1;
        cp = (cp << 6) | (d & 0x3F);
    }
    i += size_t(len);
    return cp;
}

// A double-quoted text at the start of `s`: returns its code page 437
// bytes and sets `rest` to what follows the closing quote.
std::string parse_quoted(std::string_view s, std::string_view& rest, int line) {
    if (s.empty() || s[0] != '"') bad(line, "expected a double-quoted text");
    std::string out;
    size_t i = 1;
    while (true) {
        if (i >= s.size()) bad(line, "missing closing quote in " + excerpt(s));
        if (out.size() > MAX_TEXT_STEP)
            bad(line, "a text of more than " + std::to_string(MAX_TEXT_STEP) + " characters (at most " +
                          std::to_string(MAX_TEXT_STEP) + " in one text; split it into several)");
        char c = s[i];
        if (c == '"') {
            rest = s.substr(i + 1);
            return out;
        }
        if (c == '\\') {
            if (i + 1 >= s.size()) bad(line, "lone backslash in " + excerpt(s));
            char e = s[i + 1];
            if (e == '"' || e == '\\') {
                out.push_back(e);
                i += 2;
                continue;
            }
            if ((e == 'x' || e == 'X') && i + 3 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 2])) &&
                std::isxdigit(static_cast<unsigned char>(s[i + 3]))) {
                out.push_back(char(std::stoi(std::string(s.substr(i + 2, 2)), nullptr, 16)));
                i += 4;
                continue;
            }
            bad(line, "unknown escape \\" + std::string(1, e) + " (use \\\", \\\\ or \\xNN)");
        }
        int32_t cp = decode_utf8(s, i);
        if (cp < 0) bad(line, "text is not valid UTF-8");
        int code = unicode_to_cp437(char32_t(cp));
        if (code < 0) bad(line, "character U+" + std::to_string(cp) + " has no code page 437 glyph");
        out.push_back(char(code));
    }
}

bool parse_int(std::string_view s, long& v) {
    s = trim(s);
    if (s.empty()) return false;
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        base = 16;
    }
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    return ec == std::errc() && p == s.data() + s.size();
}

// The position of the first `c` outside double-quoted texts (npos if none).
size_t find_unquoted(std::string_view s, char c, size_t from = 0) {
    bool quoted = false;
    for (size_t i = from; i < s.size(); ++i) {
        if (quoted && s[i] == '\\' && i + 1 < s.size()) {
            ++i;
        } else if (s[i] == '"') {
            quoted = !quoted;
        } else if (s[i] == c && !quoted) {
            return i;
        }
    }
    return std::string_view::npos;
}

// One key step: a name, a raw key word or a quoted text (one step that
// types its characters).
void parse_key_token(std::string_view tok, Step::Kind kind, int line, std::vector<Step>& out) {
    Step s;
    s.kind = kind;
    s.line = line;
    if (!tok.empty() && tok[0] == '"') {
        std::string_view rest;
        s.text = parse_quoted(tok, rest, line);
        if (!trim(rest).empty()) bad(line, "unexpected text after the closing quote: " + excerpt(tok));
        if (s.text.empty()) return;
        s.key = key_word_for_char(uint8_t(s.text[0]));
        out.push_back(std::move(s));
        return;
    }
    long v = 0;
    if (tok.size() > 2 && tok[0] == '0' && (tok[1] == 'x' || tok[1] == 'X')) {
        if (!parse_int(tok, v) || v < 0 || v > 0xFFFF) bad(line, "bad key word " + excerpt(tok));
        s.key = uint16_t(v);
        out.push_back(std::move(s));
        return;
    }
    if (auto k = key_word_by_name(tok)) {
        s.key = *k;
        out.push_back(std::move(s));
        return;
    }
    bad(line, "unknown key '" + excerpt(tok) + "'");
}

// Calls fn(token) for each comma-separated step of `s` (commas inside
// double quotes do not separate), without a list of them.
template <class Fn>
void for_each_step(std::string_view s, Fn fn) {
    size_t start = 0;
    for (size_t comma; (comma = find_unquoted(s, ',', start)) != std::string_view::npos; start = comma + 1)
        fn(s.substr(start, comma - start));
    fn(s.substr(start));
}

// At most how many steps `text` can give (a line or comma each), so that
// their list is made once, at its size.
size_t most_steps(std::string_view text) {
    size_t n = 1;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            quoted = false;  // a text ends with its line
            ++n;
        } else if (quoted && c == '\\') {
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            ++n;
        }
    }
    return n;
}

void parse_step(std::string_view tok, int line, std::vector<Step>& out) {
    tok = trim(tok);
    if (tok.empty()) bad(line, "empty step");
    std::string low = lower(tok.substr(0, std::min<size_t>(tok.size(), 5)));
    if (low.rfind("now:", 0) == 0) {
        std::string_view key = trim(tok.substr(4));
        if (key.empty()) bad(line, "now: needs a key");
        parse_key_token(key, Step::Now, line, out);
        return;
    }
    if (low.rfind("wait:", 0) == 0 || low.rfind("work:", 0) == 0) {
        bool work = low[1] == 'o';
        std::string num(trim(tok.substr(5)));
        double secs = -1;
        size_t used = 0;
        try {
            secs = std::stod(num, &used);
        } catch (const std::exception&) {
            used = 0;
        }
        if (num.empty() || used != num.size() || !(secs >= 0) || secs > 1e7)
            bad(line, std::string(work ? "work:" : "wait:") + " needs a number of seconds, not '" + excerpt(num) + "'");
        Step s;
        s.kind = work ? Step::Work : Step::Wait;
        s.seconds = secs;
        s.line = line;
        out.push_back(s);
        return;
    }
    parse_key_token(tok, Step::Key, line, out);
}

int parse_drive(std::string_view s, int line) {
    std::string d = lower(trim(s));
    if (d == "a:" || d == "a") return 0;
    if (d == "b:" || d == "b") return 1;
    bad(line, "expected a diskette drive A: or B:, not '" + std::string(s) + "'");
}

// Next blank-separated word of `s` (advances s).
std::string_view next_word(std::string_view& s) {
    s = trim(s);
    size_t n = 0;
    while (n < s.size() && !std::isspace(static_cast<unsigned char>(s[n]))) ++n;
    std::string_view w = s.substr(0, n);
    s.remove_prefix(n);
    return w;
}

long parse_number(std::string_view w, const char* what, long lo, long hi, int line) {
    long v = 0;
    if (!parse_int(w, v) || v < lo || v > hi)
        bad(line, std::string(what) + " must be " + std::to_string(lo) + "-" + std::to_string(hi) + ", not '" +
                      std::string(w) + "'");
    return v;
}

// Strips a # comment that is not inside a quoted text.
std::string_view strip_comment(std::string_view s) { return s.substr(0, find_unquoted(s, '#')); }

void parse_line(std::string_view text, int line, std::vector<Step>& out) {
    std::string_view rest = text;
    std::string cmd = lower(next_word(rest));
    Step s;
    s.line = line;
    if (cmd == "expect") {
        s.kind = Step::Expect;
        s.row = int16_t(parse_number(next_word(rest), "row", 0, Video::ROWS - 1, line));
        s.col = int16_t(parse_number(next_word(rest), "column", 0, Video::COLS - 1, line));
        std::string_view after;
        s.text = parse_quoted(trim(rest), after, line);
        if (!trim(after).empty()) bad(line, "unexpected text after the expected text");
        if (s.text.empty()) bad(line, "expect needs a text of at least one character");
        if (s.col + s.text.size() > size_t(Video::COLS)) bad(line, "expected text runs past column 79");
    } else if (cmd == "expect-attr") {
        s.kind = Step::ExpectAttr;
        s.row = int16_t(parse_number(next_word(rest), "row", 0, Video::ROWS - 1, line));
        s.col = int16_t(parse_number(next_word(rest), "column", 0, Video::COLS - 1, line));
        s.count = int16_t(parse_number(next_word(rest), "count", 1, Video::COLS - s.col, line));
        s.attr = uint8_t(parse_number(next_word(rest), "attribute", 0, 255, line));
        if (!trim(rest).empty()) bad(line, "unexpected text after the attribute");
    } else if (cmd == "screen") {
        s.kind = Step::Screen;
        if (!trim(rest).empty()) bad(line, "screen takes nothing after it");
    } else if (cmd == "insert") {
        s.kind = Step::Insert;
        s.drive = uint8_t(parse_drive(next_word(rest), line));
        rest = trim(rest);
        if (!rest.empty() && rest[0] == '"') {
            std::string_view after;
            s.text = parse_quoted(rest, after, line);
            if (!trim(after).empty()) bad(line, "unexpected text after the file name");
        } else {
            s.text = std::string(rest);
        }
        if (s.text.empty()) bad(line, "insert needs a diskette image file");
    } else if (cmd == "eject") {
        s.kind = Step::Eject;
        s.drive = uint8_t(parse_drive(next_word(rest), line));
        if (!trim(rest).empty()) bad(line, "unexpected text after the drive");
    } else {
        for_each_step(text, [&](std::string_view tok) { parse_step(tok, line, out); });
        return;
    }
    out.push_back(std::move(s));
}

}  // namespace

uint16_t Step::key_at(size_t i) const {
    return text.empty() || (kind != Key && kind != Now) ? key : key_word_for_char(uint8_t(text[i]));
}

std::vector<uint16_t> typed_key_words(std::string_view keys) {
    std::vector<uint16_t> out;
    for (const Step& s : parse_keys(keys)) {
        if (s.kind != Step::Key && s.kind != Step::Now)
            throw ScriptError("only keys are typed, not waits, expects, screens or diskette steps");
        for (size_t i = 0; i < s.keys(); ++i) out.push_back(s.key_at(i));
    }
    return out;
}

std::vector<Step> parse_keys(std::string_view keys) {
    if (keys.size() > MAX_SCRIPT_BYTES)
        throw ScriptError("larger than " + std::to_string(MAX_SCRIPT_BYTES) + " bytes (1 MiB), the most a key script may hold");
    std::vector<Step> out;
    if (trim(keys).empty()) return out;
    out.reserve(most_steps(keys));
    for_each_step(keys, [&](std::string_view tok) { parse_step(tok, 0, out); });
    return out;
}

std::vector<Step> parse_script(std::string_view text) {
    if (text.size() > MAX_SCRIPT_BYTES)
        throw ScriptError("larger than " + std::to_string(MAX_SCRIPT_BYTES) + " bytes (1 MiB), the most a key script may hold");
    std::vector<Step> out;
    out.reserve(most_steps(text));
    int line = 0;
    while (!text.empty()) {
        ++line;
        size_t nl = text.find('\n');
        std::string_view l = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        l = trim(strip_comment(l));
        if (!l.empty()) parse_line(l, line, out);
    }
    return out;
}

void check_expect(const Video& v, const Step& s) {
    auto shown = [](uint8_t ch) { return "\"" + cp437_utf8(ch) + "\""; };
    std::string at = where(s.line);
    if (s.kind == Step::Expect) {
        for (size_t i = 0; i < s.text.size(); ++i) {
            int col = s.col + int(i);
            uint8_t want = uint8_t(s.text[i]);
            uint8_t got = v.cell(s.row, col).ch;
            // Character 0 shows as a blank and matches one.
            bool same = got == want || (want == ' ' && got == 0) || (want == 0 && got == ' ');
            if (!same) {
                std::string found;
                for (size_t k = 0; k < s.text.size(); ++k) found += cp437_utf8(v.cell(s.row, s.col + int(k)).ch);
                std::string wanted;
                for (char c : s.text) wanted += cp437_utf8(uint8_t(c));
                throw ExpectFailed(at + "expect failed at row " + std::to_string(s.row) + ", column " +
                                   std::to_string(col) + ": expected " + shown(want) + ", found " + shown(got) +
                                   " (expected \"" + wanted + "\", screen has \"" + found + "\")");
            }
        }
    } else if (s.kind == Step::ExpectAttr) {
        static const char HEX[] = "0123456789ABCDEF";
        auto hex = [](uint8_t a) { return std::string("0x") + HEX[a >> 4] + HEX[a & 15]; };
        for (int i = 0; i < s.count; ++i) {
            uint8_t got = v.cell(s.row, s.col + i).attr;
            if (got != s.attr)
                throw ExpectFailed(at + "expect-attr failed at row " + std::to_string(s.row) + ", column " +
                                   std::to_string(s.col + i) + ": expected " + hex(s.attr) + ", found " + hex(got));
        }
    }
}

HeadlessConsole::HeadlessConsole(std::vector<Step> steps, std::ostream* out)
    : steps_(std::move(steps)), out_(out) {}

void HeadlessConsole::push_key(Machine& m, uint16_t key) {
    m.keyboard().push(key);
    ++keys_delivered_;
    last_key_us_ = m.clock().now_us();
}

void HeadlessConsole::run(Machine& m, const Step& s) {
    switch (s.kind) {
    case Step::Key:
    case Step::Now:
        // A whole step: all its keys (type-ahead goes in at once).
        for (size_t i = 0; i < s.keys(); ++i) push_key(m, s.key_at(i));
        break;
    case Step::Wait:
        m.clock().advance_seconds(s.seconds);
        break;
    case Step::Work: {
        // Met while the program waits: the time not yet gone by passes.
        int64_t until = (last_key_us_ < 0 ? m.clock().now_us() : last_key_us_) + int64_t(s.seconds * 1e6);
        if (until > m.clock().now_us()) m.clock().advance(until - m.clock().now_us());
        break;
    }
    case Step::Expect:
    case Step::ExpectAttr:
        check_expect(m.video(), s);
        break;
    case Step::Screen: {
        const std::string text = screen_text(m.video());
        if (out_) {
            *out_ << text << std::flush;
        } else {
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fflush(stdout);
        }
        break;
    }
    case Step::Insert: {
        // A relative name is taken from the machine directory by the disk
        // layer itself.
        const std::filesystem::path file(s.text);
        try {
            m.disks().insert_diskette(s.drive, file);
        } catch (const MachineError& e) {
            throw ScriptError(where(s.line) + e.what());
        }
        break;
    }
    case Step::Eject:
        try {
            m.disks().eject_diskette(s.drive);
        } catch (const MachineError& e) {
            throw ScriptError(where(s.line) + e.what());
        }
        break;
    }
}

bool HeadlessConsole::advance(Machine& m) {
    while (next_ < steps_.size()) {
        const Step& s = steps_[next_];
        if (s.kind == Step::Key) {
            // One key of it: a text goes on at its next character.
            push_key(m, s.key_at(typed_));
            if (++typed_ < s.keys()) return true;
            typed_ = 0;
            ++next_;
            while (next_ < steps_.size() && steps_[next_].kind == Step::Now) run(m, steps_[next_++]);
            return true;
        }
        ++next_;
        run(m, s);
        if (s.kind == Step::Now) {
            while (next_ < steps_.size() && steps_[next_].kind == Step::Now) run(m, steps_[next_++]);
            return true;
        }
    }
    return false;
}

void HeadlessConsole::start(Machine& m) {
    while (next_ < steps_.size()) {
        const Step& s = steps_[next_];
        if (s.kind == Step::Now) {
            run(m, steps_[next_++]);
        } else if (s.kind == Step::Work && next_ + 1 < steps_.size() && steps_[next_ + 1].kind == Step::Now) {
            // Type-ahead N seconds into the work: when the machine's own
            // time has come that far.
            int64_t from = last_key_us_ < 0 ? m.clock().now_us() : last_key_us_;
            if (last_key_us_ < 0) last_key_us_ = from;
            if (m.clock().now_us() < from + int64_t(s.seconds * 1e6)) return;
            ++next_;
        } else {
            return;
        }
    }
}

void HeadlessConsole::finish(Machine& m) {
    while (next_ < steps_.size()) {
        const Step& s = steps_[next_++];
        if (s.kind == Step::Expect || s.kind == Step::ExpectAttr || s.kind == Step::Screen) run(m, s);
    }
}

double HeadlessConsole::cast_time(Machine& m) {
    int64_t now = m.clock().now_us();
    if (cast_start_us_ < 0) cast_start_us_ = now;
    return double(now - cast_start_us_) / 1e6;
}

void HeadlessConsole::screen_changed(Machine& m) {
    check_stop_signal();
    if (cast_) cast_->changed(m.video(), cast_time(m));
}

void HeadlessConsole::settle_cast(Machine& m) {
    if (cast_) cast_->settle(m.video(), cast_time(m));
}

void HeadlessConsole::wait_key(Machine& m) {
    check_stop_signal();
    settle_cast(m);
    if (!advance(m)) throw ScriptEnd();
}

void HeadlessConsole::poll_key(Machine& m, bool idle) {
    check_stop_signal();
    if (idle) {
        settle_cast(m);
        if (!advance(m)) throw ScriptEnd();
        return;
    }
    // Work goes on between polls: only type-ahead reaches the program.
    start(m);
}

}  // namespace pc
