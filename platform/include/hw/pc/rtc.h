// The MC146818-type real-time clock with its 128 bytes of battery-backed
// CMOS RAM, at ports 0x70 (index; bit 7 masks the NMI) and 0x71 (data).
//
// Registers 0x00-0x09 except the alarms and the day of the week (0x01,
// 0x03, 0x05, 0x06 are plain bytes) and the century 0x32 show the machine
// clock, coded as register B says (bit 2: binary, else BCD; bit 1: 24-hour,
// else 12-hour with bit 7 of the hour byte for PM).  Writing one of them
// sets the clock.  The chip holds what is written, register by register:
// while the registers name no existing moment (day 31 of April on the way
// from 12/31 to 4/30, hour 24) they are held as written and move on only at
// the chip's own once-a-second update, with its own month lengths and leap
// rule (every year register divisible by 4); the machine clock meanwhile
// stands at the nearest moment that exists (each field limited to its
// range).  Register A bit 7 (update in progress) is set during the
// last UIP_WINDOW_US of every second of the clock; each read of register A
// that finds it set lets READ_COST_US of clock time pass, so a program
// waiting for the flag to drop always gets through, even when the clock
// stands still otherwise (headless).  Register B bit 7 (SET) keeps the
// flag clear.
//
// Writes are saved to the machine's cmos.bin once a burst of them ends
// (flush(): the machine calls it when the program next waits for a key,
// ends or restarts the machine): the 128 bytes (clock registers as the
// clock shows them then) go to a temporary file in the same directory
// (cmos.bin.tmp.<pid>), which then replaces cmos.bin by rename, so the file
// always holds the bytes of one burst or the next, never a mix of them.
// What a program reads through the ports is what it wrote, saved or not.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "pc/bus.h"
#include "pc/hw/cmos.h"

namespace pc {

class Clock;

using CmosBytes = std::array<uint8_t, 128>;

class Rtc : public PortDevice {
public:
    static constexpr int64_t UIP_WINDOW_US = 2228;
    static constexpr int64_t READ_COST_US = 10;

    // Reads a cmos.bin (exactly 128 bytes) or throws MachineError.
    static CmosBytes load_file(const std::filesystem::path& file);
    // The moment the clock registers of `bytes` name, read as their
    // register B says (a field beyond its range counts as its largest
    // value: day 31 of April is April 30).
    static int64_t stored_time_us(const CmosBytes& bytes);
    // Writes `bytes` to `file` by atomic replace; throws MachineError.
    static void save_file(const std::filesystem::path& file, const CmosBytes& bytes);

    // `file` empty: nothing is saved (a machine only in memory).
    Rtc(Clock& clock, const CmosBytes& bytes, std::filesystem::path file);
    // The clock was started at stored_time_us(bytes) of these bytes (the
    // machine loading its cmos.bin): clock registers that name no existing
    // moment are held as stored, as the battery kept them.
    void hold_stored(const CmosBytes& bytes);

    // Register access as a program sees it through the ports (without
    // the index register).
    uint8_t read(uint8_t reg);
    void write(uint8_t reg, uint8_t value);

    // The 128 bytes as they read now (clock registers from the clock);
    // reading this does not cost clock time.
    CmosBytes bytes() const;

    uint8_t index() const { return index_; }         // as last written to 0x70
    bool nmi_masked() const { return index_ & hw::CMOS_NMI_OFF; }
    bool update_in_progress() const;
    unsigned saves() const { return saves_; }        // cmos.bin writes so far
    // Saves the registers written since the last save, if any; throws
    // MachineError (HostDiskFull) with cmos.bin as it was.
    void flush();
    bool unsaved() const { return unsaved_; }

    // Ports 0x70 and 0x71.  Reading 0x70 gives back the index byte.
    uint8_t in(uint16_t port) override;
    void out(uint16_t port, uint8_t value) override;

    // The clock registers' values, decoded (hour 0-23 whatever the mode).
    struct ClockFields {
        int second = 0, minute = 0, hour = 0, day = 1, month = 1, year = 0, century = 19;
    };

private:
    ClockFields fields_now() const;
    uint8_t clock_reg(uint8_t reg) const;
    void set_clock_reg(uint8_t reg, uint8_t value);
    void save();

    Clock& clock_;
    CmosBytes bytes_;
    std::filesystem::path file_;
    uint8_t index_ = hw::RTC_STATUS_D;
    unsigned saves_ = 0;
    bool unsaved_ = false;
    // Registers held as written (they name no existing moment) and the
    // clock moment they were written at; unused while `holding_` is false.
    bool holding_ = false;
    ClockFields held_;
    int64_t held_at_us_ = 0;
};

// Standard checksum: the 16-bit sum of registers 0x10-0x2D.  Extended:
// the sum of 0x40-0x7D.
uint16_t cmos_standard_sum(const CmosBytes& b);
uint16_t cmos_extended_sum(const CmosBytes& b);

}  // namespace pc
