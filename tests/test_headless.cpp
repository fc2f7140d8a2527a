// Key scripts: their syntax, the rule of when a step reaches the program,
// and how the launcher turns the end of a run into its outcome.
#include <gtest/gtest.h>

#include <sstream>

#include "harness.h"
#include "pc/api.h"
#include "pc/clock.h"
#include "pc/disks.h"
#include "pc/events.h"
#include "pc/keys.h"
#include "pc/rtc.h"
#include "pc/terminal.h"


namespace {

using harness::TempMachine;
using pc::Step;

std::vector<uint16_t> keys_of(const std::vector<Step>& steps) {
    std::vector<uint16_t> out;
    for (const Step& s : steps)
        for (size_t i = 0; i < s.keys(); ++i) out.push_back(s.key_at(i));
    return out;
}

TEST(ScriptSyntax, KeyStepsGiveBiosKeyWords) {
    struct Case {
        const char* keys;
        std::vector<uint16_t> words;
    };
    const Case cases[] = {
        {"Esc", {0x011B}},
        {"ENTER, enter", {0x1C0D, 0x1C0D}},
        {"Up,Down , Left,Right", {0x4800, 0x5000, 0x4B00, 0x4D00}},
        {"Home, End, PgUp, PgDn, Ins, Del", {0x4700, 0x4F00, 0x4900, 0x5100, 0x5200, 0x5300}},
        {"Backspace, Tab, Space", {0x0E08, 0x0F09, 0x3920}},
        {"F1, f10, F11, F12", {0x3B00, 0x4400, 0x8500, 0x8600}},
        {"\"Yn\"", {0x1559, 0x316E}},
        {"\"12:30 p\"", {0x0231, 0x0332, 0x273A, 0x0433, 0x0B30, 0x3920, 0x1970}},
        {"\"a,b\"", {0x1E61, 0x332C, 0x3062}},
        {"\"\\\"\\\\\"", {0x2822, 0x2B5C}},
        {"\"+?|~\"", {0x0D2B, 0x353F, 0x2B7C, 0x297E}},
        {"0x2C1A", {0x2C1A}},
        {"", {}},
    };
    for (const Case& c : cases) {
        auto steps = pc::parse_keys(c.keys);
        EXPECT_EQ(keys_of(steps), c.words) << c.keys;
        for (const Step& s : steps) EXPECT_EQ(s.kind, Step::Key) << c.keys;
    }
}

TEST(ScriptSyntax, NowAndWaitSteps) {
    auto steps = pc::parse_keys("wait:5, now:Esc, now:\"ab\", WAIT:0.5");
    ASSERT_EQ(steps.size(), 4u);  // a text is one step
    EXPECT_EQ(steps[0].kind, Step::Wait);
    EXPECT_DOUBLE_EQ(steps[0].seconds, 5);
    EXPECT_EQ(steps[1].kind, Step::Now);
    EXPECT_EQ(steps[1].key, 0x011B);
    EXPECT_EQ(steps[2].kind, Step::Now);
    ASSERT_EQ(steps[2].keys(), 2u);
    EXPECT_EQ(steps[2].key_at(1), 0x3062);
    EXPECT_DOUBLE_EQ(steps[3].seconds, 0.5);
}

TEST(ScriptSyntax, BadStepsAreNamed) {
    struct Case {
        const char* keys;
        const char* message;
    };
    const Case cases[] = {
        {"Escape2", "unknown key 'Escape2'"},
        {"Esc,,Enter", "empty step"},
        {"Esc,", "empty step"},
        {"wait:", "wait: needs a number"},
        {"wait:-1", "wait: needs a number"},
        {"wait:3x", "wait: needs a number"},
        {"now:", "now: needs a key"},
        {"now:Bogus", "unknown key 'Bogus'"},
        {"\"open", "missing closing quote"},
        {"\"ab\"c", "unexpected text after the closing quote"},
        {"\"\\q\"", "unknown escape"},
        {"\"€\"", "no code page 437 glyph"},
        {"0x12345", "bad key word"},
        {"F13", "unknown key 'F13'"},
    };
    for (const Case& c : cases) {
        try {
            pc::parse_keys(c.keys);
            ADD_FAILURE() << "accepted: " << c.keys;
        } catch (const pc::ScriptError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.keys << " -> " << e.what();
        }
    }
}

TEST(ScriptSyntax, ScriptFileLines) {
    auto steps = pc::parse_script(
        "# a comment line\n"
        "Down   # trailing comment\n"
        "\n"
        "expect 3 6 \"#1 ═\"\n"
        "expect-attr 7 23 34 0x70\n"
        "screen\n"
        "insert A: shelf/disk one.img\n"
        "eject b:\n"
        "\"y\", Enter\n");
    ASSERT_EQ(steps.size(), 8u);
    EXPECT_EQ(steps[0].key, pc::hw::key::DOWN);
    EXPECT_EQ(steps[0].line, 2);
    EXPECT_EQ(steps[1].kind, Step::Expect);
    EXPECT_EQ(steps[1].row, 3);
    EXPECT_EQ(steps[1].col, 6);
    EXPECT_EQ(steps[1].text, "#1 \xCD");
    EXPECT_EQ(steps[2].kind, Step::ExpectAttr);
    EXPECT_EQ(steps[2].count, 34);
    EXPECT_EQ(steps[2].attr, 0x70);
    EXPECT_EQ(steps[3].kind, Step::Screen);
    EXPECT_EQ(steps[4].kind, Step::Insert);
    EXPECT_EQ(steps[4].drive, 0);
    EXPECT_EQ(steps[4].text, "shelf/disk one.img");
    EXPECT_EQ(steps[5].kind, Step::Eject);
    EXPECT_EQ(steps[5].drive, 1);
    EXPECT_EQ(steps[6].key, 0x1579);
    EXPECT_EQ(steps[7].line, 9);

    const std::pair<const char*, const char*> bad[] = {
        {"Esc\nexpect 25 0 \"x\"\n", "line 2: row must be 0-24"},
        {"expect 0 78 \"abc\"\n", "runs past column 79"},
        {"expect 0 0 x\n", "double-quoted"},
        {"expect-attr 0 70 11 0x07\n", "count must be 1-10"},
        {"expect-attr 0 0 1 0x100\n", "attribute must be 0-255"},
        {"insert C: x.img\n", "A: or B:"},
        {"\n\nscreen now\n", "line 3: screen takes nothing"},
    };
    for (auto [text, message] : bad) {
        try {
            pc::parse_script(text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const pc::ScriptError& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << text << " -> " << e.what();
        }
    }
}

// A machine with a headless console, driven from the test as a program
// would drive the keyboard BIOS.
struct Delivery : ::testing::Test {
    TempMachine tm;
    std::unique_ptr<pc::Machine> m;
    std::unique_ptr<pc::HeadlessConsole> console;
    std::unique_ptr<pc::MachineBinding> bind;
    std::ostringstream printed;

    void script(const std::string& text) {
        m = std::make_unique<pc::Machine>(tm.dir(), pc::ClockMode::Headless);
        console = std::make_unique<pc::HeadlessConsole>(pc::parse_script(text), &printed);
        m->set_console(console.get());
        bind = std::make_unique<pc::MachineBinding>(*m);
        console->start(*m);
    }
    void TearDown() override {
        bind.reset();
        if (m) m->set_console(nullptr);
    }
    static uint16_t get_scan() {
        pc::Regs r;
        r.ax = 0x0000;
        pc::int86(0x16, r);
        return r.ax;
    }
    static bool check_key() {
        pc::Regs r;
        r.ax = 0x0100;
        pc::int86(0x16, r);
        return !(r.flags & pc::FLAG_ZF);
    }
};

TEST_F(Delivery, FlushOfTypeAheadDoesNotSwallowTheNextKey) {
    script("\"Y\"\n\"n\"\n");
    while (check_key()) get_scan();
    EXPECT_EQ(get_scan(), 0x1559);
    while (check_key()) get_scan();
    EXPECT_EQ(get_scan(), 0x316E);
    EXPECT_THROW(get_scan(), pc::ScriptEnd);
}

TEST_F(Delivery, BusyPollingLoopRunsUntouched) {
    script("\"a\"\n\"b\"\n");
    EXPECT_EQ(get_scan(), 0x1E61);
    for (int track = 0; track < 200; ++track) {
        m->note_activity();
        ASSERT_FALSE(check_key()) << track;
    }
    EXPECT_EQ(get_scan(), 0x3062);
}

TEST_F(Delivery, NowKeyReachesABusyLoop) {
    script("Enter\nnow:Esc\n\"z\"\n");
    EXPECT_EQ(get_scan(), pc::hw::key::ENTER);
    int polls = 0;
    while (!check_key()) {
        m->note_activity();
        ASSERT_LT(++polls, 1000);
    }
    EXPECT_EQ(get_scan(), pc::hw::key::ESC);
    // The step after the type-ahead waits for the operator again.
    for (int i = 0; i < 10; ++i) {
        m->note_activity();
        ASSERT_FALSE(check_key());
    }
    EXPECT_EQ(get_scan(), 0x2C7A);
}

TEST_F(Delivery, LeadingNowKeysAreInTheBufferAtStart) {
    script("now:Esc\n");
    m->note_activity();
    EXPECT_TRUE(check_key());
    EXPECT_EQ(get_scan(), pc::hw::key::ESC);
}

TEST_F(Delivery, IdlePollingLoopGetsKeysAndWaitsMoveTheClock) {
    script("wait:3\n\"c\"\n");
    int64_t before = m->clock().now_us();
    int polls = 0;
    while (!check_key()) ASSERT_LT(++polls, 10);
    EXPECT_EQ(polls, 1);  // the first empty poll is not yet idle, the second gets the key
    EXPECT_EQ(get_scan(), 0x2E63);
    EXPECT_GE(m->clock().now_us() - before, 3 * pc::US_PER_SECOND);
    EXPECT_THROW(while (!check_key()) {}, pc::ScriptEnd);
}

TEST_F(Delivery, ExpectStepsCheckTheScreenWhenTheProgramWaits) {
    script("expect 0 0 \"Hi\"\nexpect-attr 0 0 2 0x07\nEnter\nexpect 0 0 \"Ho\"\nEnter\n");
    pc::dos_puts("Hi");
    EXPECT_EQ(get_scan(), pc::hw::key::ENTER);
    try {
        get_scan();
        ADD_FAILURE() << "expect passed";
    } catch (const pc::ExpectFailed& e) {
        std::string msg = e.what();
        EXPECT_NE(msg.find("line 4"), std::string::npos) << msg;
        EXPECT_NE(msg.find("row 0, column 1"), std::string::npos) << msg;
        EXPECT_NE(msg.find("expected \"o\", found \"i\""), std::string::npos) << msg;
    }
}

TEST_F(Delivery, ScreenStepPrintsTheScreen) {
    script("screen\nEnter\n");
    pc::dos_puts("hello");
    get_scan();
    std::string out = printed.str();
    EXPECT_EQ(out.substr(0, 5), "hello");
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 25);
}

TEST_F(Delivery, DisketteStepsChangeTheDrive) {
    script("insert A: shelf/blank-360k-1.img\nEnter\neject a:\nEnter\ninsert B: no-such.img\nEnter\n");
    get_scan();
    auto in = m->disks().inserted(0);
    ASSERT_TRUE(in.has_value());
    EXPECT_EQ(in->filename(), "blank-360k-1.img");
    get_scan();
    EXPECT_FALSE(m->disks().inserted(0).has_value());
    try {
        get_scan();
        ADD_FAILURE() << "insert of a missing image passed";
    } catch (const pc::ScriptError& e) {
        EXPECT_NE(std::string(e.what()).find("line 5"), std::string::npos) << e.what();
    }
}

TEST_F(Delivery, BeepsAreCounted) {
    script("");
    pc::dos_puts("\a\a\a");
    EXPECT_EQ(console->beeps(), 3u);
}

// The launcher's outcome of a run, with small programs of our own in the
// program table.
struct Outcome : ::testing::Test {
    TempMachine tm;
    qevpc::RunOutcome run(const std::string& keys, std::function<int()> program) {
        pc::Machine m(tm.dir(), pc::ClockMode::Headless);
        m.programs()["PROBE"] = std::move(program);
        pc::HeadlessConsole c(pc::parse_script(keys));
        return qevpc::run_on(m, c, "probe");
    }
    static uint16_t get_scan() {
        pc::Regs r;
        pc::int86(0x16, r);
        return r.ax;
    }
};

TEST_F(Outcome, EndsOfARun) {
    // Exit code through DOS terminate.
    auto r = run("", []() -> int { pc::exit(3); });
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.exit_code, 3);

