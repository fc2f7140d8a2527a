// The check every TOML text of a machine passes before the TOML parser sees
// it (see pc/config.h): characters beyond ASCII only where TOML allows them
// and the parser takes them without trouble.
#include <string>

#include "pc/config.h"
#include "pc/events.h"

namespace pc {

void check_toml_text(std::string_view t, const std::string& name) {
    enum State { Normal, Comment, Basic, Literal, MlBasic, MlLiteral } s = Normal;
    int line = 1;
    bool after_eq = false;  // this line's key is behind us: strings are values
    int braces = 0;         // inline tables open (their keys are keys)
    bool key_string = false;
    auto fail = [&](const char* what) {
        throw MachineError(name + ":" + std::to_string(line) + ": " + what);
    };
    auto at = [&](size_t i, std::string_view w) { return t.substr(i, w.size()) == w; };
    size_t i = at(0, "\xEF\xBB\xBF") ? 3 : 0;  // a byte order mark
    for (; i < t.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(t[i]);
        if (c == '\n') {
            ++line;
            if (s == Comment || s == Basic || s == Literal) s = Normal;  // (an open one-line string: the parser's error)
            if (s == Normal && braces == 0) after_eq = false;
            continue;
        }
        if (c >= 0x80 && (s == Normal || key_string)) {
            fail(s == Normal ? "a character beyond ASCII outside a string or comment"
                             : "a character beyond ASCII in a key (keys are ASCII here)");
        }
        switch (s) {
        case Normal:
            if (c == '#') {
                s = Comment;
            } else if (c == '"' || c == '\'') {
                key_string = !after_eq || braces > 0;
                if (at(i, "\"\"\"") || at(i, "'''")) {
                    s = c == '"' ? MlBasic : MlLiteral;
                    i += 2;
                } else {
                    s = c == '"' ? Basic : Literal;
                }
            } else if (c == '=') {
                after_eq = true;
            } else if (c == '{') {
                ++braces;
            } else if (c == '}' && braces > 0) {
                --braces;
            }
            break;
        case Comment:
            break;
        case Basic:
        case MlBasic:
            if (c == '\\') {
                // An escape, or (in a multi-line string) a line-ending
                // backslash: the whitespace after it up to the next
                // character goes, and that character must be ASCII.
                size_t j = i + 1;
                while (s == MlBasic && j < t.size() && (t[j] == ' ' || t[j] == '\t' || t[j] == '\r' || t[j] == '\n')) {
                    if (t[j] == '\n') ++line;
                    ++j;
                }
                if (j < t.size() && static_cast<unsigned char>(t[j]) >= 0x80)
                    fail("a character beyond ASCII after a backslash in a string");
                i = j > i + 1 ? j - 1 : i + 1;
            } else if (s == Basic ? c == '"' : at(i, "\"\"\"")) {
                if (s == MlBasic) i += 2;
                s = Normal;
                key_string = false;
            }
            break;
        case Literal:
        case MlLiteral:
            if (s == Literal ? c == '\'' : at(i, "'''")) {
                if (s == MlLiteral) i += 2;
                s = Normal;
                key_string = false;
            }
            break;
        }
    }
}

}  // namespace pc
