#include "suite.h"

#include "utils.h"

namespace prep {

namespace {
thread_local SuiteState* current = nullptr;
}

SuiteState& suite() {
    static thread_local SuiteState fallback;
    return current ? *current : fallback;
}

SuiteRun::SuiteRun() : previous_(current) { current = &state; }
SuiteRun::~SuiteRun() { current = previous_; }

void suite_setup_video() {
    SuiteState& s = suite();
    s.screen_type = utils::setup_video();
    if (s.screen_type == 0) {
        s.attr[TITLE] = 7;
        s.attr[WARNING] = 112;
    }
}

void set_cmos_checksum() {
    unsigned sum = 0;
    for (int reg = 0x10; reg <= 0x2D; ++reg) sum += unsigned(utils::read_cmos(reg));
    sum &= 0xFFFF;
    utils::cmos_write(0x2F, int(sum & 0xFF));
    utils::cmos_write(0x2E, int(sum >> 8));
}

void load_cmos_image() {
    SuiteState& s = suite();
    for (int reg = 0; reg < 0x40; ++reg) s.cmos_image[reg] = uint8_t(utils::read_cmos(reg));
}

void bar(int row, int width, bool on) {
    const SuiteState& s = suite();
    utils::set_attribute(row, 21, on ? s.attr[HIGHLIGHT] : s.attr[NORMAL], width);
}

}  // namespace prep
