// Math coprocessor (the equipment byte's coprocessor bit) and default CPU
// speed (the extended configuration's slowdown bit).
#include "inicpu.h"

#include "pc/hw/cmos.h"
#include "setting.h"

namespace hwsetup {

using namespace pc::hw;

namespace {
// The last number is the value's position in the choice list below, so both tables must change
// together. The texts are padded to equal length, so a shorter one fully covers a longer one on
// the screen.
constexpr SettingValue coprocessor_values[] = {
    {CMOS_EQUIP_FPU, "Installed    ", 1},
    {0, "Not Installed", 2},
};
constexpr SettingChoice coprocessor_choices[] = {
    {33, "Installed", CMOS_EQUIP_FPU},
    {33, "Not Installed", 0},
};

constexpr SettingValue cpu_speed_values[] = {
    {0, "Maximum ", 1},
    {CMOS_EXT_SLOWDOWN, "Slowdown", 2},
};
constexpr SettingChoice cpu_speed_choices[] = {
    {33, "Maximum ", 0},
    {33, "Slowdown", CMOS_EXT_SLOWDOWN},
};
}  // namespace

// The mask confines the setting to its own bit; the same equipment byte also holds the display
// field edited by input_disp.
const Setting math_coprocessor = {
    10, CMOS_EQUIPMENT_INFO, CMOS_EQUIP_FPU, coprocessor_values, &Editor::pos_287,
    24, "Select Math Co-Processor status", coprocessor_choices, 28, 23,
};

// Lies in the extended configuration, so change_cmos offers it only when cpu386 is set.
const Setting default_cpu_speed = {
    12, CMOS_EXT_CONFIG, CMOS_EXT_SLOWDOWN, cpu_speed_values, &Editor::pos_cpu_speed,
    27, "Select Default CPU Speed", cpu_speed_choices, 31, 17,
};

void input_287() { input_setting(math_coprocessor); }

void input_cpu_speed() { input_setting(default_cpu_speed); }

}  // namespace hwsetup
