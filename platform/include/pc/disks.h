// Fixed disks, diskette drives, the BIOS disk service (int 13h) and the AT
// controller task file (0x1F0-0x1F7, 0x3F6).
#pragma once

namespace pc {

class Machine;

class DiskSystem {
public:
    // Opens the images of the machine directory and registers int 13h and
    // the controller ports.  Throws MachineError for unusable images.
    explicit DiskSystem(Machine& m);
    ~DiskSystem();
};

}  // namespace pc
