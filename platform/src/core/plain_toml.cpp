// The plain TOML of the machine's own files, read without the general
// parser (see plain_toml.h).
#include "core/plain_toml.h"

#include <cstdint>

namespace pc {

namespace {

// One line of text, read left to right; every reader gives up (false) at
// anything outside the plain forms.
class Line {
public:
    explicit Line(std::string_view s) : s_(s) {}

    void blanks() {
        while (i_ < s_.size() && s_[i_] == ' ') ++i_;
    }
    // The rest is blanks, perhaps with a comment.
    bool ends() {
        blanks();
        return i_ == s_.size() || s_[i_] == '#';
    }
    bool take(char c) {
        if (i_ < s_.size() && s_[i_] == c) return ++i_, true;
        return false;
    }
    bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }

    // A bare key: letters, digits, '_' and '-'.
    bool key(std::string_view& out) {
        const size_t b = i_;
        while (i_ < s_.size() && bare(s_[i_])) ++i_;
        out = s_.substr(b, i_ - b);
        return !out.empty();
    }

    // An integer, a boolean, a basic string without escapes, or an array
    // of those on this line.
    bool value(toml::table& t, std::string_view k) {
        if (at('[')) {
            toml::array a;
            return array(a, 0) && t.insert(k, std::move(a)).second;
        }
        if (at('"')) {
            std::string_view v;
            return string(v) && t.insert(k, std::string(v)).second;
        }
        bool b = false;
        if (boolean(b)) return t.insert(k, b).second;
        int64_t n = 0;
        return integer(n) && t.insert(k, n).second;
    }

private:
    std::string_view s_;
    size_t i_ = 0;

    static bool bare(char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    }
    static bool digit(char c) { return c >= '0' && c <= '9'; }
    static int hex_digit(char c) {
        if (digit(c)) return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    // What may follow a value.
    bool delimited() const { return i_ == s_.size() || s_[i_] == ' ' || s_[i_] == ',' || s_[i_] == ']' || s_[i_] == '#'; }

    bool string(std::string_view& out) {
        const size_t b = ++i_;
        while (i_ < s_.size() && s_[i_] != '"') {
            if (s_[i_] == '\\') return false;
            ++i_;
        }
        if (i_ == s_.size()) return false;
        out = s_.substr(b, i_ - b);
        ++i_;
        return delimited();
    }

    bool word(std::string_view w) {
        if (s_.substr(i_, w.size()) != w) return false;
        i_ += w.size();
        if (delimited()) return true;
        i_ -= w.size();
        return false;
    }
    bool boolean(bool& out) {
        if (word("true")) return out = true, true;
        if (word("false")) return out = false, true;
        return false;
    }

    // Decimal (no leading zeros, at most 18 digits) or 0x hexadecimal (at
    // most 15 digits): never beyond 64 bits.
    bool integer(int64_t& out) {
        if (s_.substr(i_, 2) == "0x") {
            i_ += 2;
            // Digits beyond the bound are counted, not added: the sum
            // never leaves 64 bits.
            uint64_t v = 0;
            int n = 0;
            for (int d; i_ < s_.size() && (d = hex_digit(s_[i_])) >= 0; ++i_, ++n)
                if (n < 15) v = v * 16 + uint64_t(d);
            if (n == 0 || n > 15) return false;
            out = int64_t(v);
            return delimited();
        }
        bool negative = false;
        if (at('-') || at('+')) negative = s_[i_++] == '-';
        const size_t b = i_;
        uint64_t v = 0;
        for (; i_ < s_.size() && digit(s_[i_]); ++i_)
            if (i_ - b < 18) v = v * 10 + uint64_t(s_[i_] - '0');
        const size_t n = i_ - b;
        if (n == 0 || n > 18 || (n > 1 && s_[b] == '0')) return false;
        out = negative ? -int64_t(v) : int64_t(v);
        return delimited();
    }

    bool element(toml::array& a, int depth) {
        if (at('[')) {
            toml::array inner;
            if (!array(inner, depth + 1)) return false;
            a.push_back(std::move(inner));
            return true;
        }
        if (at('"')) {
            std::string_view v;
            if (!string(v)) return false;
            a.push_back(std::string(v));
            return true;
        }
        bool b = false;
        if (boolean(b)) return a.push_back(b), true;
        int64_t n = 0;
        if (!integer(n)) return false;
        a.push_back(n);
        return true;
    }

    // "[" elements separated by "," (one after the last allowed) "]".
    bool array(toml::array& a, int depth) {
        if (depth > 4) return false;
        ++i_;
        blanks();
        while (!take(']')) {
            if (!element(a, depth)) return false;
            blanks();
            if (take(',')) {
                blanks();
                continue;
            }
            blanks();
            if (!take(']')) return false;
            break;
        }
        return true;
    }
};

}  // namespace

std::optional<toml::table> read_plain_toml(std::string_view text) {
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u != '\n' && (u < 0x20 || u > 0x7E)) return std::nullopt;
    }
    toml::table root;
    toml::table* current = &root;
    for (size_t i = 0; i < text.size();) {
        size_t e = text.find('\n', i);
        if (e == std::string_view::npos) e = text.size();
        Line line(text.substr(i, e - i));
        i = e + 1;
        if (line.ends()) continue;
        if (line.take('[')) {
            // "[name.name]" for a table not seen before; the names on the
            // way tables (made when new).
            if (line.at('[')) return std::nullopt;
            toml::table* t = &root;
            for (bool last = false; !last;) {
                std::string_view name;
                if (!line.key(name)) return std::nullopt;
                last = !line.take('.');
                toml::node* n = t->get(name);
                if (last && n) return std::nullopt;
                if (!n) n = t->insert(name, toml::table{}).first->second.as_table();
                t = n->as_table();
                if (!t) return std::nullopt;
            }
            if (!line.take(']') || !line.ends()) return std::nullopt;
            current = t;
            continue;
        }
        std::string_view key;
        if (!line.key(key)) return std::nullopt;
        line.blanks();
        if (!line.take('=')) return std::nullopt;
        line.blanks();
        if (current->contains(key) || !line.value(*current, key) || !line.ends()) return std::nullopt;
    }
    return root;
}

}  // namespace pc
