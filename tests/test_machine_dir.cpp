// Machine directories: what a new machine holds, what a loaded machine
// shows its programs (ports, memory, ROM, BIOS services), and how an
// unusable directory is refused without being touched.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "harness.h"
#include "pc/api.h"
#include "pc/clock.h"
#include "pc/config.h"
#include "pc/console.h"
#include "pc/events.h"
#include "pc/kbc.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/machine_files.h"
#include "pc/memory.h"
#include "pc/new_machine.h"
#include "pc/rtc.h"

namespace hw = pc::hw;

namespace fs = std::filesystem;
using harness::read_text;
using harness::write_text;
using namespace pc;

namespace {

CmosBytes cmos_of(const fs::path& dir) { return Rtc::load_file(dir / "cmos.bin"); }

// A throw-away directory removed at the end of the test.
struct TempDir {
    harness::TempDir tmp;
    const fs::path path = tmp.path();
};

// A machine made with `opt` in a fresh directory.
struct NewMachine : TempDir {
    fs::path dir;
    explicit NewMachine(const NewOptions& opt = {}) : dir(path / "pc") { create_machine(dir, opt); }
};

// Keys typed on demand; records how the keyboard BIOS asked.
struct FakeConsole : Console {
    std::deque<uint16_t> keys;
    std::vector<bool> polls;
    int waits = 0;
    int beeps = 0;
    void wait_key(Machine& m) override {
        ++waits;
        if (keys.empty()) throw ScriptEnd();
        m.keyboard().push(keys.front());
        keys.pop_front();
    }
    void poll_key(Machine& m, bool idle) override {
        polls.push_back(idle);
        if (idle) {
            if (keys.empty()) throw ScriptEnd();
            m.keyboard().push(keys.front());
            keys.pop_front();
        }
    }
    void screen_changed(Machine&) override {}
    void beep(Machine&, unsigned) override { ++beeps; }
};

Regs call(uint8_t n, uint16_t ax, uint16_t cx = 0, uint16_t dx = 0) {
    Regs r;
    r.ax = ax;
    r.cx = cx;
    r.dx = dx;
    int86(n, r);
    return r;
}

}  // namespace

// --- Machine files ---------------------------------------------------------------

TEST(MachineFiles, OnlyPathsThatResolveInsideTheDirectoryCountAsItsOwn) {
    TempDir t;
    const fs::path m = t.path / "m", out = t.path / "out";
    fs::create_directories(m / "shelf");
    fs::create_directories(out);
    write_text(m / "cmos.bin", "x");
    write_text(m / "shelf" / "a.img", "x");
    write_text(out / "file", "x");
    fs::create_symlink(m / "cmos.bin", m / "in.lnk");
    fs::create_symlink(out / "file", m / "out.lnk");
    fs::create_symlink(m / "nothere", m / "dangling.lnk");
    fs::create_symlink(out, m / "linkdir");
    fs::create_symlink("shelf", m / "shelf.lnk");
    fs::create_symlink(m, t.path / "via");  // the machine reached through a link
    struct Case {
        fs::path dir, p;
        bool inside;
    } cases[] = {
        {m, m / "cmos.bin", true},
        {m, m / "new.bin", true},                  // about to be created
        {m, m / "shelf" / "a.img", true},
        {m, m / "shelf" / "new" / "b.img", true},  // nothing below a missing name
        {m, m / "in.lnk", true},
        {m, m / "shelf.lnk" / "a.img", true},
        {m, m / "out.lnk", false},
        {m, m / "dangling.lnk", false},            // creating it would follow the link
        {m, m / "linkdir" / "x.img", false},
        {m, m / "shelf" / ".." / ".." / "out" / "file", false},
        {t.path / "via", t.path / "via" / "cmos.bin", true},
        {t.path / "via", t.path / "via" / "out.lnk", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resolves_inside(c.dir, c.p), c.inside) << c.p;
        std::error_code ec;
        EXPECT_EQ(resolved_below(c.dir, c.p), fs::weakly_canonical(c.p, ec)) << c.p;
        if (c.inside) {
            EXPECT_NO_THROW(check_machine_file(c.dir, c.p)) << c.p;
        } else {
            EXPECT_THROW(check_machine_file(c.dir, c.p), MachineError) << c.p;
        }
    }
}

// --- New machines -------------------------------------------------------------

