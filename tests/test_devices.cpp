// The machine's devices one by one, each on its own: port bus, processor
// model, clock, clock chip with its CMOS RAM file, keyboard controller and
// the board's ports.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include <unistd.h>

#include "harness.h"
#include "pc/board.h"
#include "pc/bus.h"
#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/device_host.h"
#include "pc/events.h"
#include "pc/kbc.h"
#include "pc/rtc.h"

namespace fs = std::filesystem;
using harness::read_bytes;
using namespace pc;

namespace {

int64_t at(int y, int mo, int d, int h, int mi, int s, int64_t micro = 0) {
    CivilTime t;
    t.year = y;
    t.month = mo;
    t.day = d;
    t.hour = h;
    t.minute = mi;
    t.second = s;
    t.micro = micro;
    return civil_to_us(t);
}

}  // namespace

// --- Port bus ---------------------------------------------------------------

TEST(PortBus, UnclaimedPortsFloatHigh) {
    PortBus bus;
    EXPECT_EQ(bus.in(0x2E8), 0xFF);
    EXPECT_EQ(bus.inw(0x300), 0xFFFF);
    bus.out(0x2E8, 0x12);  // goes nowhere, harms nothing
    EXPECT_EQ(bus.in(0x2E8), 0xFF);
}

TEST(PortBus, DevicesGetTheirOwnPortsAndWordAccess) {
    struct Latch : PortDevice {
        uint8_t v[4]{};
        uint8_t in(uint16_t p) override { return v[p - 0x100]; }
        void out(uint16_t p, uint8_t x) override { v[p - 0x100] = x; }
    } latch;
    struct Wide : PortDevice {
        uint16_t last = 0;
        uint8_t in(uint16_t) override { return 0x11; }
        void out(uint16_t, uint8_t) override {}
        bool word_io(uint16_t) const override { return true; }
        uint16_t inw(uint16_t) override { return 0xBEEF; }
        void outw(uint16_t, uint16_t x) override { last = x; }
    } wide;
    PortBus bus;
    bus.attach(0x100, 0x103, &latch);
    bus.attach(0x1F0, 0x1F0, &wide);
    bus.outw(0x101, 0xA55A);  // two byte writes
    EXPECT_EQ(latch.v[1], 0x5A);
    EXPECT_EQ(latch.v[2], 0xA5);
    EXPECT_EQ(bus.inw(0x101), 0xA55A);
    EXPECT_EQ(bus.inw(0x103), 0xFF00 | latch.v[3]);  // high byte from the floating 0x104
    EXPECT_EQ(bus.inw(0x1F0), 0xBEEF);
    bus.outw(0x1F0, 0x1234);
    EXPECT_EQ(wide.last, 0x1234);
    EXPECT_THROW(bus.attach(0x103, 0x105, &wide), std::logic_error);
    bus.detach(&latch);
    EXPECT_EQ(bus.in(0x101), 0xFF);
}

// --- Processor model -------------------------------------------------------

