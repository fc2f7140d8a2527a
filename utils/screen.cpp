// Text screen and keyboard through the video BIOS (int 10h) and the
// keyboard BIOS (int 16h), display page 0; the video output filter that
// silences a child program; the per-run module state.
#include <stdexcept>

#include "context.h"
#include "pc/api.h"
#include "pc/hw/bda.h"
#include "pc/hw/board_ports.h"
#include "pc/hw/rom.h"
#include "utils.h"

namespace utils {
inline namespace UTILS_EDITION {

using namespace pc::hw;

#if defined(UTILS_EDITION_SETUP)
namespace {
constexpr char title_text[] = "QEV Hardware System Setup Utility" "                           " "Revision 1.12";
static_assert(sizeof(title_text) == 73 + 1);
}  // namespace
#else
namespace {
constexpr char title_text[] = "QEV SETUP Utility" "                                    " "VARNO Revision 2.00";
static_assert(sizeof(title_text) == 72 + 1);
}  // namespace
#endif
const char* const rev_title = title_text;

// --- Per-run module state ----------------------------------------------------

namespace {
thread_local Context default_context;

void video(pc::Regs& r) { pc::int86(0x10, r); }

void set_vector(uint8_t n, pc::FarPtr where) {
    pc::Regs r;
    r.ax = uint16_t(0x2500 | n);
    r.ds = where.seg;
    r.dx = where.off;
    uint16_t flags = pc::read_flags();
    pc::cli();
    pc::int86(0x21, r);
    pc::write_flags(flags);
}

pc::FarPtr get_vector(uint8_t n) {
    pc::Regs r;
    r.ax = uint16_t(0x3500 | n);
    pc::int86(0x21, r);
    return pc::FarPtr{r.es, r.bx};
}
}  // namespace

RunContext::RunContext() = default;

RunContext::~RunContext() {
    // A run that ends abruptly (restart, end of a key script) while its child
    // is silenced must not leave interrupt 10h pointing at a filter that is
    // about to disappear.
    if (state.filter_installed) {
        try {
            reenable_vid();
        } catch (...) {
        }
    }
}

Context& ctx() {
    Context* run = Current<Context>::find();
    return run ? *run : default_context;
}

// --- Screen --------------------------------------------------------------------

int setup_video() {
    Context& c = ctx();
    c.saved_cursor = pc::peekw(BDA_SEG, BDA_CURSOR_SHAPE);
    c.saved_mode = pc::peekb(BDA_SEG, BDA_VIDEO_MODE);

    pc::Regs r;
    r.ax = 0x0F00;
    video(r);
    uint8_t mode = r.al();
    if (mode != 2 && mode != 3 && mode != 7) {
        pc::Regs m;
        m.ax = 0x0003;
        video(m);
    }
    pc::Regs p;
    p.ax = 0x0500;
    video(p);

    if (pc::peekb(VIDEO_ROM_SEG, 0) != OPTION_ROM_SIGNATURE_0 || pc::peekb(VIDEO_ROM_SEG, 1) != OPTION_ROM_SIGNATURE_1)
        return 0;
    int id = pc::inp(BOARD_PRINTER_STATUS) & BOARD_ID_MASK;
    if (id == BOARD_ID_TRAVEL) return 0;
    if (c.saved_mode == 7) return 0;
    return id;
}

void restore_video() {
    Context& c = ctx();
    cursor_type(c.saved_cursor);
    if (c.saved_mode != 7) {
        pc::Regs r;
        r.ax = c.saved_mode;
        video(r);
    }
    clear_screen();
}

namespace {
// Function 09h once at the cursor, page 0.
void put_cell(int character, int attribute, int count) {
    pc::Regs r;
    r.ax = uint16_t(0x0900 | (character & 0xFF));
    r.bx = uint16_t(attribute & 0xFF);
    r.cx = uint16_t(count);
    video(r);
}
}  // namespace

void display_string(int row, int col, int attribute, const char* text) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        set_curpos(row, col);
        put_cell(*p, attribute, 1);
        ++col;
    }
}

void set_attribute(int row, int col, int attribute, int count) {
    for (int i = 0; i < count; ++i) {
        set_curpos(row, col + i);
        pc::Regs r;
        r.ax = 0x0800;
        video(r);
        put_cell(r.al(), attribute, 1);
    }
}

void fill_block(int first_row, int last_row, int character, int attribute) {
    for (int row = first_row; row <= last_row; ++row) {
        set_curpos(row, 0);
        put_cell(character, attribute, 80);
    }
    set_curpos(0, 0);
}

void clear_screen() {
    pc::Regs r;
    r.ax = 0x0600;
    r.bx = 0x0700;
    r.cx = 0x0000;
    r.dx = 0x184F;
    video(r);
    set_curpos(0, 0);
}

void cursor_type(int shape) {
    pc::Regs r;
    r.ax = 0x0100;
    r.cx = uint16_t(shape);
    video(r);
}

void cursor_off() { cursor_type(ctx().saved_cursor | 0x2000); }

void cursor_on() { cursor_type(ctx().saved_cursor & 0xDFFF); }

void set_curpos(int row, int col) {
    pc::Regs r;
    r.ax = 0x0200;
    r.bx = 0x0000;
    r.dx = uint16_t(((row & 0xFF) << 8) | (col & 0xFF));
    video(r);
}

int get_scan() {
    pc::Regs r;
    r.ax = 0x0000;
    pc::int86(0x16, r);
    return r.ax;
}

int check_key() {
    pc::Regs r;
    r.ax = 0x0100;
    pc::int86(0x16, r);
    return (r.flags & pc::FLAG_ZF) ? 0 : 1;
}

void display_rev() { display_string(0, 3, 7, rev_title); }

// --- Video output filter ---------------------------------------------------

void disable_vid() {
    Context& c = ctx();
    if (c.filter_installed) return;
    c.old_video = get_vector(0x10);
    pc::FarPtr previous = c.old_video;
    // Writes, scrolls and teletype output are dropped; everything else goes
    // on to the handler that was there before, which returns to the caller.
    c.filter = pc::install_handler([previous](pc::Regs& r) {
        uint8_t fn = r.ah();
        if (fn == 0x09 || fn == 0x06 || fn == 0x0E) return;
        pc::call_far(previous, r);
    });
    set_vector(0x10, c.filter);
    c.filter_installed = true;
}

void reenable_vid() {
    Context& c = ctx();
    if (!c.filter_installed) return;
    c.filter_installed = false;
    set_vector(0x10, c.old_video);
    pc::remove_handler(c.filter);
}

}  // inline namespace UTILS_EDITION
}  // namespace utils
