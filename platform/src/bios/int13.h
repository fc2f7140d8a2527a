// int 13h, the BIOS disk service, over the drives of the machine's
// DiskSystem: one handler per function, named by its number
// (disk_13NN_* for fixed disks, diskette_13NN_* for diskettes), reached
// through one dispatch switch per drive kind (`fixed`, `diskette`).  Every
// handler ends through done_hd/done_fd, which keep the status byte of the
// BIOS data area, AH and the carry flag together.  The linear access of the
// DOS layer (core/disk_system.cpp) maps its sectors through to_physical.
#pragma once

#include <cstdint>
#include <memory>

#include "core/call_buffer.h"
#include "hw/disk_model.h"
#include "pc/disks.h"
#include "pc/regs.h"
#include "pc/rtc.h"

namespace pc {

class Machine;

// What the BIOS set up at power-on: the parameter table of each unit (from
// the CMOS type) and the number of fixed disks.
struct DiskSystem::Bios {
    DiskTypeInfo table[2];
    bool has_table[2] = {false, false};
    int count = 0;
    std::unique_ptr<BlockDevice> hd_block[2];
    std::unique_ptr<BlockDevice> fd_block[2];
};

// Made per call over the machine's DiskSystem; it holds no state of its own.
struct DiskBios {
    DiskSystem& ds;

    // Power-on: the parameter tables, the BIOS data area's disk bytes and
    // the diskette parameter table.
    void power_on(const CmosBytes& cmos);
    // The service: fixed disks for DL bit 7, diskettes otherwise.
    void service(Regs& r);

    // --- shared by both drive kinds and the DOS layer's block devices ------
    Machine& m() { return ds.m_; }
    FixedDisk* drive(int unit) { return unit >= 0 && unit < 2 ? ds.hd_[unit].get() : nullptr; }
    bool translates(int unit);
    const DiskGeometry& table_geometry(int unit);
    int to_physical(int unit, int c, int h, int s, int& pc, int& ph, int& pid);
    enum class Op { Read, Write, Verify };
    int sector(int unit, Op op, int c, int h, int s, uint8_t* buf, double* t);
    void spend(double start, double end);
    CallBuffer buffer(Regs& r);
    void last_status(Regs& r, uint16_t off);
    static void next_sector(const DiskGeometry& g, int& c, int& h, int& s);
    void done_hd(Regs& r, int st);
    void done_fd(Regs& r, int st);

    // The address of a call: the cylinder in CH and bits 7-6 of CL (ten
    // bits: higher ones cannot be given), the sector in bits 5-0 of CL, the
    // head in DH.
    struct Chs {
        int c, h, s;
    };
    static Chs chs_of(const Regs& r);

    // --- fixed disks --------------------------------------------------------
    // A call on a unit the BIOS set up at power-on.  `d` is null when the
    // CMOS names a type but no drive answers; `ready` is false then and while
    // the controller is held in reset.
    struct HdCall {
        int unit;
        FixedDisk* d;
        bool ready;
        Chs at;
    };
    void fixed(Regs& r);  // the dispatch switch
    void disk_13_no_unit(Regs& r);
    void disk_1300_reset(Regs& r, const HdCall& k);  // also 0Dh
    void hd_transfer(Regs& r, const HdCall& k, Op op);
    void disk_1302_read(Regs& r, const HdCall& k);
    void disk_1303_write(Regs& r, const HdCall& k);
    void disk_1304_verify(Regs& r, const HdCall& k);
    void disk_1305_format(Regs& r, const HdCall& k);
    void disk_1308_parameters(Regs& r, const HdCall& k);
    void hd_ready(Regs& r, const HdCall& k);
    void disk_1309_init_pair(Regs& r, const HdCall& k);
    void disk_130c_seek(Regs& r, const HdCall& k);
    void disk_1310_test_ready(Regs& r, const HdCall& k);
    void disk_1311_recalibrate(Regs& r, const HdCall& k);
    void disk_1314_diagnostic(Regs& r, const HdCall& k);
    void disk_1315_type(Regs& r, const HdCall& k);

    // --- diskettes -----------------------------------------------------------
    // A call on drive 0 or 1; `present` is false when the CMOS names no
    // drive there.
    struct FdCall {
        DisketteDrive& d;
        bool present;
        Chs at;
    };
    void diskette(Regs& r);  // the dispatch switch
    int diskette_count();
    void diskette_13_no_drive(Regs& r);
    void diskette_1300_reset(Regs& r, const FdCall&);
    void fd_transfer(Regs& r, const FdCall& k, Op op);
    void diskette_1302_read(Regs& r, const FdCall& k);
    void diskette_1303_write(Regs& r, const FdCall& k);
    void diskette_1304_verify(Regs& r, const FdCall& k);
    void diskette_1305_format(Regs& r, const FdCall& k);
    void diskette_1308_parameters(Regs& r, const FdCall& k);
    void diskette_1315_type(Regs& r, const FdCall& k);
    void diskette_1316_changed(Regs& r, const FdCall& k);
    void diskette_1317_set_type(Regs& r, const FdCall& k);
    void diskette_1318_set_media(Regs& r, const FdCall& k);
};

}  // namespace pc
