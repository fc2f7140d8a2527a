// The browser page's front end with a scripted page: when it hands the
// browser its turn (waiting for a key, every 16 ms of work, pacing), that
// typed keys all go in at one turn, and the page's actions.
#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "harness.h"
#include "pc/disks.h"
#include "pc/headless.h"
#include "pc/keys.h"
#include "pc/machine.h"
#include "pc/web.h"

namespace {

using pc::PageAction;

// The page: a clock of its own that moves by the turns it is given and,
// with `work_ms`, by that much at every look at it (the machine's work
// between its calls); keys and actions queued; what it was told.
struct ScriptedPage : pc::WebConsole::Page {
    double clock = 0;
    double work_ms = 0;
    std::deque<int> keys;
    std::deque<PageAction> actions;
    // The operator at a turn in which the program waits for a key.
    std::function<void(ScriptedPage&)> at_wait;
    struct Turn {
        double at, ms;
        bool waiting;
    };
    std::vector<Turn> turns;
    std::vector<std::string> refusals;
    std::vector<int> changes;  // drives whose diskette changed
    unsigned draws = 0;
    bool waiting = false;

    void type(const std::string& text) {
        for (char c : text) keys.push_back(pc::key_word_for_char(uint8_t(c)));
    }
    void yield(double ms) override {
        turns.push_back({clock, ms, waiting});
        clock += ms;
        if (waiting && at_wait) at_wait(*this);
    }
    double now_ms() override { return clock += work_ms; }
    int next_key() override {
        if (keys.empty()) return -1;
        int k = keys.front();
        keys.pop_front();
        return k;
    }
    PageAction next_action() override {
        if (actions.empty()) return {};
        PageAction a = actions.front();
        actions.pop_front();
        return a;
    }
    void draw(pc::Machine&) override { ++draws; }
    void state(bool w, size_t) override { waiting = w; }
    void refused(const std::string& m) override { refusals.push_back(m); }
    void diskette_changed(pc::Machine&, int drive) override { changes.push_back(drive); }
    void beep(unsigned) override {}
    size_t working_turns() const {
        size_t n = 0;
        for (const Turn& t : turns) n += !t.waiting;
        return n;
    }
};

void power_off_when_waiting(ScriptedPage& p) {
    p.at_wait = [](ScriptedPage& pg) { pg.actions.push_back(pc::PageAction{PageAction::PowerOff, 0, {}}); };
}

struct PageRun {
    PageRun() = default;
    explicit PageRun(const std::function<void(pc::NewOptions&)>& adjust) : tm(adjust) {}
    harness::TempMachine tm;
    ScriptedPage page;
    pc::WebConsole console{page};
    qevpc::RunOutcome outcome;
    std::string screen;