TEST(NewMachine, DefaultsMakeAConsistentCmos) {
    int64_t before = host_local_now_us();
    NewMachine nm;
    int64_t after = host_local_now_us();
    CmosBytes b = cmos_of(nm.dir);
    EXPECT_EQ(b[hw::RTC_STATUS_A], 0x26);
    EXPECT_EQ(b[hw::RTC_STATUS_B], 0x02);
    EXPECT_EQ(b[hw::RTC_STATUS_D], 0x80);
    EXPECT_EQ(b[hw::CMOS_DIAG_STATUS], 0x00);
    EXPECT_EQ(b[hw::CMOS_DISKETTE_TYPES], 0x20);  // drive A 1.2 MB, no drive B
    EXPECT_EQ(b[hw::CMOS_DISK_TYPES], 0x00);
    EXPECT_EQ(b[hw::CMOS_EQUIPMENT_INFO], 0x01);  // one diskette drive, VGA, no coprocessor
    EXPECT_EQ(b[hw::CMOS_MEM_BASE_LOW] | b[hw::CMOS_MEM_BASE_HIGH] << 8, 640);
    EXPECT_EQ(b[hw::CMOS_MEM_EXTMEM_LOW] | b[hw::CMOS_MEM_EXTMEM_HIGH] << 8, 1024);
    EXPECT_EQ(b[hw::CMOS_MEM_EXTMEM2_LOW] | b[hw::CMOS_MEM_EXTMEM2_HIGH] << 8, 1024);
    EXPECT_EQ(b[hw::CMOS_INFO_FLAGS], 0x80);
    EXPECT_EQ(b[hw::CMOS_CHECKSUM_HI] << 8 | b[hw::CMOS_CHECKSUM_LO], cmos_standard_sum(b));
    EXPECT_EQ(b[hw::CMOS_EXT_CHECKSUM_HI] << 8 | b[hw::CMOS_EXT_CHECKSUM_LO], cmos_extended_sum(b));  // board 1
    EXPECT_NE(b[hw::CMOS_EXT_CHECKSUM_HI] << 8 | b[hw::CMOS_EXT_CHECKSUM_LO], 0);
    int64_t stored = Rtc::stored_time_us(b);
    EXPECT_GE(stored, before - US_PER_SECOND);
    EXPECT_LE(stored, after + US_PER_SECOND);
    EXPECT_EQ(b[hw::RTC_DAY_OF_WEEK], day_of_week(stored));
    EXPECT_EQ(fs::file_size(nm.dir / "cmos.bin"), 128u);
    // machine.toml loads and says what was asked for.
    MachineConfig c = load_machine_config(nm.dir / "machine.toml");
    EXPECT_EQ(c.board_id, 1);
    EXPECT_EQ(c.cpu, CpuModel::I80386);
    EXPECT_EQ(c.video, VideoAdapter::Vga);
    EXPECT_FALSE(c.display_mono);
    EXPECT_EQ(c.base_kb, 640);
}

