// How the command interpreter reads text: without regard to case (command
// words, labels, CONFIG.SYS keywords are compared in capitals), with blanks
// being spaces and tabs.
#pragma once
#include <cctype>
#include <string>

namespace pc {

inline std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The text without the blanks before and after it.
inline std::string trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

}  // namespace pc
