// The system BIOS: its set-up steps, run by the Machine constructor in this
// order (the order fixes the ROM addresses the services get).  Each
// interrupt's service lives in its own file, bios/intNN.cpp; services that
// belong to a device class (int 10h Video, int 13h DiskSystem, int 16h
// Keyboard) are installed by that class's constructor.
#pragma once

#include <cstdint>
#include <string>

namespace pc {
class Machine;

// Interrupt vector table, BIOS data area and option ROM signature
// (low_memory.cpp).
void init_low_memory(Machine& m);

// int 1Ah, time of day (int1a.cpp).
void install_time_service(Machine& m);

// int 11h (equipment list) and int 12h (memory size) (int11_12.cpp).
void install_equipment_services(Machine& m);

// The maker's system BIOS ROM (segment F000): writes the ROM bytes programs
// look at (release date at F000:FFF5, the speed service entry bytes at
// F000:FF60/FF63, the service word at F000:FF80, the reset vector and model
// byte) from machine.toml, then puts the speed service at F000:FF78 and
// installs int 15h (maker_rom.cpp).
void install_maker_rom(Machine& m);

// The processor speed service at F000:FF78 (speed_service.cpp).
void install_speed_service(Machine& m);

// int 15h, the AT system services (int15.cpp).
void install_system_services(Machine& m);

// What the ROM code of the bootstrap loader (power_on.cpp) also gives the
// boot code it starts:
// Teletype output through int 10h; "\n" is a new line.
void bios_print(Machine& m, const std::string& text);
// The next key word through int 16h (waits).
uint16_t bios_read_key(Machine& m);
// A boot sector: the signature 55 AA at bytes 510-511, and not one value
// throughout (a blank sector some tools sign).
bool has_boot_sector(const uint8_t sector[512]);
// Boot code this machine does not run, on `where` ("fixed disk 1"): says
// so, points at an export for an emulator, and waits for a key.
void refuse_foreign_code(Machine& m, const std::string& where);
}  // namespace pc