TEST(NewMachine, OptionsLandInCmos) {
    struct Case {
        const char* what;
        NewOptions opt;
        std::vector<std::pair<int, int>> regs;  // register, expected byte
    };
    auto with = [](auto f) {
        NewOptions o;
        f(o);
        return o;
    };
    const Case cases[] = {
        {"two diskette drives", with([](NewOptions& o) { o.fdb = FD_1440K; }),
         {{hw::CMOS_DISKETTE_TYPES, 0x24}, {hw::CMOS_EQUIPMENT_INFO, 0x41}}},
        {"drive B only", with([](NewOptions& o) { o.fda = FD_NONE; o.fdb = FD_720K; }),
         {{hw::CMOS_DISKETTE_TYPES, 0x03}, {hw::CMOS_EQUIPMENT_INFO, 0x00}}},
        {"coprocessor", with([](NewOptions& o) { o.fpu = true; }), {{hw::CMOS_EQUIPMENT_INFO, 0x03}}},
        {"cga", with([](NewOptions& o) { o.video = "cga"; }), {{hw::CMOS_EQUIPMENT_INFO, 0x21}}},
        {"mda", with([](NewOptions& o) { o.video = "mda"; }), {{hw::CMOS_EQUIPMENT_INFO, 0x31}}},
        {"type 2 disk", with([](NewOptions& o) { o.hd0 = 2; }), {{hw::CMOS_DISK_TYPES, 0x20}, {hw::CMOS_DISK_1_TYPE, 0}}},
        {"type 40 and type 16", with([](NewOptions& o) { o.hd0 = 40; o.hd1 = 16; }),
         {{hw::CMOS_DISK_TYPES, 0xFF}, {hw::CMOS_DISK_1_TYPE, 40}, {hw::CMOS_DISK_2_TYPE, 16}}},
        {"512 KB base", with([](NewOptions& o) { o.base_kb = 512; o.ext_kb = 0; }),
         {{hw::CMOS_MEM_BASE_LOW, 0x00}, {hw::CMOS_MEM_BASE_HIGH, 0x02}, {hw::CMOS_MEM_EXTMEM_LOW, 0},
          {hw::CMOS_MEM_EXTMEM_HIGH, 0}, {hw::CMOS_INFO_FLAGS, 0x00}}},
        {"board 2: no extended CMOS", with([](NewOptions& o) { o.board = 2; }),
         {{hw::CMOS_EXT_CONFIG, 0}, {hw::CMOS_EXT_VIDEO, 0}, {hw::CMOS_EXT_CHECKSUM_HI, 0},
          {hw::CMOS_EXT_CHECKSUM_LO, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NewMachine nm(c.opt);
        CmosBytes b = cmos_of(nm.dir);
        for (auto [reg, value] : c.regs) EXPECT_EQ(b[size_t(reg)], value) << "register " << reg;
        EXPECT_EQ(b[hw::CMOS_CHECKSUM_HI] << 8 | b[hw::CMOS_CHECKSUM_LO], cmos_standard_sum(b));
        if (c.opt.board == 1 || c.opt.board == 7) {
            EXPECT_EQ(b[hw::CMOS_EXT_CHECKSUM_HI] << 8 | b[hw::CMOS_EXT_CHECKSUM_LO], cmos_extended_sum(b));
        }
    }
}

TEST(NewMachine, RefusesAnExistingMachineAndBadOptions) {
    NewMachine nm;
    std::string toml = read_text(nm.dir / "machine.toml");
    auto cmos = cmos_of(nm.dir);
    EXPECT_THROW(create_machine(nm.dir, NewOptions{}), MachineError);
    EXPECT_EQ(read_text(nm.dir / "machine.toml"), toml);
    EXPECT_EQ(cmos_of(nm.dir), cmos);

    auto with = [](auto f) {
        NewOptions o;
        f(o);
        return o;
    };
    const NewOptions bad[] = {
        with([](NewOptions& o) { o.board = 8; }),        with([](NewOptions& o) { o.cpu = "80486"; }),
        with([](NewOptions& o) { o.bios_date = "1/2/88"; }), with([](NewOptions& o) { o.video = "hgc"; }),
        with([](NewOptions& o) { o.fda = DisketteDriveType(5); }),        with([](NewOptions& o) { o.hd0 = 15; }),
        with([](NewOptions& o) { o.hd0 = 48; }),         with([](NewOptions& o) { o.base_kb = 641; }),
        with([](NewOptions& o) { o.display_switch = "blue"; }),
    };
    for (const NewOptions& o : bad) {
        fs::path d = nm.path / "bad";
        EXPECT_THROW(create_machine(d, o), MachineError);
        EXPECT_FALSE(fs::exists(d));
    }
    // An empty directory is fine to create a machine in.
    fs::create_directory(nm.path / "empty");
    EXPECT_NO_THROW(create_machine(nm.path / "empty", NewOptions{}));
    EXPECT_TRUE(fs::exists(nm.path / "empty" / "cmos.bin"));
}

// --- A loaded machine ------------------------------------------------------------

TEST(Machine, ShowsItsHardwareToPrograms) {
    NewOptions o;
    o.board = 3;
    o.bios_date = "12/08/87";
    NewMachine nm(o);
    Machine m(nm.dir, ClockMode::Headless);
    MachineBinding bind(m);
    EXPECT_EQ(inp(0x379) & 7, 3);
    EXPECT_EQ(inp(0x37A) & 0xA0, 0xA0);  // both switches on in a new VGA machine
    std::string date;
    for (uint16_t i = 0; i < 8; ++i) date.push_back(char(peekb(0xF000, uint16_t(0xFFF5 + i))));
    EXPECT_EQ(date, "12/08/87");
    EXPECT_EQ(peekb(0xF000, 0xFF60), 0xE8);
    EXPECT_EQ(peekb(0xF000, 0xFF63), 0xCB);
    EXPECT_EQ(peekw(0xF000, 0xFF80), 0x0386);
    EXPECT_EQ(peekb(0xC000, 0), 0x55);
    EXPECT_EQ(peekb(0xC000, 1), 0xAA);
    EXPECT_EQ(peekb(0x40, 0x49), 3);
    EXPECT_EQ(peekw(0x40, 0x60), 0x0607);
    EXPECT_EQ(peekw(0x40, 0x00), 0x3F8);
    EXPECT_EQ(peekw(0x40, 0x02), 0x2F8);
    EXPECT_EQ(peekw(0x40, 0x08), 0x378);
    EXPECT_EQ(peekw(0x40, 0x0A), 0);
    EXPECT_EQ(peekb(0x40, 0x72), 0);
    EXPECT_EQ(peekb(0x40, 0xB5), 0);
    EXPECT_EQ(call(0x12, 0).ax, 640);
    EXPECT_EQ(m.kbc().input_port() & 0x40, 0);
    EXPECT_EQ(m.cpu().model(), CpuModel::I80386);
}

TEST(Machine, MonochromeMachine) {
    NewOptions o;
    o.video = "mda";
    o.cpu = "80286";
    NewMachine nm(o);
    Machine m(nm.dir, ClockMode::Headless);
    MachineBinding bind(m);
    EXPECT_EQ(peekb(0x40, 0x49), 7);
    EXPECT_EQ(peekw(0x40, 0x60), 0x0B0C);
    EXPECT_NE(peekb(0xC000, 0), 0x55);  // no option ROM
    EXPECT_EQ(m.kbc().input_port() & 0x40, 0x40);  // the switch follows the adapter
    EXPECT_EQ(inp(0x37A) & 0x20, 0);
    EXPECT_EQ(call(0x11, 0).ax & 0x30, 0x30);
}

TEST(Machine, ConfiguredFirmwareBytes) {
    NewMachine nm;
    std::string toml = read_text(nm.dir / "machine.toml");
    auto replace = [&](const std::string& from, const std::string& to) {
        auto p = toml.find(from);
        ASSERT_NE(p, std::string::npos) << from;
        toml.replace(p, from.size(), to);
    };
    replace("speed_entry = true", "speed_entry = false");
    replace("speed_service = true", "speed_service = false\ndata_b5 = 0x24");
    replace("low_speed = false", "low_speed = true\ndisplay_switch_unused = 1");
    // An unknown key is refused ...
    write_text(nm.dir / "machine.toml", toml);
    EXPECT_THROW(Machine(nm.dir, ClockMode::Headless), MachineError);
    // ... and without it the rest applies.
    replace("\ndisplay_switch_unused = 1", "");
    write_text(nm.dir / "machine.toml", toml);
    Machine m(nm.dir, ClockMode::Headless);
    MachineBinding bind(m);
    EXPECT_EQ(peekb(0xF000, 0xFF60), 0x00);
    EXPECT_EQ(peekb(0xF000, 0xFF63), 0x00);
    EXPECT_EQ(peekw(0xF000, 0xFF80), 0x0000);
    EXPECT_EQ(peekb(0x40, 0x72), 0x08);  // from low_speed
    EXPECT_EQ(peekb(0x40, 0xB5), 0x24);  // given outright
}

TEST(Machine, UnusableDirectoriesAreRefusedUntouched) {
    NewMachine nm;
    const std::string good = read_text(nm.dir / "machine.toml");
    struct Case {
        std::string toml;  // replaces machine.toml ("" = leave it)
        std::string cmos;  // replaces cmos.bin ("" = leave it)
        std::string message;
    };
    auto edit = [&](const std::string& from, const std::string& to) {
        std::string t = good;
        auto p = t.find(from);
        if (p != std::string::npos) t.replace(p, from.size(), to);
        return t;
    };
    auto line_of = [&](const std::string& key) {
        auto p = good.find(key);
        return std::to_string(std::count(good.begin(), good.begin() + long(p), '\n') + 1);
    };
    const Case cases[] = {
        {edit("id = 1", "id = 9"), "", "machine.toml:" + line_of("id = 1") + ": key 'board.id': expected an integer 0-7"},
        {edit("id = 1", "id = \"one\""), "", "key 'board.id': expected an integer 0-7"},
        {edit("cpu = \"80386\"", "cpu = \"80486\""), "", ":" + line_of("cpu =") + ": key 'board.cpu': expected one of"},
        {edit("date = \"06/01/88\"", "date = \"6/1/88\""), "", "key 'bios.date': expected a date"},
        {edit("mode = 3", "mode = 7"), "", "key 'video.mode'"},
        {edit("base_kb = 640", "base_kb = 700"), "", "key 'memory.base_kb': expected an integer 64-640"},
        {edit("fpu = false", "fpu = 0"), "", "key 'board.fpu': expected true or false"},
        {edit("[memory]", "[memory]\nbase = 640"), "", "key 'memory.base': unknown key"},
        {edit("[video]", "[video"), "", "machine.toml:" + line_of("[video]") + ":"},
        {"", std::string(127, '\0'), "cmos.bin: expected 128 bytes of CMOS RAM, found 127"},
        {"", std::string(200, '\0'), "found 200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        write_text(nm.dir / "machine.toml", c.toml.empty() ? good : c.toml);
        auto cmos_before = read_text(nm.dir / "cmos.bin");
        if (!c.cmos.empty()) write_text(nm.dir / "cmos.bin", c.cmos);
        auto toml_now = read_text(nm.dir / "machine.toml");
        auto cmos_now = read_text(nm.dir / "cmos.bin");
        auto listing = [&] {
            std::vector<std::string> names;
            for (auto& e : fs::directory_iterator(nm.dir)) names.push_back(e.path().filename().string());
            std::sort(names.begin(), names.end());
            return names;
        };
        auto files_before = listing();
        try {
            Machine m(nm.dir, ClockMode::Interactive);
            ADD_FAILURE() << "machine loaded";
        } catch (const MachineError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
        }
        EXPECT_EQ(read_text(nm.dir / "machine.toml"), toml_now);
        EXPECT_EQ(read_text(nm.dir / "cmos.bin"), cmos_now);
        EXPECT_EQ(listing(), files_before);
        if (!c.cmos.empty()) write_text(nm.dir / "cmos.bin", cmos_before);
    }
    fs::remove(nm.dir / "machine.toml");
    try {
        Machine m(nm.dir, ClockMode::Headless);
        ADD_FAILURE() << "machine loaded";
    } catch (const MachineError& e) {
        EXPECT_NE(std::string(e.what()).find("machine.toml"), std::string::npos);
    }
}

TEST(Machine, ClockRanOnWhileSwitchedOffInTerminalRunsOnly) {
    NewMachine nm;
    // cmos.bin was last written an hour ago.
    fs::path f = nm.dir / "cmos.bin";
    int64_t stored = Rtc::stored_time_us(cmos_of(nm.dir));
    fs::last_write_time(f, fs::file_time_type::clock::now() - std::chrono::hours(1));
    {
        Machine m(nm.dir, ClockMode::Interactive);
        int64_t d = m.clock().now_us() - stored;
        EXPECT_GE(d, 3600 * US_PER_SECOND - 2 * US_PER_SECOND);
        EXPECT_LE(d, 3600 * US_PER_SECOND + 5 * US_PER_SECOND);
    }
    Machine h(nm.dir, ClockMode::Headless);
    EXPECT_EQ(h.clock().now_us(), stored);
}

// --- BIOS services ------------------------------------------------------------------

TEST(Machine, KeyboardWaitsAndPolls) {
    NewMachine nm;
    Machine m(nm.dir, ClockMode::Headless);
    FakeConsole con;
    m.set_console(&con);
    MachineBinding bind(m);

    // 00h asks the front end while the buffer is empty.
    con.keys = {0x1C0D, 0x011B};
    EXPECT_EQ(call(0x16, 0x0000).ax, 0x1C0D);
    EXPECT_EQ(con.waits, 1);
    // Type-ahead is taken first.
    m.keyboard().push(0x4800);
    EXPECT_EQ(call(0x16, 0x0000).ax, 0x4800);
    EXPECT_EQ(con.waits, 1);

    // 01h: a waiting key is shown, not taken.
    m.keyboard().push(0x5000);
    Regs r = call(0x16, 0x0100);
    EXPECT_FALSE(r.flags & FLAG_ZF);
    EXPECT_EQ(r.ax, 0x5000);
    EXPECT_EQ(m.keyboard().size(), 1u);
    // A flush loop ends on the first empty poll without asking for a
    // script key.
    while (!(call(0x16, 0x0100).flags & FLAG_ZF)) call(0x16, 0x0000);
    EXPECT_EQ(con.polls, std::vector<bool>({false}));
    // A polling loop: the second quiet poll is idle and gets the key.
    r = call(0x16, 0x0100);
    EXPECT_EQ(con.polls, std::vector<bool>({false, true}));
    EXPECT_FALSE(r.flags & FLAG_ZF);
    EXPECT_EQ(r.ax, 0x011B);
    EXPECT_EQ(call(0x16, 0x0000).ax, 0x011B);
    // Work between polls keeps them from being idle.
    con.polls.clear();
    for (int i = 0; i < 3; ++i) {
        m.note_activity();
        EXPECT_TRUE(call(0x16, 0x0100).flags & FLAG_ZF);
    }
    EXPECT_EQ(con.polls, std::vector<bool>({false, false, false}));
    // Out of keys: the run ends where the program waits.
    EXPECT_THROW(call(0x16, 0x0100), ScriptEnd);
    EXPECT_THROW(call(0x16, 0x0000), ScriptEnd);

    EXPECT_EQ(call(0x16, 0x0200).al(), 0);
    // The buffer holds 15 keys.
    for (int i = 0; i < 15; ++i) EXPECT_TRUE(m.keyboard().push(uint16_t(0x1E61 + i)));
    EXPECT_FALSE(m.keyboard().push(0x1F73));
    EXPECT_EQ(call(0x16, 0x0500, 0x2064).al(), 1);
    EXPECT_EQ(m.keyboard().pop(), 0x1E61);
}

TEST(Machine, ABurstOfCmosWritesReachesTheFileWholeWhenTheProgramTurnsToTheKeyboard) {
    NewMachine nm;
    Machine m(nm.dir, ClockMode::Headless);
    MachineBinding bind(m);
    const CmosBytes before = cmos_of(nm.dir);
    struct Case {
        const char* how;
        uint16_t ax;  // the int 16h call that ends the burst
    } cases[] = {{"waiting for a key", 0x0000}, {"looking for a key", 0x0100}};
    uint8_t type = 0xF0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        EXPECT_TRUE(m.keyboard().push(0x1C0D));
        // A fixed disk type in two registers, as the setup program saves it.
        const CmosBytes old = cmos_of(nm.dir);
        outp(hw::CMOS_INDEX_PORT, hw::CMOS_NMI_OFF | hw::CMOS_DISK_TYPES);
        outp(hw::CMOS_DATA_PORT, type);
        EXPECT_EQ(cmos_of(nm.dir), old);
        outp(hw::CMOS_INDEX_PORT, hw::CMOS_NMI_OFF | hw::CMOS_DISK_1_TYPE);
        outp(hw::CMOS_DATA_PORT, uint8_t(type - 0xC8));
        EXPECT_EQ(cmos_of(nm.dir), old);
        outp(hw::CMOS_INDEX_PORT, hw::CMOS_DISK_TYPES);
        EXPECT_EQ(inp(hw::CMOS_DATA_PORT), type);  // the program reads what it wrote
        call(0x16, c.ax);
        EXPECT_EQ(cmos_of(nm.dir)[hw::CMOS_DISK_TYPES], type);
        EXPECT_EQ(cmos_of(nm.dir)[hw::CMOS_DISK_1_TYPE], uint8_t(type - 0xC8));
        m.keyboard().clear();
        type = 0xE0;
    }
    EXPECT_NE(cmos_of(nm.dir), before);
}

TEST(Machine, TimeOfDayServices) {
    NewMachine nm;
    Machine m(nm.dir, ClockMode::Headless);
    MachineBinding bind(m);
    // Set 23:59:58 on 31 Dec 1999 through the BIOS, as the time editor does.
    Regs r = call(0x1A, 0x0300, 0x2359, 0x5800);
    EXPECT_FALSE(r.carry());
    r = call(0x1A, 0x0500, 0x1999, 0x1231);
    EXPECT_FALSE(r.carry());
    call(0x16, 0x0100);  // a program looking for a key has ended its burst of CMOS writes
    CmosBytes saved = cmos_of(nm.dir);
    EXPECT_EQ(saved[0x04], 0x23);
    EXPECT_EQ(saved[0x02], 0x59);
    EXPECT_EQ(saved[0x00], 0x58);
    EXPECT_EQ(saved[0x32], 0x19);
    EXPECT_EQ(saved[0x09], 0x99);
    EXPECT_EQ(saved[0x08], 0x12);
    EXPECT_EQ(saved[0x07], 0x31);
    EXPECT_EQ(saved[0x0B], 0x02);

    r = call(0x1A, 0x0200);
    EXPECT_EQ(r.cx, 0x2359);
    EXPECT_EQ(r.dh(), 0x58);
    r = call(0x1A, 0x0000);
    EXPECT_EQ(uint32_t(r.cx) << 16 | r.dx, m.clock().bios_ticks());
    EXPECT_GT(r.cx, 0x17);
    m.clock().advance(3 * US_PER_SECOND);  // into the new century
    r = call(0x1A, 0x0000);
    EXPECT_EQ(r.al(), 1);
    EXPECT_LT(uint32_t(r.cx) << 16 | r.dx, 40u);
    EXPECT_EQ(call(0x1A, 0x0000).al(), 0);
    r = call(0x1A, 0x0400);
    EXPECT_EQ(r.cx, 0x2000);
    EXPECT_EQ(r.dx, 0x0101);
}

TEST(Machine, SettingTheDateThroughTheBiosStoresTheDateTyped) {
    // The BIOS writes century, year, month and day one after another; the
    // stored day may not exist in a month on the way (31 in April).
    struct Case {
        const char* name;
        uint16_t stored_cx, stored_dx;  // century/year, month/day in BCD
        uint16_t typed_cx, typed_dx;
    };
    const Case cases[] = {
        {"12/31/1999 -> 4/30/2001", 0x1999, 0x1231, 0x2001, 0x0430},
        {"3/31/2023 -> 2/28/2024", 0x2023, 0x0331, 0x2024, 0x0228},
        {"1/31/2023 -> 2/29/2024", 0x2023, 0x0131, 0x2024, 0x0229},
        {"2/29/2024 -> 2/28/2023", 0x2024, 0x0229, 0x2023, 0x0228},
        {"1/31/2000 -> 6/15/1999", 0x2000, 0x0131, 0x1999, 0x0615},
        {"5/31/1990 -> 9/30/1990", 0x1990, 0x0531, 0x1990, 0x0930},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewMachine nm;
        {
            Machine m(nm.dir, ClockMode::Headless);
            MachineBinding bind(m);
            call(0x1A, 0x0300, 0x1200, 0x0000);
            call(0x1A, 0x0500, c.stored_cx, c.stored_dx);
            Regs r = call(0x1A, 0x0500, c.typed_cx, c.typed_dx);
            EXPECT_FALSE(r.carry());
            r = call(0x1A, 0x0400);
            EXPECT_EQ(r.cx, c.typed_cx);
            EXPECT_EQ(r.dx, c.typed_dx);
            CivilTime t = m.clock().now();
            EXPECT_EQ(t.month * 100 + t.day, (c.typed_dx >> 12) * 1000 + (c.typed_dx >> 8 & 15) * 100 +
                                                 (c.typed_dx >> 4 & 15) * 10 + (c.typed_dx & 15));
        }
        CmosBytes saved = cmos_of(nm.dir);
        EXPECT_EQ(saved[0x32] << 8 | saved[0x09], c.typed_cx);
        EXPECT_EQ(saved[0x08] << 8 | saved[0x07], c.typed_dx);
    }
}

TEST(Machine, ClockRegistersThatNameNoDayAreKeptOverALoad) {
    // A cmos.bin saved while the registers say April 31 (half-way through
    // a date change): the next load shows them as stored, and the chip's
    // update at midnight moves them to May 1.
    NewMachine nm;
    CmosBytes b = cmos_of(nm.dir);
    b[hw::RTC_CENTURY] = 0x20, b[hw::RTC_YEAR] = 0x01, b[hw::RTC_MONTH] = 0x04, b[hw::RTC_DAY_OF_MONTH] = 0x31;
    b[hw::RTC_HOURS] = 0x23, b[hw::RTC_MINUTES] = 0x59, b[hw::RTC_SECONDS] = 0x59;
    Rtc::save_file(nm.dir / "cmos.bin", b);
    Machine m(nm.dir, ClockMode::Headless);
    MachineBinding bind(m);
    EXPECT_EQ(call(0x1A, 0x0400).dx, 0x0431);
    EXPECT_EQ(m.clock().now().day, 30);  // the nearest day that exists
    m.clock().advance(US_PER_SECOND);
    Regs r = call(0x1A, 0x0400);
    EXPECT_EQ(r.cx, 0x2001);
    EXPECT_EQ(r.dx, 0x0501);
    EXPECT_EQ(call(0x1A, 0x0200).cx, 0x0000);
    EXPECT_EQ(m.clock().now().month, 5);
    EXPECT_EQ(m.clock().now().day, 1);
}

TEST(Machine, InterruptVectorsAndNativeHandlers) {
    NewMachine nm;
    Machine m(nm.dir, ClockMode::Headless);
    MachineBinding bind(m);
    // A filter in front of the time service that answers one function
    // itself and chains the rest.
    FarPtr previous = m.vector(0x1A);
    EXPECT_TRUE(m.has_code(previous));
    int seen = 0;
    FarPtr filter = install_handler([&](Regs& r) {
        ++seen;
        if (r.ah() == 0x42) {
            r.ax = 0x4242;
            return;
        }
        call_far(previous, r);
    });
    m.set_vector(0x1A, filter);
    EXPECT_EQ(call(0x1A, 0x4200).ax, 0x4242);
    EXPECT_EQ(call(0x1A, 0x0400).cx >> 8, 0x20);  // chained: the century
    EXPECT_EQ(seen, 2);
    m.set_vector(0x1A, previous);
    remove_handler(filter);
    EXPECT_FALSE(m.has_code(filter));
    // Handlers get addresses of their own.
    FarPtr a = install_handler([](Regs&) {});
    FarPtr b = install_handler([](Regs&) {});
    EXPECT_FALSE(a == b);

    // A vector to nowhere is a clear error, not a crash.
    try {
        call(0x60, 0);
        ADD_FAILURE() << "no error";
    } catch (const MachineError& e) {
        EXPECT_NE(std::string(e.what()).find("interrupt 60h"), std::string::npos) << e.what();
    }
    Regs r;
    EXPECT_THROW(call_far(FarPtr{0x1234, 0x5678}, r), MachineError);

    // INT clears the interrupt flag for the handler; IRET restores it.
    sti();
    bool if_inside = true;
    FarPtr probe = install_handler([&](Regs&) { if_inside = read_flags() & FLAG_IF; });
    m.set_vector(0x60, probe);
    call(0x60, 0);
    EXPECT_FALSE(if_inside);
    EXPECT_TRUE(read_flags() & FLAG_IF);
}

TEST(Machine, ProgramCallsOnTheBoundMachine) {
    NewMachine nm;
    EXPECT_THROW(current_machine(), std::logic_error);
    Machine m(nm.dir, ClockMode::Headless);
    MachineBinding outer(m);
    EXPECT_EQ(&current_machine(), &m);
    {
        NewMachine other_dir;
        Machine other(other_dir.dir, ClockMode::Headless);
        MachineBinding inner(other);
        EXPECT_EQ(&current_machine(), &other);
    }
    EXPECT_EQ(&current_machine(), &m);

    pokew(0x0050, 0x0010, 0xBEEF);
    EXPECT_EQ(peekb(0x0051, 0x0000), 0xEF);  // same linear address
    EXPECT_EQ(peekw(0xFFFF, 0x0010), peekw(0x0000, 0x0000));  // wraps at 1 MiB

    // CMOS through the ports lands in cmos.bin once the burst of writes
    // ends (the program next waits for a key).
    outp(hw::CMOS_INDEX_PORT, hw::CMOS_NMI_OFF | hw::CMOS_DIAG_STATUS);
    outp(hw::CMOS_DATA_PORT, 0x04);
    outp(hw::CMOS_INDEX_PORT, hw::RTC_STATUS_D);
    m.flush();
    EXPECT_EQ(cmos_of(nm.dir)[hw::CMOS_DIAG_STATUS], 0x04);

    write_flags(0);
    EXPECT_EQ(read_flags() & 0xF000, 0);
    write_flags(0xF000);
    EXPECT_EQ(read_flags() & 0xF000, 0x7000);  // an 80386
    EXPECT_EQ(shr(2, 33), 1);
    cli();
    EXPECT_FALSE(read_flags() & FLAG_IF);

    // The restart through the keyboard controller and the end of a run.
    EXPECT_THROW(outp(0x64, 0xFE), MachineReset);
    EXPECT_THROW(halt(), PowerOff);
    try {
        pc::exit(7);
    } catch (const ProgramExit& e) {
        EXPECT_EQ(e.code, 7);
    }
    m.programs()["ANSWER"] = [] { return 42; };
    EXPECT_EQ(pc::system("answer"), 42);
}

TEST(Machine, SpeakerBeepsReachTheFrontEnd) {
    NewMachine nm;
    Machine m(nm.dir, ClockMode::Headless);
    FakeConsole con;
    m.set_console(&con);
    MachineBinding bind(m);
    outp(0x61, uint8_t(inp(0x61) | 3));
    outp(0x61, 0);
    EXPECT_EQ(con.beeps, 1);
}

// --- The default machine -------------------------------------------------------------

TEST(DefaultMachine, LivesUnderTheDataHomeAndIsMadeOnce) {
    TempDir t;
    const char* old_xdg = std::getenv("XDG_DATA_HOME");
    std::string saved = old_xdg ? old_xdg : "";
    const char* old_home = std::getenv("HOME");
    std::string saved_home = old_home ? old_home : "";

    setenv("XDG_DATA_HOME", (t.path / "data").c_str(), 1);
    EXPECT_EQ(default_machine_dir(), t.path / "data" / "qevpc" / "default");
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", t.path.c_str(), 1);
    EXPECT_EQ(default_machine_dir(), t.path / ".local" / "share" / "qevpc" / "default");

    fs::path dir = ensure_default_machine();
    CmosBytes b = cmos_of(dir);
    EXPECT_EQ(b[hw::CMOS_DISKETTE_TYPES], 0x24);  // 1.2 MB A, 1.44 MB B
    EXPECT_EQ(b[hw::CMOS_DISK_TYPES], 0xF0);  // type 40 through register 0x19
    EXPECT_EQ(b[hw::CMOS_DISK_1_TYPE], 40);
    EXPECT_EQ(b[hw::CMOS_EQUIPMENT_INFO], 0x41);
    // A second call keeps what is there.
    fs::path again = ensure_default_machine();
    EXPECT_EQ(again, dir);
    EXPECT_EQ(cmos_of(dir), b);

    if (old_xdg) setenv("XDG_DATA_HOME", saved.c_str(), 1);
    if (old_home) setenv("HOME", saved_home.c_str(), 1);
}
