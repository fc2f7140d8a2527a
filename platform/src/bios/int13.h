// int 13h, the BIOS disk service, over the drives the disk system hands it:
// one handler per function, named by its number (disk_13NN_* for fixed
// disks, diskette_13NN_* for diskettes), reached through one dispatch
// switch per drive kind (`fixed`, `diskette`).  A handler that reports a
// status ends through done_hd/done_fd, which keep the status byte of the
// BIOS data area, AH and the carry flag together; the functions that leave
// the status byte alone (15h of a fixed disk and of a unit there is not,
// 08h and 15h of a diskette drive) set AH and the carry themselves.
//
// The BIOS owns what it set up at power-on: the parameter table of each
// unit, the number of fixed disks, and the DOS layer's block devices over
// each disk as the BIOS addresses it (disk_blocks.cpp), whose sectors map
// through to_physical.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "core/call_buffer.h"
#include "hw/disk_model.h"
#include "pc/disk_types.h"
#include "pc/regs.h"
#include "pc/rtc.h"

namespace pc {

class Machine;
class DiskController;

// The BIOS status (pc/hw/disk_status.h) of what a drive found.
uint8_t bios_status(DriveResult r);

class DiskBios {
public:
    // The fixed disk drives (null: none at that unit), the two diskette
    // drives (of type FD_NONE where there is none) and the controller (null
    // without fixed disks).  Nothing is set up before power_on.
    DiskBios(Machine& m, std::array<FixedDisk*, 2> hd, std::array<DisketteDrive*, 2> fd, DiskController* ctl);
    ~DiskBios();
    DiskBios(const DiskBios&) = delete;
    DiskBios& operator=(const DiskBios&) = delete;

    // Power-on: the parameter tables of the units CMOS names (vectors 41h
    // and 46h), the BIOS data area's disk bytes, the diskette parameter
    // table (vector 1Eh), and the block devices.
    void power_on(const CmosBytes& cmos);
    // The service: fixed disks for DL bit 7, diskettes otherwise.
    void service(Regs& r);

    // --- What power-on set up -------------------------------------------------
    int fixed_disk_count() const { return count_; }
    // The geometry of the unit's parameter table; all zero when it has none.
    DiskGeometry bios_geometry(int unit) const;
    // The block device of a unit the BIOS set up, of a diskette drive (null
    // when there is no such unit or drive).
    BlockDevice* fixed_disk(int unit) { return unit >= 0 && unit < 2 ? hd_block_[unit].get() : nullptr; }
    BlockDevice* diskette(int drive) { return drive >= 0 && drive < 2 ? fd_block_[drive].get() : nullptr; }

    // --- The linear access of the block devices -------------------------------
    FixedDisk* drive(int unit) { return unit >= 0 && unit < 2 ? hd_[unit] : nullptr; }
    // A BIOS address of the unit -> its physical sector; a BIOS status.
    int to_physical(int unit, int c, int h, int s, int& pc, int& ph, int& pid);
    // Whether the unit's BIOS sectors lie elsewhere on its physical tracks
    // (a high-capacity unit); otherwise to_physical changes nothing.
    bool translates(int unit);

private:
    enum class Op { Read, Write, Verify };

    // --- shared by both drive kinds ---------------------------------------------
    const DiskGeometry& table_geometry(int unit);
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

    Machine& m_;
    FixedDisk* hd_[2];
    DisketteDrive* fd_[2];
    DiskController* ctl_;
    // Set up at power-on.
    DiskTypeInfo table_[2];
    bool has_table_[2] = {false, false};
    int count_ = 0;
    std::unique_ptr<BlockDevice> hd_block_[2];
    std::unique_ptr<BlockDevice> fd_block_[2];
};

// The DOS layer's block devices (disk_blocks.cpp): a fixed disk unit as the
// BIOS addresses it, and the diskette in a drive.
std::unique_ptr<BlockDevice> make_fixed_disk_block(DiskBios& bios, Machine& m, int unit);
std::unique_ptr<BlockDevice> make_diskette_block(Machine& m, DisketteDrive& d);

}  // namespace pc
