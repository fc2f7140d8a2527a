// Set-up steps of the machine's firmware, run by the Machine constructor.
#pragma once

namespace pc {
class Machine;
struct MachineConfig;

// int 1Ah (time of day), int 11h (equipment), int 12h (memory size).
void install_time_services(Machine& m);
// Interrupt vector table, BIOS data area and option ROM signature.
void init_low_memory(Machine& m);
}  // namespace pc
