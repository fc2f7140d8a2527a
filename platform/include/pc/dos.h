// The DOS layer: FAT volumes in the images, drive letters, int 21h and
// int 25h, and the command interpreter with its commands.
#pragma once

namespace pc {

class Machine;

class DosSystem {
public:
    // Registers int 21h and int 25h.
    explicit DosSystem(Machine& m);
    ~DosSystem();
};

}  // namespace pc
