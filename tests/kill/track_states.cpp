// The format of every track of a machine's fixed disks, as the machine
// loads them: one line per track, "UNIT CYLINDER HEAD COUNT IDS BAD".  For
// the kill test, which compares each track with its state before and after
// an operation.  A machine that does not load: its message, status 2.
//   track_states DIR
#include <iostream>
#include <sstream>

#include "pc/disks.h"
#include "pc/events.h"
#include "pc/machine.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: track_states DIR\n";
        return 2;
    }
    try {
        pc::Machine m(argv[1], pc::ClockMode::Headless, pc::MachineUse::Read);
        std::ostringstream out;
        for (int u = 0; u < 2; ++u) {
            if (!m.disks().track_state(u, 0, 0)) continue;
            const pc::DiskGeometry g = m.disks().physical_geometry(u);
            for (int c = 0; c < g.cylinders; ++c)
                for (int h = 0; h < g.heads; ++h) {
                    auto t = m.disks().track_state(u, c, h);
                    if (!t) continue;
                    out << u << ' ' << c << ' ' << h << ' ' << t->sector_ids.size() << ' ';
                    for (uint8_t id : t->sector_ids) out << int(id) << ',';
                    out << ' ';
                    for (bool b : t->bad) out << (b ? '1' : '0');
                    out << '\n';
                }
        }
        std::cout << out.str();
    } catch (const pc::MachineError& e) {
        std::cerr << e.what() << "\n";
        return 2;
    }
    return 0;
}
