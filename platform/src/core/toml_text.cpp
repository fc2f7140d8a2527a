// A machine's TOML text made plain ASCII before the TOML parser sees it (see
// pc/config.h): characters beyond ASCII in strings become \u escapes (a
// literal string turns into the equal basic string), in comments '?'.
#include <cstdio>
#include <string>

#include "pc/config.h"
#include "pc/events.h"

namespace pc {

namespace {

// One pass over the text: where it stands (outside strings, in a comment,
// in one of the four kinds of string), one step per character or escape.
// Each step appends what the character becomes and returns the bytes it
// took.
class AsciiToml {
public:
    AsciiToml(std::string_view t, const std::string& name) : t_(t), name_(name) { out_.reserve(t.size()); }

    std::string run() {
        size_t i = at(0, "\xEF\xBB\xBF") ? 3 : 0;  // a byte order mark
        while (i < t_.size()) i += step(i);
        return std::move(out_);
    }

private:
    enum State { Normal, Comment, Basic, Literal, MlBasic, MlLiteral };

    std::string_view t_;
    const std::string& name_;
    State s_ = Normal;
    int line_ = 1;
    int brackets_ = 0;           // '[' open outside strings and comments
    bool line_start_ = true;     // only blanks since the line began
    std::string out_;

    [[noreturn]] void fail(const char* what) const {
        throw MachineError(name_ + ":" + std::to_string(line_) + ": " + what);
    }
    bool at(size_t i, std::string_view w) const { return t_.substr(i, w.size()) == w; }

    // The UTF-8 character at i (its length in n); fails on a broken one.
    uint32_t decode(size_t i, size_t& n) const {
        const unsigned char c = static_cast<unsigned char>(t_[i]);
        uint32_t cp;
        if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
        else if (c >= 0xE0) n = 3, cp = c & 0x0F;
        else if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
        else n = 0, cp = 0;
        if (n == 0 || i + n > t_.size()) fail("text that is not UTF-8");
        for (size_t k = 1; k < n; ++k) {
            const unsigned char d = static_cast<unsigned char>(t_[i + k]);
            if ((d & 0xC0) != 0x80) fail("text that is not UTF-8");
            cp = cp << 6 | (d & 0x3F);
        }
        if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            fail("text that is not UTF-8");
        return cp;
    }

    void escape(uint32_t cp) {
        char buf[12];
        std::snprintf(buf, sizeof buf, cp > 0xFFFF ? "\\U%08X" : "\\u%04X", unsigned(cp));
        out_ += buf;
    }

    size_t step(size_t i) {
        const unsigned char c = static_cast<unsigned char>(t_[i]);
        if (c == '\n') return newline();
        if (c >= 0x80) return beyond_ascii(i);
        switch (s_) {
        case Normal: return normal(i);
        case Comment: out_ += t_[i]; return 1;
        case Basic:
        case MlBasic: return basic(i);
        case Literal:
        case MlLiteral: return literal(i);
        }
        return 1;
    }

    size_t newline() {
        ++line_;
        line_start_ = true;
        if (s_ == Comment || s_ == Basic || s_ == Literal) s_ = Normal;  // (an open one-line string: the parser's error)
        out_ += '\n';
        return 1;
    }

    // A character beyond ASCII: '?' in a comment, an escape in a string.
    size_t beyond_ascii(size_t i) {
        size_t n = 0;
        const uint32_t cp = decode(i, n);
        if (s_ == Normal) fail("a character beyond ASCII outside a string or comment");
        if (s_ == Comment)
            out_ += '?';
        else
            escape(cp);
        return n;
    }

    static bool key_start(char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == '"' || c == '\'';
    }

    // A table header ("[name]" or "[[name]]" at the start of a line, not
    // inside an array) must begin its name with a character a key begins
    // with: the TOML parser takes that for granted and, given anything
    // else ("[[[", "[=", "[.a]"), does not report an error.
    void check_header(size_t i) const {
        size_t k = i + 1;
        if (k < t_.size() && t_[k] == '[') ++k;
        while (k < t_.size() && (t_[k] == ' ' || t_[k] == '\t')) ++k;
        if (k >= t_.size() || !key_start(t_[k])) fail("a table header without a name");
    }

    // Outside strings: a comment or a string may start (every string
    // opens as a basic one).
    size_t normal(size_t i) {
        const char ch = t_[i];
        const bool at_line_start = line_start_;
        if (ch != ' ' && ch != '\t' && ch != '\r') line_start_ = false;
        if (ch == '[') {
            if (at_line_start && brackets_ == 0) check_header(i);
            ++brackets_;
        } else if (ch == ']' && brackets_ > 0) {
            --brackets_;
        }
        if (at(i, "\"\"\"") || at(i, "'''")) {
            s_ = ch == '"' ? MlBasic : MlLiteral;
            out_ += "\"\"\"";
            return 3;
        }
        if (ch == '"' || ch == '\'') {
            s_ = ch == '"' ? Basic : Literal;
            out_ += '"';
            return 1;
        }
        if (ch == '#') s_ = Comment;
        out_ += ch;
        return 1;
    }

    size_t basic(size_t i) {
        const char ch = t_[i];
        if (ch == '\\') {
            // An escape keeps its next character, which must be ASCII.
            if (i + 1 < t_.size() && static_cast<unsigned char>(t_[i + 1]) >= 0x80)
                fail("a character beyond ASCII after a backslash in a string");
            out_ += ch;
            if (i + 1 < t_.size() && t_[i + 1] != '\n') {
                out_ += t_[i + 1];
                return 2;
            }
            return 1;
        }
        if (s_ == Basic ? ch == '"' : at(i, "\"\"\"")) {
            out_ += s_ == Basic ? "\"" : "\"\"\"";
            const size_t n = s_ == Basic ? 1 : 3;
            s_ = Normal;
            return n;
        }
        out_ += ch;
        return 1;
    }

    // The same characters as a basic string.
    size_t literal(size_t i) {
        const char ch = t_[i];
        const unsigned char c = static_cast<unsigned char>(ch);
        if (s_ == Literal ? ch == '\'' : at(i, "'''")) {
            out_ += s_ == Literal ? "\"" : "\"\"\"";
            const size_t n = s_ == Literal ? 1 : 3;
            s_ = Normal;
            return n;
        }
        if (ch == '\\' || ch == '"')
            out_ += '\\', out_ += ch;
        else if (s_ == MlLiteral && ch == '\r')
            out_ += ch;
        else if (c < 0x20 && ch != '\t')
            escape(c);
        else
            out_ += ch;
        return 1;
    }
};

}  // namespace

std::string toml_ascii(std::string_view t, const std::string& name) { return AsciiToml(t, name).run(); }

}  // namespace pc
