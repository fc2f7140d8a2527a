#include "pc/machine.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <stdexcept>

#include "bios/bios.h"
#include "core/disk_config.h"
#include "pc/board.h"
#include "pc/bus.h"
#include "pc/clock.h"
#include "pc/config.h"
#include "pc/console.h"
#include "pc/cpu.h"
#include "pc/disks.h"
#include "pc/dos.h"
#include "pc/events.h"
#include "pc/hw/board_ports.h"
#include "pc/hw/cmos.h"
#include "pc/hw/kbc.h"
#include "pc/kbc.h"
#include "pc/machine_files.h"
#include "pc/keyboard.h"
#include "pc/memory.h"
#include "pc/rtc.h"
#include "pc/video.h"

namespace pc {

namespace {
// Native code lives at addresses of its own: firmware services in the
// system ROM, program handlers in a stub segment below it.  Each entry
// holds an IRET so the memory there looks like the end of a handler.
constexpr uint16_t SERVICE_SEG = 0xF000, SERVICE_FIRST = 0xC000, SERVICE_LAST = 0xDFFC;
constexpr uint16_t HANDLER_SEG = 0xE000;
constexpr uint8_t IRET = 0xCF;

std::string hex4(uint16_t v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04X", v);
    return b;
}

// Host time that passed since cmos.bin was last written: the battery kept
// the clock running meanwhile.
int64_t elapsed_since_saved(const std::filesystem::path& file) {
    std::error_code ec;
    auto mtime = std::filesystem::last_write_time(file, ec);
    if (ec) return 0;
    auto now = std::filesystem::file_time_type::clock::now();
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(now - mtime).count();
    return us > 0 ? us : 0;
}

// INT and CALL FAR to native code: the flags come back as the handler's
// IRET leaves them, here the caller's.
class FlagsRestore {
public:
    explicit FlagsRestore(Cpu& c) : c_(c), saved_(c.flags()) {}
    ~FlagsRestore() { c_.write_flags(saved_); }
private:
    Cpu& c_;
    uint16_t saved_;
};

}  // namespace

Machine::Machine(const std::filesystem::path& dir, ClockMode mode, MachineUse use)
    : Machine(dir, mode, INT64_MIN, use) {}

Machine::Machine(const std::filesystem::path& dir, ClockMode mode, int64_t clock_us)
    : Machine(dir, mode, clock_us, MachineUse::Write) {}

Machine::Machine(const std::filesystem::path& dir, ClockMode mode, int64_t clock_us, MachineUse use)
    : dir_(dir), mode_(mode) {
    // The directory may come from an archive: its files are read and
    // written only where they lie inside it.
    check_machine_file(dir_, dir_ / "machine.toml");
    config_ = std::make_unique<MachineConfig>(load_machine_config(dir_ / "machine.toml"));
    std::filesystem::path cmos_file = dir_ / "cmos.bin";
    check_machine_file(dir_, cmos_file);
    CmosBytes cmos = Rtc::load_file(cmos_file);
    int64_t start = clock_us;
    if (start == INT64_MIN) {
        start = Rtc::stored_time_us(cmos);
        if (mode_ == ClockMode::Interactive) start += elapsed_since_saved(cmos_file);
    }

    bus_ = std::make_unique<PortBus>();
    mem_ = std::make_unique<Memory>();
    cpu_ = std::make_unique<Cpu>(config_->cpu);
    clock_ = std::make_unique<Clock>(mode_, start);
    rtc_ = std::make_unique<Rtc>(*clock_, cmos, cmos_file);
    rtc_->hold_stored(cmos);
    kbc_ = std::make_unique<Kbc>(config_->display_mono);
    BoardSettings bs;
    bs.id = config_->board_id;
    bs.video_shadow_switch = config_->video_shadow_switch;
    bs.bios_shadow_switch = config_->bios_shadow_switch;
    board_ = std::make_unique<BoardPorts>(this, bs);

    bus_->attach(hw::CMOS_INDEX_PORT, hw::CMOS_DATA_PORT, rtc_.get());
    bus_->attach(hw::KBC_DATA_PORT, hw::KBC_DATA_PORT, kbc_.get());
    bus_->attach(hw::KBC_STATUS_PORT, hw::KBC_STATUS_PORT, kbc_.get());
    bus_->attach(hw::BOARD_PORT_B, hw::BOARD_PORT_B, board_.get());
    bus_->attach(hw::BOARD_PRINTER_DATA, hw::BOARD_PRINTER_CONTROL, board_.get());

    init_low_memory(*this);
    install_time_service(*this);
    install_equipment_services(*this);
    keyboard_ = std::make_unique<Keyboard>(*this);
    install_maker_rom(*this);

    video_ = std::make_unique<Video>(*this);
    if (config_->video_mode != video_->mode()) video_->set_mode(config_->video_mode);
    disks_ = std::make_unique<DiskSystem>(*this);
    dos_ = std::make_unique<DosSystem>(*this);
    // Loaded: what interrupted saves of earlier runs left can go, when
    // this run takes the machine for writing (a reader changes nothing).
    if (use == MachineUse::Write) {
        std::vector<std::filesystem::path> saves;  // the format state files' replacements
        for (int u = 0; u < 2; ++u)
            if (auto c = fixed_disk_config(*config_, dir_, u)) saves.push_back(c->state.string() + ".new");
        clear_stale_temporaries(dir_, saves);
    }
}

void Machine::flush_cmos() { rtc_->flush(); }

void Machine::flush() {
    rtc_->flush();
    disks_->flush();
}

void Machine::beep(unsigned ms) {
    if (console_) console_->beep(*this, ms);
}

Machine::~Machine() {
    try {
        rtc_->flush();
    } catch (const MachineError&) {
    }
    // The subsystems may still give back handlers and ports.
    dos_.reset();
    disks_.reset();
    video_.reset();
    keyboard_.reset();
}

void Machine::set_console(Console* c) {
    console_ = c;
    if (c)
        clock_->set_before_pause([this](double pause_us) { console_->pausing(*this, pause_us); });
    else
        clock_->set_before_pause(nullptr);
}

Console& Machine::console() {
    if (!console_) throw std::logic_error("machine has no front end");
    return *console_;
}

void Machine::tell_console_working() {
    if (console_) console_->working(*this);
}

FarPtr Machine::vector(uint8_t n) const {
    return FarPtr{mem_->rw(0, uint16_t(n * 4 + 2)), mem_->rw(0, uint16_t(n * 4))};
}

void Machine::set_vector(uint8_t n, FarPtr where) {
    mem_->ww(0, uint16_t(n * 4), where.off);
    mem_->ww(0, uint16_t(n * 4 + 2), where.seg);
}

bool Machine::has_code(FarPtr at) const { return native_.count(Memory::linear(at.seg, at.off)) != 0; }

void Machine::interrupt(uint8_t n, Regs& r) {
    FarPtr v = vector(n);
    const uint32_t lin = Memory::linear(v.seg, v.off);
    VectorCache& cached = vector_cache_[n];
    if (cached.lin != lin || cached.generation != native_generation_) {
        auto it = native_.find(lin);
        if (it == native_.end()) {
            char b[96];
            std::snprintf(b, sizeof b, "interrupt %02Xh: its vector points at %04X:%04X, where there is no code", n,
                          v.seg, v.off);
            throw MachineError(b);
        }
        cached = VectorCache{lin, native_generation_, it->second};
    }
    Native code = cached.code;  // the handler may replace itself while it runs
    FlagsRestore iret(*cpu_);
    cpu_->write_flags(uint16_t(cpu_->flags() & ~0x0300));  // INT clears IF and TF
    (*code)(r);
}

void Machine::call_far(FarPtr where, Regs& r) {
    auto it = native_.find(Memory::linear(where.seg, where.off));
    if (it == native_.end())
        throw MachineError("far call to " + hex4(where.seg) + ":" + hex4(where.off) + ", where there is no code");
    Native code = it->second;
    FlagsRestore iret(*cpu_);
    (*code)(r);
}

void Machine::install_native(FarPtr at, std::function<void(Regs&)> h) {
    native_[Memory::linear(at.seg, at.off)] = std::make_shared<const std::function<void(Regs&)>>(std::move(h));
    ++native_generation_;
    mem_->wb(at.seg, at.off, IRET);
}

FarPtr Machine::install_handler(std::function<void(Regs&)> h) {
    uint16_t off;
    if (!free_handlers_.empty()) {
        off = free_handlers_.back();
        free_handlers_.pop_back();
    } else {
        if (next_handler_ > 0xFFF8) throw MachineError("no room left for interrupt handlers");
        off = next_handler_;
        next_handler_ = uint16_t(next_handler_ + 4);
    }
    FarPtr at{HANDLER_SEG, off};
    install_native(at, std::move(h));
    return at;
}

void Machine::remove_handler(FarPtr where) {
    if (where.seg != HANDLER_SEG) return;
    if (native_.erase(Memory::linear(where.seg, where.off))) {
        ++native_generation_;
        mem_->wb(where.seg, where.off, 0);
        free_handlers_.push_back(where.off);
    }
}

void Machine::install_service(uint8_t n, std::function<void(Regs&)> h) {
    uint16_t off = uint16_t(SERVICE_FIRST + next_service_);
    if (off > SERVICE_LAST) throw std::logic_error("no room left for firmware services");
    next_service_ = uint16_t(next_service_ + 4);
    FarPtr at{SERVICE_SEG, off};
    install_native(at, std::move(h));
    set_vector(n, at);
}

MachineBinding::MachineBinding(Machine& m) : previous_(bound_machine) { bound_machine = &m; }
MachineBinding::~MachineBinding() { bound_machine = previous_; }

void no_machine_bound() { throw std::logic_error("no machine is bound to this thread"); }


}  // namespace pc
