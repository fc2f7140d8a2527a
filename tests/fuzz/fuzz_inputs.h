// What the fuzz targets of the machine's own files do with one input:
// machine.toml, diskettes.toml, key scripts and --keys steps, and a fixed
// disk's track format state.  Shared with the replay of the kept regression inputs
// (tests/test_fuzz_regressions.cpp).  Each parser must take any bytes and
// either accept them or refuse them with its one error type; anything else
// (a crash, another exception, a sanitizer report, a hang) is a bug.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/disk_config.h"
#include "hw/disk_model.h"
#include "pc/config.h"
#include "pc/events.h"
#include "pc/headless.h"

namespace fuzz {

inline std::string_view text_of(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

inline int machine_toml_one(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    try {
        pc::MachineConfig cfg = pc::parse_machine_config(text_of(data, size), "machine.toml");
        // The sections the disk system reads for itself (nothing is opened).
        for (int unit = 0; unit < 2; ++unit) pc::fixed_disk_config(cfg, "/nonexistent/machine", unit);
        for (int drive = 0; drive < 2; ++drive) pc::diskette_config(cfg, drive);
        pc::shelf_config(cfg);
    } catch (const pc::MachineError&) {
    }
    return 0;
}

inline int diskettes_one(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    try {
        pc::DisketteState st = pc::parse_diskette_state(text_of(data, size), "diskettes.toml");
        for (int d = 0; d < 2; ++d)
            if (st.drive[d] && st.line[d] < 0) std::abort();
    } catch (const pc::MachineError&) {
    }
    return 0;
}

inline int keys_one(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    for (bool script : {false, true}) {
        try {
            auto steps = script ? pc::parse_script(text_of(data, size)) : pc::parse_keys(text_of(data, size));
            for (const auto& s : steps)
                if (s.kind == pc::Step::Expect && s.text.size() > size) std::abort();
        } catch (const pc::ScriptError&) {
        }
    }
    return 0;
}

// The geometry comes from the input's own header (bounded), so that the
// fuzzer reaches the records and not only the header check.
inline int format_state_one(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    auto get32 = [&](size_t at) -> uint32_t {
        if (size < at + 4) return 1;
        return uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
               uint32_t(data[at + 3]) << 24;
    };
    const int cyl = int(get32(8) % 64 + 1), heads = int(get32(12) % 16 + 1), slots = int(get32(16) % 64 + 1);
    pc::FormatState st(cyl, heads, slots);
    try {
        st.load_bytes(data, size, "hd0.fmt");
    } catch (const pc::MachineError&) {
        return 0;
    }
    // What loads saves as it loaded: the file written again reads back
    // track for track.
    const std::vector<uint8_t> again = st.bytes();
    pc::FormatState back(cyl, heads, slots);
    back.load_bytes(again.data(), again.size(), "again");
    for (int c = 0; c < cyl; ++c)
        for (int h = 0; h < heads; ++h) {
            pc::TrackState t = st.track(c, h);
            if (int(t.sector_ids.size()) > slots) std::abort();
            for (int id = 1; id <= slots; ++id) {
                int pos = st.position_of(c, h, id);
                if (pos >= st.count(c, h)) std::abort();
            }
            const pc::TrackState u = back.track(c, h);
            if (u.sector_ids != t.sector_ids || u.bad != t.bad) std::abort();
        }
    return 0;
}

}  // namespace fuzz
