// DOS starting from a drive (CONFIG.SYS, COMMAND.COM, AUTOEXEC.BAT) and the
// batch language, headless, as the operator sees the screen.  Volumes are
// written and read with mtools.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "harness.h"
#include "pc/dos.h"
#include "pc/drives.h"
#include "pc/events.h"
#include "pc/fat.h"
#include "pc/headless.h"
#include "pc/machine.h"
#include "pc/shell.h"
#include "programs.h"

namespace fs = std::filesystem;

namespace {

struct Host {
    int status;
    std::string out;
};

Host host(const std::string& cmd) {
    Host h{-1, {}};
    std::string full = "MTOOLS_SKIP_CHECK=1 " + cmd + " 2>&1";
    if (FILE* p = popen(full.c_str(), "r")) {
        char buf[1024];
        while (fgets(buf, sizeof buf, p)) h.out += buf;
        h.status = pclose(p);
    }
    return h;
}

std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

std::vector<uint8_t> bytes_of(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Puts `text` into the image as `name` (a path in the volume, "\" or "/").
void put(const fs::path& image, const std::string& name, const std::string& text) {
    fs::path tmp = image.parent_path() / "put.tmp";
    std::ofstream(tmp, std::ios::binary) << text;
    std::string n = name;
    for (char& c : n)
        if (c == '\\') c = '/';
    Host h = host("mcopy -o -i " + q(image) + " " + q(tmp) + " ::" + n);
    EXPECT_EQ(h.status, 0) << h.out;
    fs::remove(tmp);
}

void del(const fs::path& image, const std::string& name) { host("mdel -i " + q(image) + " ::" + name); }

// The screen as text: rows with their trailing blanks cut, empty rows at
// the end left out.
std::string screen_lines(const harness::RunResult& r) {
    std::vector<std::string> rows;
    for (int row = 0; row < 25; ++row) {
        std::string t = r.row_text(row);
        while (!t.empty() && t.back() == ' ') t.pop_back();
        rows.push_back(t);
    }
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    std::string out;
    for (const auto& s : rows) out += s + "\n";
    return out;
}

bool shows(const harness::RunResult& r, const std::string& text) {
    return screen_lines(r).find(text) != std::string::npos;
}

// Starts DOS from `drive` on the machine, headless with `keys`, and
// returns how the run ended and the screen.
harness::RunResult boot(const fs::path& dir, char drive, const std::string& keys,
                        const pc::DosConfig* config_out = nullptr, pc::DosConfig* into = nullptr) {
    (void)config_out;
    harness::RunResult r;
    pc::Machine m(dir, pc::ClockMode::Headless);
    qevpc::register_programs(m.programs());
    pc::HeadlessConsole console(pc::parse_keys(keys));
    m.set_console(&console);
    {
        pc::MachineBinding bind(m);
        try {
            console.start(m);
            m.dos().boot(drive);
        } catch (const pc::ScriptEnd&) {
            r.script_end = true;
        } catch (const pc::MachineReset&) {
            r.restarted = true;
        } catch (const pc::ExpectFailed& e) {
            r.expect_failed = true;
            r.error = e.what();
        }
    }
    r.cells = m.video().grid();
    r.commands = m.dos().command_history();
    if (into) *into = m.dos().config();
    m.set_console(nullptr);
    return r;
}

// A machine with the set-up diskette (1.44 MB) in A:.
struct SetupMachine {
    harness::TempMachine tm{[](pc::NewOptions& o) { o.fda = 4; }};
    fs::path a = tm.dir() / "shelf" / "setup-1440k.img";
};

TEST(Boot, RunsAutoexecThenGivesThePrompt) {
    SetupMachine sm;
    put(sm.a, "AUTOEXEC.BAT", "echo off\r\nprompt $p$g\r\necho Started from A:\r\n");
    auto r = boot(sm.tm.dir(), 'A', "");
    EXPECT_TRUE(r.script_end);
    EXPECT_EQ(screen_lines(r), "\nA>echo off\nStarted from A:\n\nA:\\>\n") << r.screen();
}

TEST(Boot, WithoutCommandInterpreterSaysSoAndWritesNothing) {
    SetupMachine sm;
    del(sm.a, "COMMAND.COM");
    auto before = bytes_of(sm.a);
    auto r = boot(sm.tm.dir(), 'A', "Enter");
    EXPECT_TRUE(r.script_end);
    EXPECT_TRUE(shows(r, "Bad or missing Command Interpreter")) << r.screen();
    EXPECT_FALSE(shows(r, "A:\\>")) << r.screen();
    EXPECT_TRUE(bytes_of(sm.a) == before);
}

}  // namespace
