// Fixed disk services: parameter blocks, track format, verify, read and
// recalibrate through the BIOS (int 13h), the boot record of a fixed disk,
// and, in the setup edition, direct commands to the controller of a
// high-capacity unit (task file 0x1F0-0x1F7, control port 0x3F6).
//
// Every wait on the controller's status register is bounded: after
// MAX_STATUS_POLLS reads that still show busy the command counts as failed,
// so a controller that never answers (or a machine without one, whose
// ports float at 0xFF) cannot hang the program.

#include "pc/api.h"
#include "pc/hw/ata.h"
#include "utils.h"

namespace utils {
inline namespace UTILS_EDITION {

using namespace pc::hw;

namespace {

// CH, CL and DH of a track address (sector 1); cylinder bits above bit 9
// are dropped.
void track_address(pc::Regs& r, int cyl, int head, int drive) {
    r.set_ch(uint8_t(cyl & 0xFF));
    r.set_cl(uint8_t(((cyl >> 2) & 0xC0) | 1));
    r.set_dh(uint8_t(head));
    r.set_dl(uint8_t(drive));
}

// An int 13h call whose result is 0 or, with the carry flag set, AX.
int bios_call(uint8_t fn, uint8_t al, int cyl, int head, int drive, void* buffer) {
    pc::Regs r;
    r.set_ah(fn);
    r.set_al(al);
    track_address(r, cyl, head, drive);
    r.ptr = buffer;
    pc::int86(0x13, r);
    return r.carry() ? r.ax : 0;
}

int mbr_call(uint8_t fn, unsigned char* buffer, int disk) {
    pc::Regs r;
    r.set_ah(fn);
    r.set_al(1);
    r.cx = 0x0001;
    r.set_dh(0);
    r.set_dl(uint8_t(((disk - 1) & 0xFF) | 0x80));
    r.ptr = buffer;
    pc::int86(0x13, r);
    return r.carry() ? 2 : 0;
}

// The BIOS parameter table of a unit: vector 41h for unit 0, 46h otherwise.
pc::FarPtr parameter_table(int unit) {
    const uint16_t vec = unit == 0 ? 0x41 * 4 : 0x46 * 4;
    return pc::FarPtr{pc::peekw(0, uint16_t(vec + 2)), pc::peekw(0, vec)};
}

// Copies the sixteen table bytes into the twelve fields (two bytes for the
// 16-bit fields, one for the others).
void copy_table(int unit, void* const fields[12]) {
    static const int widths[12] = {2, 1, 2, 2, 1, 1, 1, 1, 1, 2, 1, 1};
    const pc::FarPtr t = parameter_table(unit);
    uint16_t off = t.off;
    for (int i = 0; i < 12; ++i) {
        auto* dst = static_cast<unsigned char*>(fields[i]);
        for (int b = 0; b < widths[i]; ++b) dst[b] = pc::peekb(t.seg, off++);
    }
}

}  // namespace

int get_mbr(unsigned char* buffer, int disk) { return mbr_call(0x02, buffer, disk); }
int put_mbr(unsigned char* buffer, int disk) { return mbr_call(0x03, buffer, disk); }

int reset_drive(int drive) {
    pc::Regs r;
    r.set_ah(0x10);
    r.set_dl(uint8_t(drive));
    pc::int86(0x13, r);
    return r.carry() ? 1 : 0;
}

#if defined(UTILS_EDITION_SETUP)

namespace {

constexpr long MAX_STATUS_POLLS = 1L << 20;

void write_port(uint16_t port, uint8_t value) {
    pc::outp(port, value);
    pc::io_delay();
}

// Waits until the controller is not busy; false when it stays busy.
bool wait_not_busy() {
    for (long i = 0; i < MAX_STATUS_POLLS; ++i) {
        if (!(pc::inp(ATA_STATUS) & ATA_ST_BSY)) return true;
    }
    return false;
}

// Selects the unit and asks the controller for its geometry.  With
// `fields` (build_dpb's twelve) the answers are stored as two bytes each:
// heads over num_heads and junk1's low byte, cylinders less one, sectors
// over sect_per_track and junk6.  Without, the queries still run.
void query_physical(int unit, void* const* fields) {
    auto store16 = [fields](int field, int v) {
        if (!fields || !fields[field]) return;
        auto* p = static_cast<unsigned char*>(fields[field]);
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
    };
    write_port(ATA_DRIVE_HEAD, uint8_t(((unit << ATA_DH_UNIT_SHIFT) & 0xF0) | ATA_DH_BASE));
    store16(1, hicap_query(ATA_QUERY_HEADS));
    store16(0, hicap_query(ATA_QUERY_CYLINDERS) - 1);
    store16(10, hicap_query(ATA_QUERY_SECTORS));
}

}  // namespace

int IdentifyHiCap(int unit) {
    const pc::FarPtr t = parameter_table(unit);
    return pc::peekb(t.seg, uint16_t(t.off + 2)) == 0x10 &&
           pc::peekb(t.seg, uint16_t(t.off + 14)) == 0x3F;
}

int build_dpb(int /*type*/, void* /*block*/, int unit, void* p1, void* p2, void* p3, void* p4,
              void* p5, void* p6, void* p7, void* p8, void* p9, void* p10, void* p11, void* p12) {
    void* const fields[12] = {p1, p2, p3, p4, p5, p6, p7, p8, p9, p10, p11, p12};
    if (!IdentifyHiCap(unit)) {
        copy_table(unit, fields);
    } else {
        query_physical(unit, fields);
    }
    return IdentifyHiCap(unit);
}

// Outside build_dpb there are no fields to fill: the queries still run.
void get_physical(int unit) { query_physical(unit, nullptr); }

// The controller's configuration request.  A failed query (error bit, or a
// controller that stays busy) answers 0.
int hicap_query(int code) {
    write_port(ATA_CYL_LOW, 0);
    write_port(ATA_CYL_HIGH, uint8_t(code));
    write_port(ATA_COMMAND, ATA_CMD_QUERY);
    if (!wait_not_busy()) return 0;
    if (pc::inp(ATA_STATUS) & ATA_ST_ERR) return 0;
    return pc::inp(ATA_CYL_HIGH) * 256 + pc::inp(ATA_CYL_LOW);
}

// One controller command through the task file; 0 success, 1 failure.
// Every 512-byte data request moves the same buffer (words into the
// buffer for read sectors, out of it otherwise).
int hicap_command(int command, int cyl, int head, int drive, int count, unsigned char* buffer) {
    write_port(ATA_PRECOMP, 0xFF);
    write_port(ATA_COUNT, uint8_t(count & 0xFF));
    write_port(ATA_CYL_LOW, uint8_t(cyl & 0xFF));
    write_port(ATA_CYL_HIGH, uint8_t((cyl >> 8) & 0xFF));
    write_port(ATA_DRIVE_HEAD, uint8_t(((drive << ATA_DH_UNIT_SHIFT) & 0xFF) | ATA_DH_BASE | head));
    write_port(ATA_COMMAND, uint8_t(command));
    // At most one data request per sector of the largest count (256), so a
    // controller that keeps asking for data cannot hold the program either.
    for (int requests = 0;; ++requests) {
        if (!wait_not_busy()) return 1;
        if (!(pc::inp(ATA_STATUS) & ATA_ST_DRQ)) break;
        if (requests > 256) return 1;
        for (int w = 0; w < 256; ++w) {
            if (command == ATA_CMD_READ) {
                const uint16_t v = pc::inpw(ATA_DATA);
                buffer[2 * w] = uint8_t(v);
                buffer[2 * w + 1] = uint8_t(v >> 8);
            } else {
                pc::outpw(ATA_DATA, uint16_t(buffer[2 * w] | (buffer[2 * w + 1] << 8)));
            }
        }
    }
    return (pc::inp(ATA_STATUS) & ATA_ST_ERR) ? 1 : 0;
}

int format(int cyl, int head, unsigned char* table, int unit) {
    return bios_call(0x05, 0x11, cyl, head, unit | 0x80, table);
}

int format_hicap(int cyl, int head, unsigned char* table, int unit, int nsecs) {
    write_port(ATA_SECTOR, 1);
    return hicap_command(ATA_CMD_FORMAT_TRACK, cyl, head, unit | 0x80, nsecs, table);
}

int recal_hicap(int maxcyl, int maxhead, unsigned char* table, int unit, int nsecs) {
    pc::Regs r;
    r.set_ah(0x00);
    r.set_al(uint8_t(nsecs));
    r.cx = uint16_t(maxcyl);
    r.set_dh(uint8_t(maxhead));
    r.set_dl(uint8_t(unit | 0x80));
    r.ptr = table;
    pc::int86(0x13, r);
    if (r.carry()) return 1;
    hicap_command(ATA_CMD_SET_PARAMS, 0, maxhead, unit | 0x80, nsecs, table);
    return hicap_command(ATA_CMD_RECALIBRATE, 0, 0, unit | 0x80, nsecs, table);
}

int disk_read_track(int cyl, int head, int unit, int count, unsigned char* buffer) {
    pc::Regs r;
    r.set_ah(0x02);
    r.set_al(uint8_t(count));
    track_address(r, cyl, head, unit | 0x80);
    r.ptr = buffer;
    pc::int86(0x13, r);
    return r.ah();
}

int verify(int cyl, int head, int count, int unit) {
    return bios_call(0x04, uint8_t(count), cyl, head, unit | 0x80, nullptr);
}

int head_restore(int cyl, int head, int unit) {
    return bios_call(0x11, 0x11, cyl, head, unit | 0x80, nullptr);
}

void reset_hicap(int drive) {
    pc::outp(ATA_CONTROL, ATA_CTL_SRST);
    pc::Regs r;
    r.set_ah(0x00);
    r.set_dl(uint8_t(drive));
    pc::int86(0x13, r);
}

#else  // suite edition

namespace {
// Unit text "1" or "2" -> BIOS drive 0x80 or 0x81.
int text_drive(const char* unittext) { return (static_cast<unsigned char>(unittext[0]) + 0x4F) & 0xFF; }
}  // namespace

int build_dpb(void* /*block*/, int unit, void* p1, void* p2, void* p3, void* p4, void* p5,
              void* p6, void* p7, void* p8, void* p9, void* p10, void* p11, void* p12) {
    void* const fields[12] = {p1, p2, p3, p4, p5, p6, p7, p8, p9, p10, p11, p12};
    copy_table(unit, fields);
    return 0;
}

int format(int cyl, int head, unsigned char* table, const char* unittext) {
    return bios_call(0x05, 0x11, cyl, head, text_drive(unittext), table);
}

int verify(int cyl, int head, const char* unittext) {
    return bios_call(0x04, 0x11, cyl, head, text_drive(unittext), nullptr);
}

int head_restore(int cyl, int head, const char* unittext) {
    return bios_call(0x11, 0x11, cyl, head, text_drive(unittext), nullptr);
}

#endif

}  // inline namespace UTILS_EDITION
}  // namespace utils
