// A machine's TOML text made plain ASCII before the TOML parser sees it (see
// pc/config.h): characters beyond ASCII in strings become \u escapes (a
// literal string turns into the equal basic string), in comments '?'.
#include <cstdio>
#include <string>

#include "pc/config.h"
#include "pc/events.h"

namespace pc {

std::string toml_ascii(std::string_view t, const std::string& name) {
    enum State { Normal, Comment, Basic, Literal, MlBasic, MlLiteral } s = Normal;
    int line = 1;
    std::string out;
    out.reserve(t.size());
    auto fail = [&](const char* what) {
        throw MachineError(name + ":" + std::to_string(line) + ": " + what);
    };
    auto at = [&](size_t i, std::string_view w) { return t.substr(i, w.size()) == w; };
    // The UTF-8 character at i (its length in n); fails on a broken one.
    auto decode = [&](size_t i, size_t& n) -> uint32_t {
        const unsigned char c = static_cast<unsigned char>(t[i]);
        uint32_t cp;
        if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
        else if (c >= 0xE0) n = 3, cp = c & 0x0F;
        else if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
        else n = 0, cp = 0;
        if (n == 0 || i + n > t.size()) fail("text that is not UTF-8");
        for (size_t k = 1; k < n; ++k) {
            const unsigned char d = static_cast<unsigned char>(t[i + k]);
            if ((d & 0xC0) != 0x80) fail("text that is not UTF-8");
            cp = cp << 6 | (d & 0x3F);
        }
        if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            fail("text that is not UTF-8");
        return cp;
    };
    auto escape = [&](uint32_t cp) {
        char buf[12];
        std::snprintf(buf, sizeof buf, cp > 0xFFFF ? "\\U%08X" : "\\u%04X", unsigned(cp));
        out += buf;
    };
    size_t i = at(0, "\xEF\xBB\xBF") ? 3 : 0;  // a byte order mark
    while (i < t.size()) {
        const char ch = t[i];
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '\n') {
            ++line;
            if (s == Comment || s == Basic || s == Literal) s = Normal;  // (an open one-line string: the parser's error)
            out += ch;
            ++i;
            continue;
        }
        if (c >= 0x80) {
            size_t n = 0;
            const uint32_t cp = decode(i, n);
            if (s == Normal) fail("a character beyond ASCII outside a string or comment");
            if (s == Comment)
                out += '?';
            else
                escape(cp);
            i += n;
            continue;
        }
        switch (s) {
        case Normal:
            if (ch == '#') {
                s = Comment;
            } else if (at(i, "\"\"\"") || at(i, "'''")) {
                s = ch == '"' ? MlBasic : MlLiteral;
                out += "\"\"\"";
                i += 3;
                continue;
            } else if (ch == '"' || ch == '\'') {
                s = ch == '"' ? Basic : Literal;
                out += '"';
                ++i;
                continue;
            }
            out += ch;
            break;
        case Comment:
            out += ch;
            break;
        case Basic:
        case MlBasic:
            if (ch == '\\') {
                // An escape keeps its next character, which must be ASCII.
                if (i + 1 < t.size() && static_cast<unsigned char>(t[i + 1]) >= 0x80)
                    fail("a character beyond ASCII after a backslash in a string");
                out += ch;
                if (i + 1 < t.size() && t[i + 1] != '\n') {
                    out += t[i + 1];
                    ++i;
                }
            } else if (s == Basic ? ch == '"' : at(i, "\"\"\"")) {
                out += s == Basic ? "\"" : "\"\"\"";
                i += s == Basic ? 1 : 3;
                s = Normal;
                continue;
            } else {
                out += ch;
            }
            break;
        case Literal:
        case MlLiteral:
            // The same characters as a basic string.
            if (s == Literal ? ch == '\'' : at(i, "'''")) {
                out += s == Literal ? "\"" : "\"\"\"";
                i += s == Literal ? 1 : 3;
                s = Normal;
                continue;
            }
            if (ch == '\\' || ch == '"')
                out += '\\', out += ch;
            else if (s == MlLiteral && ch == '\r')
                out += ch;
            else if (c < 0x20 && ch != '\t')
                escape(c);
            else
                out += ch;
            break;
        }
        ++i;
    }
    return out;
}

}  // namespace pc
