#include "suite.h"

#include "menu.h"
#include "pc/hw/cmos.h"
#include "utils.h"

namespace prep {

using namespace pc::hw;

SuiteState& suite() {
    static thread_local SuiteState fallback;
    SuiteState* run = utils::Current<SuiteState>::find();
    return run ? *run : fallback;
}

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

utils::BarMenu suite_menu(int row, int col, int width, int first, int last, int item) {
    const SuiteState& s = suite();
    utils::BarMenu m =
        utils::vertical_menu(row, col, width, first, last, item, s.attr[NORMAL], s.attr[HIGHLIGHT]);
    m.scan_only = true;
    return m;
}

int choice_bar(int first, int last, int start, int col, int width, const std::function<void(int row)>& moved) {
    utils::BarMenu m = suite_menu(0, col, width, first, last, start);
    m.moved = moved;
    return utils::bar_menu(m);
}

}  // namespace prep
