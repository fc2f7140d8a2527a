// The names of DOS's character devices.
#include <cctype>

#include "pc/dos.h"

namespace pc {

DeviceName dos_device(const std::string& text) {
    struct Known {
        const char* name;
        DosDevice kind;
    };
    static const Known DEVICES[] = {
        {"CON", DosDevice::Con},      {"NUL", DosDevice::Nul},      {"PRN", DosDevice::Printer},
        {"LPT1", DosDevice::Printer}, {"LPT2", DosDevice::Printer}, {"LPT3", DosDevice::Printer},
        {"AUX", DosDevice::Serial},   {"COM1", DosDevice::Serial},  {"COM2", DosDevice::Serial},
        {"COM3", DosDevice::Serial},  {"COM4", DosDevice::Serial},
    };
    // "CON:" is CON, as DOS takes it; "A:" stays a drive.
    std::string path = text;
    if (path.size() > 2 && path.back() == ':') path.pop_back();
    const size_t cut = path.find_last_of("\\/:");
    const size_t start = cut == std::string::npos ? 0 : cut + 1;
    std::string base = path.substr(start);
    base = base.substr(0, base.find('.'));
    for (char& c : base) c = char(std::toupper(static_cast<unsigned char>(c)));
    for (const Known& k : DEVICES)
        if (base == k.name) return {k.kind, k.name, path.substr(0, start)};
    return {};
}

}  // namespace pc