    void go(const std::string& command) {
        pc::Machine m(tm.dir(), pc::ClockMode::Interactive);
        outcome = qevpc::run_on(m, console, command);
        screen = pc::screen_text(m.video());
    }
};

size_t count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

TEST(WebConsole, TheTestInterfaceTypesTheKeyWordsOfKeySteps) {
    using pc::key_word_for_char;
    EXPECT_EQ(pc::typed_key_words("Esc,\"hi\",0x1C0D,now:F1"),
              (std::vector<uint16_t>{pc::hw::key::ESC, key_word_for_char('h'), key_word_for_char('i'), pc::hw::key::ENTER,
                                     pc::hw::key::F1}));
    EXPECT_TRUE(pc::typed_key_words("").empty());
    for (const char* refused : {"wait:1", "Enter,expect 0 0 \"x\"", "screen", "eject A:", "Nokey"})
        EXPECT_THROW(pc::typed_key_words(refused), pc::ScriptError) << refused;
}

TEST(WebConsole, KeysTypedAheadAllGoInAtOneTurnNotOneTurnPerKey) {
    PageRun r;
    r.page.type("ver\rver\rver\r");
    power_off_when_waiting(r.page);
    r.go("command");
    EXPECT_TRUE(r.outcome.powered_off);
    EXPECT_EQ(count(r.screen, "A:\\>ver "), 3u) << r.screen;
    // The only turn: the prompt waiting once all twelve keys were taken.
    EXPECT_EQ(r.console.turns(), 1u);
    EXPECT_TRUE(r.page.turns.at(0).waiting);
}

TEST(WebConsole, AWaitingProgramTakesTheKeysThatComeAtItsTurns) {
    PageRun r;
    int round = 0;
    r.page.at_wait = [&](ScriptedPage& p) {
        if (++round <= 3) p.type("ver\r");
        else p.actions.push_back(pc::PageAction{PageAction::PowerOff, 0, {}});
    };
    r.go("command");
    EXPECT_EQ(count(r.screen, "A:\\>ver "), 3u) << r.screen;
    for (const auto& t : r.page.turns) EXPECT_EQ(t.ms, pc::WebConsole::WAIT_SLICE_MS);
    EXPECT_GE(r.page.draws, 3u);
}

TEST(WebConsole, ThePagesPowerOffAndResetEndTheRunAsTheMachineMenusDo) {
    struct Case {
        PageAction::Kind action;
        bool powered_off, restarted;
    };
    for (const Case& c : {Case{PageAction::PowerOff, true, false}, Case{PageAction::Reset, false, true}}) {
        PageRun r;
        r.page.at_wait = [&](ScriptedPage& p) { p.actions.push_back(pc::PageAction{c.action, 0, {}}); };
        r.go("hwsetup");
        EXPECT_EQ(r.outcome.powered_off, c.powered_off);
        EXPECT_EQ(r.outcome.restarted, c.restarted);
        EXPECT_EQ(r.console.turns(), 1u);
    }
}

TEST(WebConsole, ADisketteChangeGoesThroughTheDiskSystemsChecksAndARefusalBackToThePage) {
    PageRun r;
    r.tm.write_file("shelf/short.img", std::string(100, 'x'));
    int round = 0;
    r.page.at_wait = [&](ScriptedPage& p) {
        if (++round == 1) {
            p.actions.push_back({PageAction::Insert, 0, r.tm.dir() / "shelf/short.img"});
            p.type("dir a:\r");
        } else if (round == 2) {
            p.actions.push_back({PageAction::Insert, 0, r.tm.dir() / "shelf/blank-360k-1.img"});
            p.type("dir a:\r");
        } else {
            p.actions.push_back(pc::PageAction{PageAction::PowerOff, 0, {}});
        }
    };
    r.go("command");
    ASSERT_EQ(r.page.refusals.size(), 1u);
    EXPECT_EQ(r.page.changes, std::vector<int>{0});
    EXPECT_NE(r.page.refusals[0].find("short.img"), std::string::npos) << r.page.refusals[0];
    // The set-up diskette stayed in A: for the first DIR, the blank one the second.
    EXPECT_NE(r.screen.find("HWCHECK  EXE"), std::string::npos) << r.screen;
    EXPECT_TRUE(r.screen.find("File not found") != std::string::npos) << r.screen;
    pc::Machine after(r.tm.dir(), pc::ClockMode::Headless);
    EXPECT_EQ(after.disks().inserted(0)->filename(), "blank-360k-1.img");
}

// HWSETUP's physical format of a 10 MB disk: seconds of disk time in which
// the program polls for Esc and counts the cylinders on the screen.  One
// key at each wait, as an operator gives them; `device_us` is the disk
// time from the "y" to "Format Completed.".
struct PhysicalFormat : PageRun {
    int64_t device_us = 0;
    explicit PhysicalFormat(double speed) : PageRun([](pc::NewOptions& o) { o.hd0 = 1; o.blank_disks = true; }) {
        console.set_speed(speed);
    }
    void go() {
        pc::Machine m(tm.dir(), pc::ClockMode::Interactive);
        const std::vector<uint16_t> keys{pc::hw::key::DOWN, pc::hw::key::ENTER, pc::hw::key::DOWN, pc::hw::key::ENTER,
                                         pc::key_word_for_char('y')};
        size_t next = 0;
        page.at_wait = [&](ScriptedPage& p) {
            if (next + 1 == keys.size()) device_us = m.clock().advanced_total();
            if (next < keys.size()) p.keys.push_back(keys[next]);
            else {
                device_us = m.clock().advanced_total() - device_us;
                p.actions.push_back(pc::PageAction{PageAction::PowerOff, 0, {}});
            }
            ++next;
        };
        outcome = qevpc::run_on(m, console, "hwsetup");
        screen = pc::screen_text(m.video());
    }
};

TEST(WebConsole, WorkingAtFullSpeedThePageGetsATurnEvery16MsOfItsTime) {
    PhysicalFormat r(0);
    r.page.work_ms = 0.8;  // the page's clock moves by this at every look (the machine's own work since the last)
    r.go();
    ASSERT_NE(r.screen.find("Format Completed."), std::string::npos) << r.screen;
    ASSERT_GT(r.page.working_turns(), 10u);
    double last = -1;
    for (const auto& t : r.page.turns) {
        if (!t.waiting) {
            EXPECT_EQ(t.ms, 0);  // full speed: a turn, no waiting
            if (last >= 0) {
                EXPECT_LE(t.at - last, pc::WebConsole::WORK_SLICE_MS + 2 * r.page.work_ms);  // a look after the turn, one past the slice
                EXPECT_GE(t.at - last, pc::WebConsole::WORK_SLICE_MS);
            }
        }
        last = t.at + t.ms;
    }
}

TEST(WebConsole, AtSpeed16DiskTimeTakesASixteenthOfItOnThePagesClock) {
    PhysicalFormat r(16);
    r.go();
    ASSERT_NE(r.screen.find("Format Completed."), std::string::npos) << r.screen;
    double paced = 0;
    for (const auto& t : r.page.turns) paced += t.waiting ? 0 : t.ms;
    ASSERT_GT(r.device_us, 1'000'000);
    EXPECT_NEAR(paced, double(r.device_us) / 16 / 1000, 10);
}

}  // namespace
