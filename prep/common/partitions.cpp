// DOS drives of the fixed disks and their letters, and the pick list.
#include <cstring>

#include "pc/api.h"
#include "pc/hw/cmos.h"
#include "pc/hw/mbr.h"
#include "suite.h"
#include "utils.h"

namespace prep {

using namespace pc::hw;

namespace {

constexpr int MAX_LETTERS = 24;  // C to Z

// Stores `letter` in the next free two-byte entry.
void add_letter(char* drive_list, char letter) {
    for (int i = 0; i < MAX_LETTERS; ++i) {
        if (drive_list[2 * i] == 0) {
            drive_list[2 * i] = letter;
            drive_list[2 * i + 1] = 0;
            return;
        }
    }
}

int used_entries(const char* drive_list) {
    int n = 0;
    while (n < MAX_LETTERS && drive_list[2 * n] != 0) ++n;
    return n;
}

}  // namespace

const char* partition_message(int code) {
    switch (code) {
        case PARTS_NO_DISKS: return "No fixed disks connected.  Press any key to continue.";
        case PARTS_READ_FAILED: return "Cannot access fixed disk.  Press any key to continue.";
        case PARTS_NONE: return "No DOS partitions found.  Press any key to continue.";
        default: return nullptr;
    }
}

int find_dos_partitions(char* drive_list) {
    std::memset(drive_list, 0, 48);
    load_cmos_image();
    const uint8_t types = suite().cmos_image[CMOS_DISK_TYPES];
    if (types == 0) return PARTS_NO_DISKS;
    const int disks = (types & CMOS_DISK_2) ? 2 : 1;

    unsigned char buffer[512];
    char letter = 'C';
    int result = PARTS_FOUND;

    for (int disk = 1; disk <= disks; ++disk) {
        int rc = utils::get_mbr(buffer, disk);
        if (rc != 0) {
            result = rc;
            break;
        }
        for (int e = MBR_ENTRIES - 1; e >= 0; --e) {
            if (mbr_is_dos(buffer[MBR_TABLE + MBR_ENTRY_SIZE * e + MBR_SYSTEM]) && letter <= 'Z') {
                add_letter(drive_list, letter);
                ++letter;
            }
        }
    }

    for (int disk = 1; disk <= disks; ++disk) {
        if (utils::get_mbr(buffer, disk) != 0) continue;  // nothing to follow
        while (letter <= 'Z') {
            int found = -1;
            for (int e = 0; e < MBR_ENTRIES; ++e) {
                if (buffer[MBR_TABLE + MBR_ENTRY_SIZE * e + MBR_SYSTEM] == MBR_SYS_EXTENDED) {
                    found = e;
                    break;
                }
            }
            if (found < 0) break;
            const unsigned char* entry = buffer + MBR_TABLE + MBR_ENTRY_SIZE * found;
            pc::Regs r;
            r.ax = 0x0201;
            r.cx = uint16_t((entry[MBR_START_CHS + 2] << 8) | entry[MBR_START_CHS + 1]);
            r.dx = uint16_t((entry[MBR_START_CHS] << 8) | (0x80 + disk - 1));
            r.ptr = buffer;
            pc::int86(0x13, r);
            // An extended boot record that cannot be read ends this disk's
            // chain: it gets no letter, and what the buffer now holds is not
            // followed.
            if (r.carry()) break;
            add_letter(drive_list, letter);
            ++letter;
        }
    }

    if (result == PARTS_FOUND && drive_list[0] == 0) result = PARTS_NONE;
    return result;
}

void pick_partition(char* drive_list) {
    SuiteState& s = suite();
    const int normal = s.attr[NORMAL];
    utils::display_string(22, 17, normal, "     Use arrow keys to move cursor.       ");
    const int count = used_entries(drive_list);
    const int base = count > 16 ? 1 : 19;
    utils::display_string(15, base + 4, normal, "Available Partitions:");
    for (int j = 0; j < MAX_LETTERS; ++j) {
        if (drive_list[2 * j]) utils::display_string(16, base + 4 + 3 * j, normal, drive_list + 2 * j);
    }
    utils::BarMenu m = suite_menu(16, base, 3, 1, count, *s.target_drive - 'B');
    m.row_step = 0;
    m.col_step = 3;
    m.prev_key = utils::key::LEFT;
    m.next_key = utils::key::RIGHT;
    m.on_key = [&](int key) {
        if (m.is(key, utils::key::ENTER)) {
            const char letter = drive_list[2 * (m.item - 1)];
            const char text[2] = {letter, 0};
            utils::display_string(7, 47, 7, "<");
            utils::display_string(7, 48, 7, text);
            utils::display_string(7, 49, 7, ">");
            *s.target_drive = letter;
            return utils::BarKey::Leave;
        }
        return m.is(key, utils::key::ESC) ? utils::BarKey::Cancel : utils::BarKey::Ignore;
    };
    utils::bar_menu(m);
    utils::fill_block(15, 17, 0, 0);
    utils::display_string(22, 17, normal, "Use UP and DOWN arrow keys to move cursor.");
}

}  // namespace prep
