// The browser page's launcher: powers the page's machine on with the page
// front end (pc/web.h), and does the machine bar's work while the machine
// is off (a new machine, one from a tar, the tar of one, diskette changes).
// The page's side of each call is web/app.js; the functions the page
// implements for the front end are the page_* imports below.
//
// Every call but qevpc_power_on returns at once; qevpc_power_on returns
// when the machine is switched off, handing the browser its turns on the
// way (an asynchronous call for the page).
#include <emscripten.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "pc/disks.h"
#include "pc/events.h"
#include "pc/headless.h"
#include "pc/keyboard.h"
#include "pc/keys.h"
#include "pc/machine.h"
#include "pc/machine_archive.h"
#include "pc/machine_lock.h"
#include "pc/new_machine.h"
#include "pc/picture.h"
#include "pc/power_on.h"
#include "pc/video.h"
#include "pc/web.h"
#include "programs.h"

// The page's functions (web/app.js, window.qevpcPage).
EM_JS(void, page_yield, (double ms), {
    Asyncify.handleSleep(function(wake) { qevpcPage.yield(ms, wake); });
});
EM_JS(double, page_now, (), { return performance.now(); });
EM_JS(int, page_next_key, (), { return qevpcPage.nextKey(); });
EM_JS(int, page_next_action, (int* drive, char* image, int size), {
    const a = qevpcPage.nextAction();
    if (!a) return 0;
    HEAP32[drive >> 2] = a.drive || 0;
    stringToUTF8(a.image || "", image, size);
    return a.kind;
});
EM_JS(double, page_speed, (), { return qevpcPage.speed; });
EM_JS(void, page_draw, (const uint8_t* plain, const uint8_t* cursor, int width, int height, const char* text,
                        int cursor_row, int cursor_col), {
    qevpcPage.draw(HEAPU8.subarray(plain, plain + width * height), HEAPU8.subarray(cursor, cursor + width * height),
                   width, height, UTF8ToString(text), cursor_row, cursor_col);
});
EM_JS(void, page_state, (int waiting, int buffered), { qevpcPage.state(!!waiting, buffered); });
EM_JS(void, page_message, (const char* text), { qevpcPage.message(UTF8ToString(text)); });
EM_JS(void, page_diskette, (int drive, const char* image), { qevpcPage.diskette(drive, UTF8ToString(image)); });
EM_JS(void, page_beep, (int ms), { qevpcPage.beep(ms); });

