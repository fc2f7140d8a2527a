// The simulated PC/AT: one object owning every device of one machine
// directory.  Program code never sees this class; it talks to the bound
// machine through pc/api.h.  The launcher, the command interpreter and the
// tests create, bind and run machines through it.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "pc/clock.h"
#include "pc/device_host.h"
#include "pc/regs.h"

namespace pc {

class PortBus;      // bus.h
class Memory;       // memory.h
class Cpu;          // cpu.h
class Clock;        // clock.h
class Rtc;          // rtc.h      (MC146818 at 0x70/0x71, cmos.bin)
class Kbc;          // kbc.h      (8042 at 0x60/0x64)
class BoardPorts;   // board.h    (0x379, 0x37A, speaker 0x61)
class Keyboard;     // keyboard.h (BIOS key buffer, int 16h)
class Video;        // video.h    (cell grid, int 10h)
class DiskSystem;   // disks.h    (fixed disks, diskettes, int 13h, AT controller)
class DosSystem;    // dos.h      (FAT volumes, int 21h/25h, command interpreter)
class Console;      // console.h  (terminal or headless front end)
struct MachineConfig;  // config.h (machine.toml)

// Entry points of the programs the command interpreter can start by name
// (upper-case name without extension -> entry).  Filled by the launcher; the
// platform knows no program.
using ProgramEntry = std::function<int()>;
using ProgramTable = std::map<std::string, ProgramEntry>;

// What a command does with a machine: a reader (the host's read-only
// commands) changes no file of it; a writer, once the machine has loaded,
// also clears what interrupted saves of earlier runs left behind.
enum class MachineUse { Write, Read };

// The host of every device (pc/device_host.h): its clock, its activity
// count and the front end's speaker.
class Machine final : public DeviceHost {
public:
    // Loads the machine directory (machine.toml, cmos.bin, images).  Throws
    // MachineError with a one-line message when it cannot be used; nothing of
    // the machine is changed then.
    Machine(const std::filesystem::path& dir, ClockMode mode, MachineUse use = MachineUse::Write);
    // A restart of a machine that was running: the same, but the clock goes
    // on from `clock_us` (what the previous machine's clock showed), since
    // the clock chip kept running through the reset.
    Machine(const std::filesystem::path& dir, ClockMode mode, int64_t clock_us);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    const MachineConfig& config() const { return *config_; }
    ClockMode clock_mode() const { return mode_; }

    PortBus& bus() { return *bus_; }
    Memory& mem() { return *mem_; }
    Cpu& cpu() { return *cpu_; }
    Clock& clock() final { return *clock_; }
    Rtc& rtc() { return *rtc_; }
    Kbc& kbc() { return *kbc_; }
    BoardPorts& board() { return *board_; }
    Keyboard& keyboard() { return *keyboard_; }
    Video& video() { return *video_; }
    DiskSystem& disks() { return *disks_; }
    DosSystem& dos() { return *dos_; }

    // The front end (terminal or headless); never null while a program runs.
    // (std::logic_error when none is set.)
    Console& console();
    bool has_console() const { return console_ != nullptr; }
    // Also has the clock tell the front end before a paced pause
    // (Console::pausing).
    void set_console(Console* c);

    ProgramTable& programs() { return programs_; }

    // Interrupt vector table and native code (see api.h).
    void interrupt(uint8_t n, Regs& r);
    void call_far(FarPtr where, Regs& r);
    FarPtr install_handler(std::function<void(Regs&)> h);
    void remove_handler(FarPtr where);
    // Puts a platform service (BIOS, DOS) at a ROM address and points vector
    // n at it.
    void install_service(uint8_t n, std::function<void(Regs&)> h);
    // The code the bootstrap loader hands a boot sector to, as a BIOS jumps
    // to 0000:7C00 (set by the DOS layer, whose boot sectors they are).  It
    // returns false for code this machine does not run; it may not return
    // at all (a DOS started).
    using BootSectorCode = std::function<bool(uint8_t bios_drive, const uint8_t* sector)>;
    void set_boot_sector_code(BootSectorCode code) { boot_sector_code_ = std::move(code); }
    bool run_boot_sector(uint8_t bios_drive, const uint8_t* sector) {
        return boot_sector_code_ && boot_sector_code_(bios_drive, sector);
    }
    // Puts native code at a fixed far address (firmware entry points such
    // as the maker's BIOS services); replaces what was there.
    void install_native(FarPtr at, std::function<void(Regs&)> h);
    bool has_code(FarPtr at) const;
    FarPtr vector(uint8_t n) const;
    void set_vector(uint8_t n, FarPtr where);

