// BIOS ROM and video ROM shadowing: the extended configuration's BIOS
// shadow bit and the extended video register's shadowing field.
#include "inishad.h"

#include "pc/hw/cmos.h"
#include "setting.h"

namespace hwsetup {

using namespace pc::hw;

namespace {
constexpr SettingValue bios_shadow_values[] = {
    {CMOS_EXT_BIOS_SHADOW, "Enabled ", 1},
    {0, "Disabled", 2},
};
constexpr SettingChoice bios_shadow_choices[] = {
    {29, "        Enabled ", CMOS_EXT_BIOS_SHADOW},
    {29, "        Disabled", 0},
};

// The field's fourth value is no board's: it shows as undefined.
constexpr SettingValue video_shadow_values[] = {
    {CMOS_EXT_VIDEO_OFF, "Disabled               ", 3},
    {CMOS_EXT_VIDEO_LUM, "LUM, PRZ, or compatible", 1},
    {CMOS_EXT_VIDEO_LUM_PLUS, "LUM Plus               ", 2},
    {0x02, "Undefined              ", 1},
};
constexpr SettingChoice video_shadow_choices[] = {
    {27, " QEV LUM, PRZ, or compatible ", CMOS_EXT_VIDEO_LUM},
    {27, "         QEV LUM Plus        ", CMOS_EXT_VIDEO_LUM_PLUS},
    {27, "           Disabled          ", CMOS_EXT_VIDEO_OFF},
};
}  // namespace

const Setting bios_shadow = {
    13, CMOS_EXT_CONFIG, CMOS_EXT_BIOS_SHADOW, bios_shadow_values, &Editor::pos_bios_ram,
    29, "Select BIOS ROM shadowing", bios_shadow_choices, 36, 10,
};

const Setting video_shadow = {
    14, CMOS_EXT_VIDEO, CMOS_EXT_VIDEO_SHADOW, video_shadow_values, &Editor::pos_video_ram,
    27, "Select video board or disable", video_shadow_choices, 27, 29,
};

void input_bios_ram() { input_setting(bios_shadow); }

void input_video_ram() { input_setting(video_shadow); }

}  // namespace hwsetup
