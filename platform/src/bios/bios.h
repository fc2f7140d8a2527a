// The maker's system BIOS ROM (segment F000).
#pragma once

namespace pc {
class Machine;

// Writes the ROM bytes programs look at (release date at F000:FFF5, the
// speed service entry bytes at F000:FF60/FF63, the service word at
// F000:FF80, the reset vector and model byte) from machine.toml, then puts
// the speed service at F000:FF78 (install_speed_service).
void install_maker_rom(Machine& m);

// The processor speed service at F000:FF78 (speed_service.cpp).
void install_speed_service(Machine& m);

// int 15h: the wait service (system_services.cpp).
void install_system_services(Machine& m);
}  // namespace pc