    // Saves what the devices hold back: the CMOS bytes of a burst of
    // register writes (flush_cmos) and track formats not yet in their state
    // files.  Called when the program waits for a key, and by the launcher
    // when a run ends or restarts the machine; throws MachineError
    // (HostDiskFull) naming the file.  The destructor saves what is left,
    // silently.
    void flush();
    void flush_cmos();

    // Work that is not the operator's: disk transfers, file I/O, controller
    // commands.  The headless front end only hands over the next key-script
    // step to a key-polling loop when no such work happened between polls;
    // every WORK_NOTE_EVERY of them the front end hears of it
    // (Console::working), for work that neither polls nor draws.
    static constexpr uint64_t WORK_NOTE_EVERY = 16;
    void note_activity() final {
        if ((++activity_ & (WORK_NOTE_EVERY - 1)) == 0) tell_console_working();
    }
    uint64_t activity() const { return activity_; }
    // The speaker, through the front end when there is one.
    void beep(unsigned ms) final;

    // Whether the DOS layer's disk transfers take device time (their turns
    // under the head, the diskette's motor and steps): yes for a machine
    // that runs programs.  The host's own commands on the machine's files
    // (qevpc ls, get, put, info) switch it off: no program waits for them.
    void set_device_time(bool on) { device_time_ = on; }
    bool device_time() const { return device_time_; }

private:
    Machine(const std::filesystem::path& dir, ClockMode mode, int64_t clock_us, MachineUse use);
    void tell_console_working();
    std::filesystem::path dir_;
    ClockMode mode_;
    bool device_time_ = true;
    std::unique_ptr<MachineConfig> config_;
    std::unique_ptr<PortBus> bus_;
    std::unique_ptr<Memory> mem_;
    std::unique_ptr<Cpu> cpu_;
    std::unique_ptr<Clock> clock_;
    std::unique_ptr<Rtc> rtc_;
    std::unique_ptr<Kbc> kbc_;
    std::unique_ptr<BoardPorts> board_;
    std::unique_ptr<Keyboard> keyboard_;
    std::unique_ptr<Video> video_;
    std::unique_ptr<DiskSystem> disks_;
    std::unique_ptr<DosSystem> dos_;
    Console* console_ = nullptr;
    ProgramTable programs_;
    // Linear address -> code.  Shared, so that a call keeps its handler
    // alive while the handler replaces itself, without copying it.
    using Native = std::shared_ptr<const std::function<void(Regs&)>>;
    std::unordered_map<uint32_t, Native> native_;
    // What each interrupt vector last led to, valid while no native code
    // was installed or removed since (the generation).
    struct VectorCache {
        uint32_t lin = 0xFFFFFFFF;
        uint64_t generation = 0;
        Native code;
    };
    std::array<VectorCache, 256> vector_cache_{};
    uint64_t native_generation_ = 1;
    BootSectorCode boot_sector_code_;
    std::vector<uint16_t> free_handlers_;  // offsets in HANDLER_SEG given back
    uint16_t next_handler_ = 0;
    uint16_t next_service_ = 0;
    uint64_t activity_ = 0;
};

// Binds a machine to the calling thread for the api.h calls; bindings nest
// (the innermost wins) and unbind on destruction.
class MachineBinding {
public:
    explicit MachineBinding(Machine& m);
    ~MachineBinding();
    MachineBinding(const MachineBinding&) = delete;
    MachineBinding& operator=(const MachineBinding&) = delete;
private:
    Machine* previous_;
};
// The machine of the calling thread (the innermost binding); throws
// std::logic_error when none is bound.  Inline: every port and memory access
// of a program goes through it.
inline thread_local Machine* bound_machine = nullptr;
[[noreturn]] void no_machine_bound();
inline Machine& current_machine() {
    if (!bound_machine) no_machine_bound();
    return *bound_machine;
}

}  // namespace pc
