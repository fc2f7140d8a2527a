// Names compared without regard to case, as machine.toml, key scripts and
// the host commands take them (ASCII letters only).
#pragma once
#include <cctype>
#include <string>
#include <string_view>

namespace pc {

inline std::string lower(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) out.push_back(char(std::tolower(static_cast<unsigned char>(c))));
    return out;
}

}  // namespace pc
