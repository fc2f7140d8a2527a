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

}  // namespace pc
