// 8.3 names, DOS time stamps and the operator texts of the volume errors.
#include <cctype>
#include <cstring>

#include "dos/fat/layout.h"
#include "pc/fat.h"

namespace pc::fat {

// Turns names and stamps into the forms a directory entry stores, and back again. A path component
// goes through make_83, which has fill_part and name_char_ok build 11 upper-cased, space-padded
// bytes; Volume compares those with entries on disk, and show_83 makes them readable again.
// Wildcard patterns take the same route and end in match_83. Nothing here keeps state.
const char* message(FatError e) {
    switch (e) {
    case FatError::None: return "No error";
    case FatError::NotFound: return "File not found";
    case FatError::PathNotFound: return "Path not found";
    case FatError::Exists: return "File or directory already exists";
    case FatError::BadName: return "Invalid file name (not an 8.3 name)";
    case FatError::DiskFull: return "Insufficient disk space";
    case FatError::DirFull: return "Directory full";
    case FatError::NotDirectory: return "Not a directory";
    case FatError::IsDirectory: return "Is a directory";
    case FatError::NotEmpty: return "Directory not empty";
    case FatError::AccessDenied: return "Access denied";
    case FatError::Corrupt: return "Damaged volume";
    case FatError::NoFilesystem: return "Not a DOS disk";
    case FatError::DeviceError: return "Drive not ready or sector not readable";
    case FatError::WriteProtected: return "Write protected";
    }
    return "Unknown error";
}

// Seconds are kept in units of two, so an odd second is lost: 13:45:31 packs to 0x6DAF and reads
// back as 13:45:30. Values out of range are masked, not refused.
uint16_t pack_time(int hour, int minute, int second) {
    return uint16_t(((hour & 31) << 11) | ((minute & 63) << 5) | ((second / 2) & 31));
}

uint16_t pack_date(int year, int month, int day) {
    int y = year - 1980;
    // The year has seven bits, 1980 to 2107. Clamping keeps 1975 from wrapping to a late year; it
    // is stored as 1980.
    if (y < 0) y = 0;
    if (y > 127) y = 127;
    return uint16_t((y << 9) | ((month & 15) << 5) | (day & 31));
}

bool name_char_ok(unsigned char c) {
    if (c < 0x20) return false;
    if (c >= 0x80) return true;
    // The dot is refused because make_83 has already split on it. Space is refused too, so the
    // label code lets it through itself.
    return std::strchr(" \"*+,./:;<=>?[\\]|", c) == nullptr && c != 0x7F;
}

namespace {

// Fills `n` bytes of `out` from `part`; false when it does not fit or holds a
// character not allowed.
bool fill_part(const std::string& part, char* out, size_t n, bool wildcards) {
    std::memset(out, ' ', n);
    size_t j = 0;
    for (size_t i = 0; i < part.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(part[i]);
        if (wildcards && c == '*') {
            while (j < n) out[j++] = '?';
            // Anything after '*' in the same part is ignored, as DOS does.
            return true;
        }
        if (wildcards && c == '?') {
            if (j >= n) return false;
            out[j++] = '?';
            continue;
        }
        if (!name_char_ok(c)) return false;
        // A part that is too long is refused, not cut short.
        if (j >= n) return false;
        out[j++] = char(std::toupper(c));
    }
    return true;
}

}  // namespace

FatError make_83(const std::string& name, char out[11], bool wildcards) {
    if (name == "." || name == "..") {
        std::memset(out, ' ', 11);
        std::memcpy(out, name.data(), name.size());
        return FatError::None;
    }
    if (name.empty()) return FatError::BadName;
    // Without a dot the extension stays blank, so the pattern "*" matches only names without one,
    // while "*.*" matches all.
    size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    if (ext.find('.') != std::string::npos) return FatError::BadName;
    if (base.empty()) return FatError::BadName;
    if (!fill_part(base, out, 8, wildcards)) return FatError::BadName;
    if (!fill_part(ext, out + 8, 3, wildcards)) return FatError::BadName;
    // A name stored with a leading E5 would read as deleted.
    if (static_cast<unsigned char>(out[0]) == 0xE5) out[0] = 0x05;
    return FatError::None;
}

std::string show_83(const char raw[11]) {
    std::string base(raw, 8), ext(raw + 8, 3);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    while (!ext.empty() && ext.back() == ' ') ext.pop_back();
    // Undoes the E5 substitution of make_83.
    if (!base.empty() && static_cast<unsigned char>(base[0]) == 0x05) base[0] = char(0xE5);
    if (base == "." || base == "..") return base;
    return ext.empty() ? base : base + "." + ext;
}

bool match_83(const char raw[11], const char pattern[11]) {
    for (int i = 0; i < 11; ++i) {
        // A '?' also matches the padding, so "A*" finds plain "A".
        if (pattern[i] == '?') continue;
        if (std::toupper(static_cast<unsigned char>(raw[i])) !=
            std::toupper(static_cast<unsigned char>(pattern[i])))
            return false;
    }
    return true;
}

}  // namespace pc::fat