TEST(Cpu, FlagsAndShiftsAsEachModelExecutesThem) {
    struct Case {
        CpuModel model;
        uint16_t after_zero;   // high nibble after POPF of 0
        uint16_t after_f000;   // high nibble after POPF of 0xF000
        uint16_t shr_2_by_33;
    };
    const Case cases[] = {
        {CpuModel::I8088, 0xF000, 0xF000, 0},
        {CpuModel::I80186, 0xF000, 0xF000, 1},
        {CpuModel::I80286, 0x0000, 0x0000, 1},
        {CpuModel::I80386, 0x0000, 0x7000, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(cpu_model_name(c.model));
        Cpu cpu(c.model);
        cpu.write_flags(0);
        EXPECT_EQ(cpu.flags() & 0xF000, c.after_zero);
        EXPECT_EQ(cpu.flags() & 0x0002, 0x0002);  // reserved bit 1 reads 1
        cpu.write_flags(0xF000);
        EXPECT_EQ(cpu.flags() & 0xF000, c.after_f000);
        EXPECT_EQ(cpu.shr(2, 33), c.shr_2_by_33);
        EXPECT_EQ(cpu.shr(0x8000, 15), 1);
        EXPECT_EQ(cpu.shr(0x8000, 16), 0);
        // Arithmetic and control flags stick on every model.
        cpu.write_flags(0x0FD5);
        EXPECT_EQ(cpu.flags() & 0x0FFF, 0x0FD7);
        cpu.cli();
        EXPECT_FALSE(cpu.interrupts_enabled());
        EXPECT_EQ(cpu.flags() & 0x0200, 0);
        cpu.sti();
        EXPECT_TRUE(cpu.interrupts_enabled());
    }
}

TEST(Cpu, ModelNames) {
    EXPECT_EQ(parse_cpu_model("80386"), CpuModel::I80386);
    EXPECT_EQ(parse_cpu_model("8088"), CpuModel::I8088);
    EXPECT_EQ(parse_cpu_model("80186"), CpuModel::I80186);
    EXPECT_EQ(parse_cpu_model("80286"), CpuModel::I80286);
    EXPECT_FALSE(parse_cpu_model("80486"));
    EXPECT_FALSE(parse_cpu_model(""));
}

// --- Clock -----------------------------------------------------------------

TEST(Clock, CivilTimeCarriesOverAndRoundTrips) {
    struct Case {
        CivilTime in;
        int y, mo, d, h, mi, s;
    };
    const Case cases[] = {
        {{2024, 2, 29, 23, 59, 59, 0}, 2024, 2, 29, 23, 59, 59},
        {{1999, 12, 31, 24, 0, 0, 0}, 2000, 1, 1, 0, 0, 0},   // hour 24 is the next day
        {{2023, 13, 1, 0, 0, 0, 0}, 2024, 1, 1, 0, 0, 0},     // month 13
        {{2023, 3, 0, 12, 0, 0, 0}, 2023, 2, 28, 12, 0, 0},   // day 0
        {{2100, 2, 29, 0, 0, 0, 0}, 2100, 3, 1, 0, 0, 0},     // no leap day in 2100
        {{1980, 1, 1, 0, 0, 60, 0}, 1980, 1, 1, 0, 1, 0},
    };
    for (const Case& c : cases) {
        CivilTime t = us_to_civil(civil_to_us(c.in));
        EXPECT_EQ(t.year, c.y);
        EXPECT_EQ(t.month, c.mo);
        EXPECT_EQ(t.day, c.d);
        EXPECT_EQ(t.hour, c.h);
        EXPECT_EQ(t.minute, c.mi);
        EXPECT_EQ(t.second, c.s);
    }
    EXPECT_EQ(day_of_week(at(1970, 1, 1, 0, 0, 0)), 5);  // Thursday
    EXPECT_EQ(day_of_week(at(2024, 6, 2, 12, 0, 0)), 1);  // Sunday
}

TEST(Clock, HeadlessStandsStillUntilAdvanced) {
    int64_t start = at(1988, 6, 1, 8, 30, 0);
    Clock c(ClockMode::Headless, start);
    EXPECT_EQ(c.now_us(), start);
    c.advance(1500);
    c.advance(-10);  // ignored
    EXPECT_EQ(c.now_us(), start + 1500);
    c.set(at(1990, 1, 1, 0, 0, 0));
    EXPECT_EQ(c.now().year, 1990);
}

TEST(Clock, InteractiveFollowsHostTime) {
    int64_t start = at(1988, 6, 1, 8, 30, 0);
    Clock c(ClockMode::Interactive, start);
    int64_t a = c.now_us();
    EXPECT_GE(a, start);
    EXPECT_LT(a, start + 5 * US_PER_SECOND);
    c.advance(10 * US_PER_SECOND);
    EXPECT_GE(c.now_us(), a + 10 * US_PER_SECOND);
}

TEST(Clock, BiosTicksAndMidnight) {
    Clock c(ClockMode::Headless, at(1988, 6, 1, 0, 0, 0));
    EXPECT_EQ(c.bios_ticks(), 0u);
    c.advance(US_PER_SECOND);
    EXPECT_EQ(c.bios_ticks(), 18u);  // 18.2065 a second
    c.advance(3600 * US_PER_SECOND - US_PER_SECOND);
    EXPECT_EQ(c.bios_ticks(), 65543u);  // an hour: 0x10007 ticks
    c.set(at(1988, 6, 1, 23, 59, 59, 999000));
    EXPECT_EQ(c.bios_ticks(), TICKS_PER_DAY - 1);
    EXPECT_FALSE(c.take_midnight_flag());
    c.advance(2000);
    EXPECT_EQ(c.bios_ticks(), 0u);
    EXPECT_TRUE(c.take_midnight_flag());
    EXPECT_FALSE(c.take_midnight_flag());  // once only
    c.set_bios_ticks(1000);
    EXPECT_EQ(c.bios_ticks(), 1000u);
    c.advance(US_PER_SECOND);
    EXPECT_EQ(c.bios_ticks(), 1018u);
}

// --- Clock chip and CMOS RAM ------------------------------------------------

// The clock chip's ports and registers by the numbers of its datasheet and
// of the AT's CMOS map, once: every other test names them.
TEST(CmosNames, EachPortAndRegisterIsItsDatasheetNumber) {
    struct Case {
        const char* name;
        unsigned value, datasheet;
    } const cases[] = {
        {"CMOS_INDEX_PORT", hw::CMOS_INDEX_PORT, 0x70}, {"CMOS_DATA_PORT", hw::CMOS_DATA_PORT, 0x71},
        {"CMOS_NMI_OFF", hw::CMOS_NMI_OFF, 0x80}, {"RTC_SECONDS", hw::RTC_SECONDS, 0x00},
        {"RTC_SECONDS_ALARM", hw::RTC_SECONDS_ALARM, 0x01}, {"RTC_MINUTES", hw::RTC_MINUTES, 0x02},
        {"RTC_MINUTES_ALARM", hw::RTC_MINUTES_ALARM, 0x03}, {"RTC_HOURS", hw::RTC_HOURS, 0x04},
        {"RTC_HOURS_ALARM", hw::RTC_HOURS_ALARM, 0x05}, {"RTC_DAY_OF_WEEK", hw::RTC_DAY_OF_WEEK, 0x06},
        {"RTC_DAY_OF_MONTH", hw::RTC_DAY_OF_MONTH, 0x07}, {"RTC_MONTH", hw::RTC_MONTH, 0x08},
        {"RTC_YEAR", hw::RTC_YEAR, 0x09}, {"RTC_STATUS_A", hw::RTC_STATUS_A, 0x0A},
        {"RTC_STATUS_B", hw::RTC_STATUS_B, 0x0B}, {"RTC_STATUS_C", hw::RTC_STATUS_C, 0x0C},
        {"RTC_STATUS_D", hw::RTC_STATUS_D, 0x0D}, {"CMOS_DIAG_STATUS", hw::CMOS_DIAG_STATUS, 0x0E},
        {"CMOS_SHUTDOWN_STATUS", hw::CMOS_SHUTDOWN_STATUS, 0x0F},
        {"CMOS_DISKETTE_TYPES", hw::CMOS_DISKETTE_TYPES, 0x10}, {"CMOS_DISK_TYPES", hw::CMOS_DISK_TYPES, 0x12},
        {"CMOS_EQUIPMENT_INFO", hw::CMOS_EQUIPMENT_INFO, 0x14}, {"CMOS_MEM_BASE_LOW", hw::CMOS_MEM_BASE_LOW, 0x15},
        {"CMOS_MEM_BASE_HIGH", hw::CMOS_MEM_BASE_HIGH, 0x16}, {"CMOS_MEM_EXTMEM_LOW", hw::CMOS_MEM_EXTMEM_LOW, 0x17},
        {"CMOS_MEM_EXTMEM_HIGH", hw::CMOS_MEM_EXTMEM_HIGH, 0x18}, {"CMOS_DISK_1_TYPE", hw::CMOS_DISK_1_TYPE, 0x19},
        {"CMOS_DISK_2_TYPE", hw::CMOS_DISK_2_TYPE, 0x1A}, {"CMOS_SUM_FIRST", hw::CMOS_SUM_FIRST, 0x10},
        {"CMOS_SUM_LAST", hw::CMOS_SUM_LAST, 0x2D}, {"CMOS_CHECKSUM_HI", hw::CMOS_CHECKSUM_HI, 0x2E},
        {"CMOS_CHECKSUM_LO", hw::CMOS_CHECKSUM_LO, 0x2F}, {"CMOS_MEM_EXTMEM2_LOW", hw::CMOS_MEM_EXTMEM2_LOW, 0x30},
        {"CMOS_MEM_EXTMEM2_HIGH", hw::CMOS_MEM_EXTMEM2_HIGH, 0x31}, {"RTC_CENTURY", hw::RTC_CENTURY, 0x32},
        {"CMOS_INFO_FLAGS", hw::CMOS_INFO_FLAGS, 0x33}, {"CMOS_EXT_CONFIG", hw::CMOS_EXT_CONFIG, 0x40},
        {"CMOS_EXT_VIDEO", hw::CMOS_EXT_VIDEO, 0x41}, {"CMOS_EXT_CHECKSUM_HI", hw::CMOS_EXT_CHECKSUM_HI, 0x7E},
        {"CMOS_EXT_CHECKSUM_LO", hw::CMOS_EXT_CHECKSUM_LO, 0x7F},
    };
    for (const Case& c : cases) EXPECT_EQ(c.value, c.datasheet) << c.name;
}

namespace {
CmosBytes blank_cmos(uint8_t reg_b = 0x02) {
    CmosBytes b{};
    b[hw::RTC_STATUS_A] = 0x26;
    b[hw::RTC_STATUS_B] = reg_b;
    b[hw::RTC_STATUS_D] = 0x80;
    return b;
}
// The clock registers as the chip shows them: seconds, minutes, hours, day
// of the month, month, year, century.
using ClockRegs = std::array<uint8_t, 7>;
ClockRegs clock_regs(Rtc& rtc) {
    return {rtc.read(hw::RTC_SECONDS), rtc.read(hw::RTC_MINUTES),      rtc.read(hw::RTC_HOURS),
            rtc.read(hw::RTC_DAY_OF_MONTH), rtc.read(hw::RTC_MONTH), rtc.read(hw::RTC_YEAR),
            rtc.read(hw::RTC_CENTURY)};
}
}  // namespace

TEST(Rtc, IndexRegisterKeepsTheNmiBit) {
    Clock clock(ClockMode::Headless, at(1988, 1, 1, 0, 0, 0));
    CmosBytes b = blank_cmos();
    b[hw::CMOS_DIAG_STATUS] = 0x40;
    b[hw::CMOS_EQUIPMENT_INFO] = 0x41;
    Rtc rtc(clock, b, {});
    PortBus bus;
    bus.attach(hw::CMOS_INDEX_PORT, hw::CMOS_DATA_PORT, &rtc);
    bus.out(hw::CMOS_INDEX_PORT, hw::CMOS_NMI_OFF | hw::CMOS_DIAG_STATUS);
    EXPECT_TRUE(rtc.nmi_masked());
    EXPECT_EQ(bus.in(hw::CMOS_DATA_PORT), 0x40);  // bit 7 of the index is not part of the register number
    EXPECT_EQ(rtc.index(), hw::CMOS_NMI_OFF | hw::CMOS_DIAG_STATUS);
    EXPECT_EQ(bus.in(hw::CMOS_INDEX_PORT), hw::CMOS_NMI_OFF | hw::CMOS_DIAG_STATUS);
    bus.out(hw::CMOS_INDEX_PORT, hw::CMOS_EQUIPMENT_INFO);
    EXPECT_FALSE(rtc.nmi_masked());
    EXPECT_EQ(bus.in(hw::CMOS_DATA_PORT), 0x41);
    bus.out(hw::CMOS_DATA_PORT, 0x45);
    EXPECT_EQ(rtc.read(hw::CMOS_EQUIPMENT_INFO), 0x45);
    EXPECT_EQ(rtc.index(), hw::CMOS_EQUIPMENT_INFO);  // data accesses leave the index alone
    bus.out(hw::CMOS_INDEX_PORT, hw::RTC_STATUS_D);
    EXPECT_EQ(bus.in(hw::CMOS_DATA_PORT), 0x80);
}

TEST(Rtc, UpdateInProgressIsSeenAndAlwaysEnds) {
    // The flag is up in the last 2228 microseconds of each second.
    Clock clock(ClockMode::Headless, at(1988, 1, 1, 10, 0, 5, 500000));
    Rtc rtc(clock, blank_cmos(), {});
    EXPECT_FALSE(rtc.read(hw::RTC_STATUS_A) & 0x80);
    EXPECT_EQ(rtc.read(hw::RTC_STATUS_A), 0x26);
    clock.set(at(1988, 1, 1, 10, 0, 5, 999000));
    EXPECT_TRUE(rtc.update_in_progress());
    int polls = 0;
    while (rtc.read(hw::RTC_STATUS_A) & 0x80) {
        ASSERT_LT(++polls, 1000) << "update flag never dropped";
    }
    EXPECT_GT(polls, 0);
    EXPECT_EQ(rtc.read(hw::RTC_SECONDS), 0x06);  // the update came: second 6
    // Just before the window the flag is still down.
    clock.set(at(1988, 1, 1, 10, 0, 5, US_PER_SECOND - Rtc::UIP_WINDOW_US - 1));
    EXPECT_FALSE(rtc.update_in_progress());
    clock.advance(1);
    EXPECT_TRUE(rtc.update_in_progress());
    // With register B's SET bit the chip does not update.
    rtc.write(hw::RTC_STATUS_B, 0x82);
    EXPECT_FALSE(rtc.read(hw::RTC_STATUS_A) & 0x80);
}

TEST(Rtc, ClockRegistersFollowRegisterB) {
    struct Case {
        uint8_t reg_b;
        int hour;
        uint8_t sec, min, hr, day, mon, yr, cent;
    };
    const Case cases[] = {
        {0x02, 13, 0x07, 0x45, 0x13, 0x29, 0x02, 0x24, 0x20},  // BCD 24-hour
        {0x06, 13, 7, 45, 13, 29, 2, 24, 20},                  // binary 24-hour
        {0x00, 13, 0x07, 0x45, 0x81, 0x29, 0x02, 0x24, 0x20},  // BCD 12-hour: 1 PM
        {0x04, 13, 7, 45, 0x81, 29, 2, 24, 20},                // binary 12-hour
        {0x00, 0, 0x07, 0x45, 0x12, 0x29, 0x02, 0x24, 0x20},   // midnight is 12 AM
        {0x00, 12, 0x07, 0x45, 0x92, 0x29, 0x02, 0x24, 0x20},  // noon is 12 PM
        {0x02, 0, 0x07, 0x45, 0x00, 0x29, 0x02, 0x24, 0x20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "reg B " << int(c.reg_b) << " hour " << c.hour);
        Clock clock(ClockMode::Headless, at(2024, 2, 29, c.hour, 45, 7));
        Rtc rtc(clock, blank_cmos(c.reg_b), {});
        EXPECT_EQ(clock_regs(rtc), (ClockRegs{c.sec, c.min, c.hr, c.day, c.mon, c.yr, c.cent}));
        // Writing the value back sets the clock to the same moment.
        int64_t before = clock.now_us();
        rtc.write(hw::RTC_HOURS, c.hr);
        EXPECT_EQ(clock.now_us(), before);
        EXPECT_EQ(Rtc::stored_time_us(rtc.bytes()), before);
    }
}

TEST(Rtc, WritingClockRegistersSetsTheClock) {
    Clock clock(ClockMode::Headless, at(1987, 12, 8, 9, 15, 30, 400000));
    Rtc rtc(clock, blank_cmos(), {});
    rtc.write(hw::RTC_HOURS, 0x23);
    rtc.write(hw::RTC_MINUTES, 0x59);
    rtc.write(hw::RTC_SECONDS, 0x58);
    CivilTime t = clock.now();
    EXPECT_EQ(t.hour, 23);
    EXPECT_EQ(t.minute, 59);
    EXPECT_EQ(t.second, 58);
    EXPECT_EQ(t.micro, 0);  // the seconds write restarts the second
    rtc.write(hw::RTC_CENTURY, 0x20);
    rtc.write(hw::RTC_YEAR, 0x05);
    rtc.write(hw::RTC_MONTH, 0x02);
    rtc.write(hw::RTC_DAY_OF_MONTH, 0x28);
    EXPECT_EQ(clock.now().year, 2005);
    clock.advance(2 * US_PER_SECOND);  // over midnight into March
    EXPECT_EQ(rtc.read(hw::RTC_MONTH), 0x03);
    EXPECT_EQ(rtc.read(hw::RTC_DAY_OF_MONTH), 0x01);
    EXPECT_EQ(rtc.read(hw::RTC_HOURS), 0x00);
    // Alarm and weekday bytes are plain memory.
    rtc.write(hw::RTC_DAY_OF_WEEK, 0);
    rtc.write(hw::RTC_SECONDS_ALARM, 0x33);
    EXPECT_EQ(rtc.read(hw::RTC_DAY_OF_WEEK), 0);
    EXPECT_EQ(rtc.read(hw::RTC_SECONDS_ALARM), 0x33);
}

TEST(Rtc, RegistersHoldWhatIsWrittenUntilTheChipsOwnUpdate) {
    // Registers naming no existing moment are held as written; the update
    // once a second moves them on by the chip's month lengths and its leap
    // rule (a year register divisible by 4).
    struct Case {
        const char* name;
        int64_t start;
        std::vector<std::pair<uint8_t, uint8_t>> writes;
        uint8_t held_reg, held_value;  // read back at once
        int64_t seconds;               // then this many updates
        uint8_t sec, min, hour, day, mon, yr, cent;
    };
    const Case cases[] = {
        {"April 31 becomes May 1 at midnight", at(2001, 4, 10, 23, 59, 58), {{hw::RTC_DAY_OF_MONTH, 0x31}},
         hw::RTC_DAY_OF_MONTH, 0x31, 2, 0x00, 0x00, 0x00, 0x01, 0x05, 0x01, 0x20},
        {"April 31 stays April 31 for the rest of the day", at(2001, 4, 10, 8, 0, 0), {{hw::RTC_DAY_OF_MONTH, 0x31}},
         hw::RTC_DAY_OF_MONTH, 0x31, 3600, 0x00, 0x00, 0x09, 0x31, 0x04, 0x01, 0x20},
        {"February 29 of a year the chip takes as common", at(2023, 2, 10, 23, 59, 59),
         {{hw::RTC_DAY_OF_MONTH, 0x29}},
         hw::RTC_DAY_OF_MONTH, 0x29, 1, 0x00, 0x00, 0x00, 0x01, 0x03, 0x23, 0x20},
        {"February 29 of 2100: the chip's leap rule", at(2100, 2, 28, 23, 59, 59), {{hw::RTC_DAY_OF_MONTH, 0x29}},
         hw::RTC_DAY_OF_MONTH, 0x29, 1, 0x00, 0x00, 0x00, 0x01, 0x03, 0x00, 0x21},
        {"hour 24 carries at the next hour", at(2001, 4, 10, 10, 59, 59), {{hw::RTC_HOURS, 0x24}},
         hw::RTC_HOURS, 0x24, 1, 0x00, 0x00, 0x00, 0x11, 0x04, 0x01, 0x20},
        {"second 75 goes to 0 at the next update", at(2001, 4, 10, 10, 20, 0), {{hw::RTC_SECONDS, 0x75}},
         hw::RTC_SECONDS, 0x75, 1, 0x00, 0x21, 0x10, 0x10, 0x04, 0x01, 0x20},
        {"month 13 becomes January of the next year", at(2001, 12, 31, 23, 59, 59), {{hw::RTC_MONTH, 0x13}},
         hw::RTC_MONTH, 0x13, 1, 0x00, 0x00, 0x00, 0x01, 0x01, 0x02, 0x20},
        {"a completed date stops the holding", at(1999, 12, 31, 12, 0, 0),
         {{hw::RTC_CENTURY, 0x20}, {hw::RTC_YEAR, 0x01}, {hw::RTC_MONTH, 0x04}, {hw::RTC_DAY_OF_MONTH, 0x30}},
         hw::RTC_MONTH, 0x04, 43200, 0x00, 0x00, 0x00, 0x01, 0x05, 0x01, 0x20},
        {"the year 99 rolls the century", at(2099, 12, 31, 23, 59, 59), {{hw::RTC_DAY_OF_MONTH, 0x31}},
         hw::RTC_DAY_OF_MONTH, 0x31, 1, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Clock clock(ClockMode::Headless, c.start);
        Rtc rtc(clock, blank_cmos(), {});
        for (auto [reg, value] : c.writes) rtc.write(reg, value);
        EXPECT_EQ(rtc.read(c.held_reg), c.held_value);
        EXPECT_EQ(rtc.bytes()[c.held_reg], c.held_value);  // what cmos.bin would hold
        clock.advance(c.seconds * US_PER_SECOND);
        EXPECT_EQ(clock_regs(rtc), (ClockRegs{c.sec, c.min, c.hour, c.day, c.mon, c.yr, c.cent}));
    }
}

TEST(Rtc, AHeldDateKeepsTheAlarmsAndTheUpdateFlag) {
    // Alarms stay plain bytes, and the update flag keeps its timing, while
    // the registers are held.
    Clock clock(ClockMode::Headless, at(2001, 4, 10, 10, 0, 0, 998000));
    Rtc rtc(clock, blank_cmos(), {});
    rtc.write(hw::RTC_SECONDS_ALARM, 0x30);
    rtc.write(hw::RTC_DAY_OF_MONTH, 0x31);
    rtc.write(hw::RTC_MINUTES_ALARM, 0x45);
    rtc.write(hw::RTC_HOURS_ALARM, 0x10);
    EXPECT_EQ(rtc.read(hw::RTC_SECONDS_ALARM), 0x30);
    EXPECT_EQ(rtc.read(hw::RTC_MINUTES_ALARM), 0x45);
    EXPECT_EQ(rtc.read(hw::RTC_HOURS_ALARM), 0x10);
    EXPECT_TRUE(rtc.update_in_progress());
    while (rtc.read(hw::RTC_STATUS_A) & 0x80) {
    }
    EXPECT_EQ(rtc.read(hw::RTC_SECONDS), 0x01);  // the update came
    EXPECT_EQ(rtc.read(hw::RTC_DAY_OF_MONTH), 0x31);
    EXPECT_EQ(rtc.read(hw::RTC_SECONDS_ALARM), 0x30);
}

TEST(Rtc, ChecksumOfThirtyFFBytesIs1DE2) {
    CmosBytes b{};
    for (int r = 0x10; r <= 0x2D; ++r) b[r] = 0xFF;
    b[hw::CMOS_CHECKSUM_HI] = b[hw::CMOS_CHECKSUM_LO] = 0xFF;  // outside the sum
    EXPECT_EQ(cmos_standard_sum(b), 0x1DE2);
    for (int r = 0x40; r <= 0x7D; ++r) b[r] = 0xFF;
    b[hw::CMOS_EXT_CHECKSUM_HI] = b[hw::CMOS_EXT_CHECKSUM_LO] = 0xFF;
    EXPECT_EQ(cmos_extended_sum(b), 62 * 0xFF);
}

TEST(Rtc, ABurstOfWritesIsSavedWholeByAtomicReplace) {
    harness::TempDir tmp;
    const fs::path& dir = tmp.path();
    fs::path file = dir / "cmos.bin";
    CmosBytes b = blank_cmos();
    Rtc::save_file(file, b);
    Clock clock(ClockMode::Headless, at(1988, 3, 4, 5, 6, 7));
    Rtc rtc(clock, Rtc::load_file(file), file);
    // The burst reads back at once, and reaches the file only when it ends.
    rtc.write(hw::CMOS_EQUIPMENT_INFO, 0x41);
    rtc.write(hw::CMOS_DISK_TYPES, 0xF0);
    rtc.write(hw::CMOS_DISK_1_TYPE, 0x28);
    EXPECT_EQ(rtc.read(hw::CMOS_DISK_TYPES), 0xF0);
    EXPECT_EQ(rtc.read(hw::CMOS_DISK_1_TYPE), 0x28);
    EXPECT_EQ(read_bytes(file), std::vector<uint8_t>(b.begin(), b.end()));
    EXPECT_EQ(rtc.saves(), 0u);
    rtc.flush();
    auto bytes = read_bytes(file);
    ASSERT_EQ(bytes.size(), 128u);
    EXPECT_EQ(bytes[0x14], 0x41);
    EXPECT_EQ(bytes[0x12], 0xF0);
    EXPECT_EQ(bytes[0x19], 0x28);
    // The clock registers in the file are the clock as it stands.
    EXPECT_EQ(bytes[0x04], 0x05);
    EXPECT_EQ(bytes[0x00], 0x07);
    EXPECT_EQ(bytes[0x09], 0x88);
    EXPECT_EQ(bytes[0x32], 0x19);
    const std::string tmp_name = "cmos.bin.tmp." + std::to_string(getpid());
    EXPECT_FALSE(fs::exists(dir / tmp_name));
    EXPECT_EQ(rtc.saves(), 1u);
    rtc.flush();  // nothing new: nothing written
    EXPECT_EQ(rtc.saves(), 1u);

    // A save that cannot be made keeps the old file and says so.
    fs::create_directory(dir / tmp_name);
    try {
        rtc.write(hw::CMOS_EQUIPMENT_INFO, 0x01);
        rtc.flush();
        ADD_FAILURE() << "no error";
    } catch (const MachineError& e) {
        EXPECT_NE(std::string(e.what()).find("cmos.bin"), std::string::npos);
    }
    EXPECT_EQ(read_bytes(file)[0x14], 0x41);
    fs::remove_all(dir);
}

TEST(Rtc, LoadRefusesFilesThatAreNot128Bytes) {
    harness::TempDir tmp;
    const fs::path& dir = tmp.path();
    for (size_t n : {size_t(0), size_t(64), size_t(127), size_t(129), size_t(256)}) {
        fs::path f = dir / ("cmos" + std::to_string(n) + ".bin");
        std::ofstream(f, std::ios::binary) << std::string(n, '\x11');
        try {
            Rtc::load_file(f);
            ADD_FAILURE() << n << " bytes accepted";
        } catch (const MachineError& e) {
            EXPECT_NE(std::string(e.what()).find("found " + std::to_string(n)), std::string::npos) << e.what();
        }
        EXPECT_EQ(fs::file_size(f), n);
    }
    EXPECT_THROW(Rtc::load_file(dir / "missing.bin"), MachineError);
    fs::remove_all(dir);
}

// --- Keyboard controller -----------------------------------------------------

namespace {
// The display switch read as the set-up programs do it: empty the
// controller, command 0xC0, wait for the answer.
int read_display_switch(PortBus& bus) {
    int guard = 0;
    for (;;) {
        uint8_t s = bus.in(0x64);
        if (s & 0x01) bus.in(0x60);
        if (!(s & 0x02)) break;
        if (++guard > 1000) return -1;
    }
    bus.out(0x64, 0xC0);
    for (guard = 0; bus.in(0x64) & 0x02; ++guard)
        if (guard > 1000) return -1;
    for (guard = 0; !(bus.in(0x64) & 0x01); ++guard)
        if (guard > 1000) return -1;
    return (bus.in(0x60) & 0x40) ? 1 : 0;
}
}  // namespace

TEST(Kbc, DisplaySwitchThroughTheInputPort) {
    for (bool mono : {false, true}) {
        Kbc kbc(mono);
        PortBus bus;
        bus.attach(0x60, 0x60, &kbc);
        bus.attach(0x64, 0x64, &kbc);
        bus.out(0x64, 0xAA);  // leave a stale answer to be drained
        EXPECT_EQ(read_display_switch(bus), mono ? 1 : 0);
        EXPECT_FALSE(bus.in(0x64) & 0x01);  // nothing left over
    }
}

TEST(Kbc, StatusBitsFollowTheBuffers) {
    Kbc kbc(false);
    EXPECT_EQ(kbc.status() & 0x03, 0);
    kbc.out(0x64, 0x20);
    EXPECT_EQ(kbc.in(0x64) & 0x03, 0x03);  // input just taken, answer waiting
    EXPECT_EQ(kbc.in(0x64) & 0x03, 0x01);
    EXPECT_EQ(kbc.in(0x60), kbc.command_byte());
    EXPECT_EQ(kbc.in(0x64) & 0x01, 0);
    kbc.out(0x64, 0xAA);
    EXPECT_EQ(kbc.in(0x60), 0x55);
    kbc.out(0x60, 0xED);  // for the keyboard: acknowledged
    EXPECT_EQ(kbc.in(0x60), 0xFA);
    kbc.out(0x64, 0x60);
    kbc.out(0x60, 0x65);
    EXPECT_EQ(kbc.command_byte(), 0x65);
}

TEST(Kbc, RestartSequence) {
    Kbc kbc(false);
    PortBus bus;
    bus.attach(0x60, 0x60, &kbc);
    bus.attach(0x64, 0x64, &kbc);
    auto poll = [&] {
        for (int i = 0; i < 10000; ++i)
            if (!(bus.in(0x64) & 0x02)) return i;
        return 10000;
    };
    EXPECT_LT(poll(), 10000);
    bus.out(0x64, 0xD1);
    EXPECT_LT(poll(), 10000);
    bus.out(0x60, 0xDF);
    EXPECT_LT(poll(), 10000);
    EXPECT_EQ(kbc.output_port(), 0xDF);
    EXPECT_TRUE(kbc.a20());
    EXPECT_THROW(bus.out(0x64, 0xFE), MachineReset);
}

TEST(Kbc, OutputPortWithResetLineLowRestarts) {
    Kbc kbc(false);
    kbc.out(0x64, 0xD1);
    EXPECT_THROW(kbc.out(0x60, 0xDE), MachineReset);
    Kbc other(false);
    other.out(0x64, 0xD0);
    EXPECT_EQ(other.in(0x60), 0xDF);
}

// --- Board ports -------------------------------------------------------------

TEST(BoardPorts, IdSwitchesAndSpeaker) {
    for (int id = 0; id < 8; ++id) {
        BoardPorts b(nullptr, BoardSettings{id, false, false});
        EXPECT_EQ(b.in(0x379) & 0x07, id);
    }
    struct Case {
        bool video, bios;
        uint8_t bits;
    };
    for (Case c : {Case{false, false, 0x00}, Case{true, false, 0x20}, Case{false, true, 0x80},
                   Case{true, true, 0xA0}}) {
        BoardPorts b(nullptr, BoardSettings{3, c.video, c.bios});
        EXPECT_EQ(b.in(0x37A) & 0xA0, c.bits);
        b.out(0x37A, 0xFF);  // the switches are not writable
        EXPECT_EQ(b.in(0x37A) & 0xA0, c.bits);
    }

    BoardPorts b(nullptr, BoardSettings{});
    b.out(0x61, uint8_t(b.in(0x61) | 3));
    EXPECT_TRUE(b.speaker_on());
    b.out(0x61, 0x03);  // still on: the same beep
    b.out(0x61, 0x00);
    b.out(0x61, 0x01);  // gate alone is silent
    b.out(0x61, 0x03);
    b.out(0x61, 0x00);
    EXPECT_EQ(b.beeps(), 2u);
    EXPECT_NE(b.in(0x61) & 0x10, b.in(0x61) & 0x10);  // refresh bit toggles
}

// A device knows its machine only as its host: the board sounds the
// speaker through it, once each time the speaker is switched on.
TEST(BoardPorts, SoundsTheSpeakerThroughItsHostOncePerSwitchOn) {
    struct Host : DeviceHost {
        Clock c{ClockMode::Headless, 0};
        std::vector<unsigned> beeps;
        Clock& clock() override { return c; }
        void note_activity() override {}
        void beep(unsigned ms) override { beeps.push_back(ms); }
    } host;
    BoardPorts b(&host, BoardSettings{});
    for (uint8_t v : {0x03, 0x03, 0x01, 0x00, 0x03}) b.out(0x61, v);
    EXPECT_EQ(host.beeps, (std::vector<unsigned>{100, 100}));
    EXPECT_EQ(b.beeps(), 2u);
}