namespace {

namespace fs = std::filesystem;

// The font the page draws with: the one --png draws with, shipped beside
// the page as a plain PSF file and put in the page's file system.
const pc::ConsoleFont& page_font() {
    static const pc::ConsoleFont font = [] {
        const fs::path file = "/font.psf";
        std::ifstream in(file, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return pc::ConsoleFont::parse(bytes, file);
    }();
    return font;
}

std::string diskette_name(pc::Machine& m, int drive) {
    auto in = m.disks().inserted(drive);
    return in ? in->string() : "";
}

class BrowserPage : public pc::WebConsole::Page {
public:
    pc::WebConsole* console = nullptr;

    void yield(double ms) override {
        page_yield(ms);
        const double speed = page_speed();
        if (speed != console->speed()) console->set_speed(speed);
    }
    double now_ms() override { return page_now(); }
    int next_key() override { return page_next_key(); }
    pc::PageAction next_action() override {
        int drive = 0;
        char image[1024];
        pc::PageAction a;
        a.kind = pc::PageAction::Kind(page_next_action(&drive, image, int(sizeof image)));
        a.drive = drive;
        a.image = image;
        return a;
    }
    // The picture as --png draws it, once with the cursor and once
    // without: the page blinks between the two.
    void draw(pc::Machine& m) override {
        const pc::Video& v = m.video();
        pc::ScreenPicture p = pc::screen_picture(v);
        cursor_ = pc::render_screen(p, page_font());
        p.cursor_visible = false;
        plain_ = pc::render_screen(p, page_font());
        const std::string text = pc::screen_text(v);
        page_draw(plain_.data(), cursor_.data(), pc::Video::COLS * 8, pc::Video::ROWS * page_font().height(),
                  text.c_str(), v.cursor_row(), v.cursor_col());
    }
    void state(bool waiting, size_t buffered) override { page_state(waiting, int(buffered)); }
    void refused(const std::string& message) override { page_message(message.c_str()); }
    void diskette_changed(pc::Machine& m, int drive) override {
        page_diskette(drive, diskette_name(m, drive).c_str());
    }
    void beep(unsigned ms) override { page_beep(int(ms)); }

private:
    std::vector<uint8_t> plain_, cursor_;
};

// The answer of a call that returns text: "" done, else the message.
std::string& answer() {
    static std::string s;
    return s;
}

template <class F>
const char* answering(F&& body) {
    answer().clear();
    try {
        body();
    } catch (const std::exception& e) {
        answer() = e.what();
        if (answer().empty()) answer() = "failed";
    }
    return answer().c_str();
}

}  // namespace

extern "C" {

// Powers the machine in `dir` on and runs it, every restart powering on
// again, until it is switched off; 0 then, 2 when the machine cannot be
// used (the message went to the page).
EMSCRIPTEN_KEEPALIVE int qevpc_power_on(const char* dir) {
    BrowserPage page;
    pc::WebConsole console(page);
    page.console = &console;
    console.set_speed(page_speed());
    try {
        pc::MachineLock lock(dir, pc::MachineLock::Mode::Exclusive, "the browser page");
        int64_t clock_us = -1;
        for (;;) {
            // The machine of the next power-on is built from the directory
            // when the last one has written back what it holds; the clock
            // runs on through a reset.
            auto m = clock_us < 0 ? std::make_unique<pc::Machine>(dir, pc::ClockMode::Interactive)
                                  : std::make_unique<pc::Machine>(dir, pc::ClockMode::Interactive, clock_us);
            m->clock().set_pace(0);  // the front end paces (WebConsole::set_speed)
            qevpc::register_programs(m->programs());
            m->set_console(&console);
            for (int d = 0; d < 2; ++d) page_diskette(d, diskette_name(*m, d).c_str());
            try {
                pc::MachineBinding bind(*m);
                pc::power_on(*m);
            } catch (const pc::MachineReset&) {
                clock_us = m->clock().now_us();
            }
        }
    } catch (const pc::PowerOff&) {
        return 0;
    } catch (const pc::ProgramExit&) {
        return 0;  // a program that ended outside DOS's care: nothing left to run
    } catch (const pc::MachineError& e) {
        page_message(e.what());
        return 2;
    }
}

// A new machine as `qevpc new` makes it; the default machine's options
// when `board` is below 0.
EMSCRIPTEN_KEEPALIVE const char* qevpc_new(const char* dir, int board, const char* cpu, int base_kb, int ext_kb,
                                           int hd0, int hd1, int fda, int fdb) {
    return answering([&] {
        pc::NewOptions o = pc::default_machine_options();
        if (board >= 0) {
            o = pc::NewOptions{};
            o.board = board;
            o.cpu = cpu;
            o.base_kb = base_kb;
            o.ext_kb = ext_kb;
            o.hd0 = hd0;
            o.hd1 = hd1;
            o.fda = pc::DisketteDriveType(fda);  // create_machine checks the codes
            o.fdb = pc::DisketteDriveType(fdb);
            o.blank_disks = true;
        }
        pc::create_machine(dir, o);
    });
}

EMSCRIPTEN_KEEPALIVE const char* qevpc_pack(const char* dir, const char* tar) {
    return answering([&] { pc::pack_machine(dir, tar); });
}

EMSCRIPTEN_KEEPALIVE const char* qevpc_unpack(const char* tar, const char* dir, double max_file_bytes) {
    return answering([&] {
        pc::UnpackLimits limits;
        limits.max_file_bytes = uint64_t(max_file_bytes);
        pc::unpack_machine(tar, dir, limits);
    });
}

// A diskette change while the machine is off, with the checks of
// `qevpc insert` and `eject`.
EMSCRIPTEN_KEEPALIVE const char* qevpc_change_diskette(const char* dir, int drive, const char* image) {
    return answering([&] {
        pc::MachineLock lock(dir, pc::MachineLock::Mode::Exclusive, "the browser page");
        pc::Machine m(dir, pc::ClockMode::Headless);
        if (m.disks().diskette_drive_type(drive) == pc::FD_NONE)
            throw pc::MachineError(std::string("the machine has no drive ") + char('A' + drive) + ":");
        if (*image) m.disks().insert_diskette(drive, image);
        else m.disks().eject_diskette(drive);
        page_diskette(drive, diskette_name(m, drive).c_str());
    });
}

// What the machine bar shows of a machine that is off: one line per item,
// "drive N TYPE IMAGE", "shelf IMAGE", "disk FILE".
EMSCRIPTEN_KEEPALIVE const char* qevpc_describe(const char* dir) {
    static std::string out;
    out.clear();
    const char* failed = answering([&] {
        pc::MachineLock lock(dir, pc::MachineLock::Mode::Shared, "the browser page");
        pc::Machine m(dir, pc::ClockMode::Headless, pc::MachineUse::Read);
        for (int d = 0; d < 2; ++d)
            out += "drive " + std::to_string(d) + " " + std::to_string(m.disks().diskette_drive_type(d)) + " " +
                   diskette_name(m, d) + "\n";
        for (const fs::path& p : m.disks().shelf()) out += "shelf " + p.string() + "\n";
        for (int u = 0; u < 2; ++u) {
            const fs::path img = fs::path(dir) / ("hd" + std::to_string(u) + ".img");
            std::error_code ec;
            if (fs::exists(img, ec)) out += "disk " + img.string() + "\n";
        }
    });
    return *failed ? failed : out.c_str();
}

// Key steps as --keys takes them: their key words are put at
// qevpc_parsed_keys() and counted; -1 when the steps are refused, and
// qevpc_parse_error() says why.  Only keys (and now: keys) are steps the
// page takes.
namespace {
std::vector<uint16_t> parsed_keys;
std::string parse_error;
}  // namespace

EMSCRIPTEN_KEEPALIVE int qevpc_parse_keys(const char* steps) {
    parsed_keys.clear();
    parse_error.clear();
    try {
        parsed_keys = pc::typed_key_words(steps);
    } catch (const std::exception& e) {
        parse_error = e.what();
        return -1;
    }
    return int(parsed_keys.size());
}
EMSCRIPTEN_KEEPALIVE const uint16_t* qevpc_parsed_keys() { return parsed_keys.data(); }
EMSCRIPTEN_KEEPALIVE const char* qevpc_parse_error() { return parse_error.c_str(); }

// The key word the keyboard gives for each code page 437 character (as
// the terminal front end gives it), then each character's Unicode code
// point: "w0,...,w255;u0,...,u255".
EMSCRIPTEN_KEEPALIVE const char* qevpc_char_words() {
    static std::string out;
    if (out.empty()) {
        for (int c = 0; c < 256; ++c) out += (c ? "," : "") + std::to_string(pc::key_word_for_char(uint8_t(c)));
        out += ";";
        for (int c = 0; c < 256; ++c) out += (c ? "," : "") + std::to_string(uint32_t(pc::cp437_to_unicode(uint8_t(c))));
    }
    return out.c_str();
}

// The 16 text colours as "RRGGBB,...", as the pictures use them.
EMSCRIPTEN_KEEPALIVE const char* qevpc_palette() {
    static std::string out;
    if (out.empty()) {
        char hex[8];
        for (uint32_t c : pc::TEXT_PALETTE) {
            std::snprintf(hex, sizeof hex, "%06X", unsigned(c));
            out += (out.empty() ? "" : ",") + std::string(hex);
        }
    }
    return out.c_str();
}

}  // extern "C"