    // Returning from main.
    r = run("", [] { return 5; });
    EXPECT_EQ(r.status, 5);

    // The script ran out while the program waited.
    r = run("Enter\n", [] {
        get_scan();
        pc::dos_puts("waiting");
        get_scan();
        return 9;
    });
    EXPECT_TRUE(r.script_end);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.keys_delivered, 1u);

    // A restart through the keyboard controller: the screen as it stood.
    r = run("", [] {
        pc::dos_puts("before reset");
        pc::outp(0x64, 0xFE);
        pc::dos_puts("after");
        return 0;
    });
    EXPECT_TRUE(r.restarted);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.cells[0].ch, 'b');
    EXPECT_EQ(r.cells[12].ch, ' ');

    // Expect steps left when the program ends are checked on its last screen.
    r = run("expect 0 0 \"done\"\n", [] {
        pc::dos_puts("done");
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.error;
    r = run("Enter\nexpect 0 0 \"gone\"\n", [] {
        pc::dos_puts("done");
        return 0;
    });
    EXPECT_TRUE(r.expect_failed);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.error.find("expected \"g\", found \"d\""), std::string::npos) << r.error;
}

TEST(Launcher, UnusableMachineOrUnknownProgram) {
    TempMachine tm;
    auto r = harness::run_keys(tm.dir(), "nosuchprogram", "Esc");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.error.find("unknown program 'nosuchprogram'"), std::string::npos) << r.error;

    harness::TempDir empty;
    r = harness::run_keys(empty.path(), "hwcheck", "");
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(r.error.empty());

    tm.write_file("cmos.bin", std::string(100, '\0'));
    r = harness::run_keys(tm.dir(), "hwcheck", "");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.error.find("128"), std::string::npos) << r.error;
    EXPECT_EQ(tm.read_file("cmos.bin").size(), 100u);
}

TEST(Launcher, ProgramNames) {
    EXPECT_EQ(qevpc::program_name("hwsetup"), "HWSETUP");
    EXPECT_EQ(qevpc::program_name("  HwCheck.EXE "), "HWCHECK");
    EXPECT_EQ(qevpc::program_name("slicehd.com"), "SLICEHD");
    EXPECT_EQ(qevpc::program_name("format a:"), "");
    EXPECT_EQ(qevpc::program_name("a:"), "");
}

}  // namespace
