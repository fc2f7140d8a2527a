#include "suite.h"

#include "pc/hw/cmos.h"
#include "utils.h"

namespace prep {

using namespace pc::hw;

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
    for (int reg = CMOS_SUM_FIRST; reg <= CMOS_SUM_LAST; ++reg) sum += unsigned(utils::read_cmos(reg));
    sum &= 0xFFFF;
    utils::cmos_write(CMOS_CHECKSUM_LO, int(sum & 0xFF));
    utils::cmos_write(CMOS_CHECKSUM_HI, int(sum >> 8));
}

void load_cmos_image() {
    SuiteState& s = suite();
    for (int reg = 0; reg < CMOS_STANDARD_END; ++reg) s.cmos_image[reg] = uint8_t(utils::read_cmos(reg));
}

void bar(int row, int width, bool on) {
    const SuiteState& s = suite();
    utils::set_attribute(row, 21, on ? s.attr[HIGHLIGHT] : s.attr[NORMAL], width);
}

int choice_bar(int first, int last, int start, int col, int width, const std::function<void(int row)>& moved) {
    const SuiteState& s = suite();
    int row = start;
    utils::set_attribute(row, col, s.attr[HIGHLIGHT], width);
    if (moved) moved(row);
    for (;;) {
        const int scan = utils::get_scan() >> 8;
        int next = row;
        if (scan == 0x47) next = first;
        else if (scan == 0x4F) next = last;
        else if (scan == 0x48) { if (row > first) next = row - 1; }
        else if (scan == 0x50) { if (row < last) next = row + 1; }
        else if (scan == 0x1C) return row;
        else if (scan == 0x01) return 0;
        else continue;
        utils::set_attribute(row, col, s.attr[NORMAL], width);
        row = next;
        utils::set_attribute(row, col, s.attr[HIGHLIGHT], width);
        if (moved) moved(row);
    }
}

}  // namespace prep
