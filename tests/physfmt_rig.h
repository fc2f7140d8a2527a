// Test rig of the physical format tests: a throw-away machine directory,
// opened headless with a key script, with the screen, the disks and a log
// of the program's int 13h calls and controller-reset writes left to look
// at after the run.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "context.h"
#include "harness.h"
#include "pc/api.h"
#include "pc/board.h"
#include "pc/bus.h"
#include "pc/clock.h"
#include "pc/disks.h"
#include "pc/events.h"
#include "pc/headless.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/new_machine.h"
#include "pc/video.h"
#include "setup.h"

namespace rig {

namespace fs = std::filesystem;

// A new machine in a fresh directory under the test area, removed again
// when the object goes.
struct MachineDir {
    harness::TempDir tmp;
    fs::path root = tmp.path(), dir = root / "m";
    explicit MachineDir(const pc::NewOptions& o) { pc::create_machine(dir, o); }
    MachineDir(const MachineDir&) = delete;
    MachineDir& operator=(const MachineDir&) = delete;

    // Sets `lines` (key = value) in the [disk.hdN] table of machine.toml.
    void disk_keys(int unit, const std::string& lines) {
        harness::set_toml(dir / "machine.toml", "disk.hd" + std::to_string(unit), lines);
    }
};

// One int 13h call as the program made it.
struct DiskCall {
    int ah, al, cyl, sector, head, drive;
};

// The machine opened headless with a key script.
struct Session {
    std::unique_ptr<pc::Machine> m;
    std::unique_ptr<pc::HeadlessConsole> con;
    std::vector<DiskCall> calls;       // int 13h calls of the run
    std::vector<int> reset_writes;     // values written to port 0x3F6
    std::string ended;                 // "script", "exit", "restart"
    // Called after each int 13h call of the program (the call as made).
    std::function<void(const DiskCall&)> on_call;

    Session(const fs::path& dir, const std::string& keys) {
        m = std::make_unique<pc::Machine>(dir, pc::ClockMode::Headless);
        con = std::make_unique<pc::HeadlessConsole>(pc::parse_keys(keys));
        m->set_console(con.get());
    }

    // Runs `body` with the machine bound and the int 13h and 0x3F6 spies in
    // place, until the script ends or the program exits.
    void run(const std::function<void()>& body) {
        pc::MachineBinding bind(*m);
        install_spies();
        con->start(*m);
        try {
            body();
            ended = "return";
        } catch (const pc::ScriptEnd&) {
            ended = "script";
        } catch (const pc::ProgramExit&) {
            ended = "exit";
        } catch (const pc::MachineReset&) {
            ended = "restart";
        }
    }

    // Runs `body` as code of a fresh HWSETUP run (its utils context and
    // program state), for calling the subsystem's routines directly.
    void run_in_hwsetup(const std::function<void()>& body) {
        run([&] {
            utils::RunContext ctx;
            hwsetup::State st;
            body();
        });
    }

    // The whole program, as the operator starts it.
    void run_program() { run([] { hwsetup::main(); }); }

    std::string text(int row, int col, int len) const {
        std::string s;
        for (int c = col; c < col + len; ++c) s += char(m->video().cell(row, c).ch);
        return s;
    }
    int attr(int row, int col) const { return m->video().cell(row, col).attr; }
    bool attrs_are(int row, int col, int count, int a) const {
        for (int c = col; c < col + count; ++c)
            if (attr(row, c) != a) return false;
        return true;
    }
    unsigned beeps() const { return m->board().beeps(); }
    int count_calls(int ah) const {
        int n = 0;
        for (const DiskCall& c : calls) n += c.ah == ah;
        return n;
    }

private:
    // A device in front of the controller's control port that logs writes.
    struct ResetSpy : pc::PortDevice {
        pc::PortDevice* inner;
        std::vector<int>* log;
        uint8_t in(uint16_t port) override { return inner ? inner->in(port) : 0xFF; }
        void out(uint16_t port, uint8_t value) override {
            log->push_back(value);
            if (inner) inner->out(port, value);
        }
    };
    std::unique_ptr<ResetSpy> reset_spy_;

    void install_spies() {
        const pc::FarPtr old{pc::peekw(0, 0x13 * 4 + 2), pc::peekw(0, 0x13 * 4)};
        const pc::FarPtr spy = pc::install_handler([this, old](pc::Regs& r) {
            calls.push_back({r.ah(), r.al(), r.ch() | ((r.cl() & 0xC0) << 2), r.cl() & 0x3F,
                             r.dh(), r.dl()});
            const DiskCall call = calls.back();
            pc::call_far(old, r);
            if (on_call) on_call(call);
        });
        pc::pokew(0, 0x13 * 4, spy.off);
        pc::pokew(0, 0x13 * 4 + 2, spy.seg);

        // The bus lets a port have one device: take the controller off all
        // of its ports, put it back on them but 0x3F6, and the spy there.
        reset_spy_ = std::make_unique<ResetSpy>();
        pc::PortBus& bus = m->bus();
        pc::PortDevice* ctl = bus.device_at(0x3F6);
        reset_spy_->inner = ctl;
        reset_spy_->log = &reset_writes;
        if (ctl) {
            std::vector<uint16_t> ports;
            for (uint32_t p = 0; p < 0x10000; ++p)
                if (bus.device_at(uint16_t(p)) == ctl && p != 0x3F6) ports.push_back(uint16_t(p));
            bus.detach(ctl);
            for (uint16_t p : ports) bus.attach(p, p, ctl);
        }
        bus.attach(0x3F6, 0x3F6, reset_spy_.get());
    }
};

}  // namespace rig
