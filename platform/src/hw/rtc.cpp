#include "pc/rtc.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "pc/clock.h"
#include "pc/events.h"
#include "pc/host_files.h"
#include "pc/hw/cmos.h"

namespace pc {

using namespace hw;

namespace {
constexpr uint8_t REG_A = RTC_STATUS_A, REG_B = RTC_STATUS_B, CENTURY = RTC_CENTURY;
constexpr uint8_t B_SET = RTC_B_SET, B_BINARY = RTC_B_BIN, B_24H = RTC_B_24H;

// The registers that show the clock.
constexpr uint8_t CLOCK_REGS[] = {RTC_SECONDS, RTC_MINUTES, RTC_HOURS, RTC_DAY_OF_MONTH,
                                  RTC_MONTH,   RTC_YEAR,    RTC_CENTURY};

bool is_clock_reg(uint8_t reg) {
    for (uint8_t r : CLOCK_REGS)
        if (reg == r) return true;
    return false;
}

uint8_t encode(int v, bool binary) { return binary ? uint8_t(v) : uint8_t(((v / 10) % 10) << 4 | (v % 10)); }
int decode(uint8_t b, bool binary) { return binary ? b : (b >> 4) * 10 + (b & 0x0F); }

uint8_t encode_hour(int h, uint8_t reg_b) {
    bool binary = reg_b & B_BINARY;
    if (reg_b & B_24H) return encode(h, binary);
    int h12 = h % 12 == 0 ? 12 : h % 12;
    return uint8_t(encode(h12, binary) | (h >= 12 ? RTC_HOUR_PM : 0));
}

int decode_hour(uint8_t b, uint8_t reg_b) {
    bool binary = reg_b & B_BINARY;
    if (reg_b & B_24H) return decode(b, binary);
    int h = decode(uint8_t(b & ~RTC_HOUR_PM), binary) % 12;
    return (b & RTC_HOUR_PM) ? h + 12 : h;
}

using Fields = Rtc::ClockFields;

// The clock registers of `b`, decoded as register B says.
Fields fields_of(const CmosBytes& b) {
    uint8_t rb = b[REG_B];
    bool bin = rb & B_BINARY;
    Fields f;
    f.second = decode(b[RTC_SECONDS], bin);
    f.minute = decode(b[RTC_MINUTES], bin);
    f.hour = decode_hour(b[RTC_HOURS], rb);
    f.day = decode(b[RTC_DAY_OF_MONTH], bin);
    f.month = decode(b[RTC_MONTH], bin);
    f.year = decode(b[RTC_YEAR], bin);
    f.century = decode(b[CENTURY], bin);
    return f;
}

Fields fields_of(const CivilTime& t) {
    Fields f;
    f.second = t.second;
    f.minute = t.minute;
    f.hour = t.hour;
    f.day = t.day;
    f.month = t.month;
    f.year = t.year % 100;
    f.century = t.year / 100;
    return f;
}

bool gregorian_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int month_days(int month, bool leap) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 31;
    return month == 2 && leap ? 29 : days[month - 1];
}

// The chip's own calendar: a leap year is a year register divisible by 4.
int chip_month_days(const Fields& f) { return month_days(f.month, f.year % 4 == 0); }

// The registers name a moment that exists, for the chip and the calendar.
bool names_a_moment(const Fields& f) {
    return f.second <= 59 && f.minute <= 59 && f.hour <= 23 && f.month >= 1 && f.month <= 12 && f.year <= 99 &&
           f.day >= 1 && f.day <= chip_month_days(f) &&
           f.day <= month_days(f.month, gregorian_leap(f.century * 100 + f.year));
}

// The moment nearest to the registers: each field limited to its range.
CivilTime limited(const Fields& f) {
    CivilTime t;
    t.second = std::min(f.second, 59);
    t.minute = std::min(f.minute, 59);
    t.hour = std::min(f.hour, 23);
    t.month = std::clamp(f.month, 1, 12);
    t.year = f.century * 100 + std::min(f.year, 99);
    t.day = std::clamp(f.day, 1, month_days(t.month, gregorian_leap(t.year)));
    return t;
}

// One field counted on `n` times by the update: past `hi` (or from a value
// already beyond it) it goes to `lo` and carries.  Returns the carries.
int64_t count_on(int& v, int64_t n, int lo, int hi) {
    if (n <= 0) return 0;
    int64_t carries = 0;
    if (v > hi || v < lo) {
        carries = v > hi ? 1 : 0;
        v = lo;
        --n;
    }
    int64_t span = hi - lo + 1;
    int64_t off = int64_t(v - lo) + n;
    carries += off / span;
    v = int(lo + off % span);
    return carries;
}

void next_month(Fields& f, int64_t months) {
    int64_t years = count_on(f.month, months, 1, 12);
    int64_t centuries = count_on(f.year, years, 0, 99);
    f.century = int((f.century + centuries) % 100);
}

// `seconds` updates of the chip: each adds a second and carries as the
// chip does, by its own month lengths.
Fields after_updates(Fields f, int64_t seconds) {
    int64_t days = count_on(f.hour, count_on(f.minute, count_on(f.second, seconds, 0, 59), 0, 59), 0, 23);
    while (days > 0) {
        int len = chip_month_days(f);
        if (f.day > len) {  // a day the month does not have: the next is the 1st
            f.day = 1;
            --days;
            next_month(f, 1);
            continue;
        }
        int room = len - f.day;
        if (days <= room) {
            f.day += int(days);
            break;
        }
        days -= room + 1;
        f.day = 1;
        next_month(f, 1);
    }
    return f;
}

int64_t floor_seconds(int64_t us) { return us / US_PER_SECOND - (us % US_PER_SECOND < 0 ? 1 : 0); }

std::string errno_text() { return std::strerror(errno); }
}  // namespace

CmosBytes Rtc::load_file(const std::filesystem::path& file) {
    uint64_t size = 0;
    const std::string got = read_machine_file(file, 128, &size);
    if (got.size() != 128 || size != 128)
        throw MachineError(file.string() + ": expected 128 bytes of CMOS RAM, found " +
                           std::to_string(std::max<uint64_t>(size, got.size())));
    CmosBytes b{};
    std::memcpy(b.data(), got.data(), b.size());
    return b;
}

int64_t Rtc::stored_time_us(const CmosBytes& bytes) { return civil_to_us(limited(fields_of(bytes))); }

void Rtc::save_file(const std::filesystem::path& file, const CmosBytes& bytes) {
    // A name of this process's own, so two programs saving at once never
    // write into the same temporary file.
    std::filesystem::path tmp = file;
    tmp += ".tmp." + std::to_string(::getpid());
    // A file of that name left behind (or planted: a symbolic link) is
    // replaced, never written through.
    ::unlink(tmp.c_str());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) throw MachineError(file.string() + ": cannot save CMOS RAM (" + errno_text() + ")");
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::string why = n < 0 ? errno_text() : "short write";
            const int err = n < 0 ? errno : 0;
            ::close(fd);
            ::unlink(tmp.c_str());
            if (host_full_errno(err)) throw HostDiskFull(file.string() + "; the old contents are kept");
            throw MachineError(file.string() + ": cannot save CMOS RAM (" + why + "); the old contents are kept");
        }
        done += size_t(n);
    }
    if (::close(fd) != 0 || ::rename(tmp.c_str(), file.c_str()) != 0) {
        std::string why = errno_text();
        ::unlink(tmp.c_str());
        throw MachineError(file.string() + ": cannot save CMOS RAM (" + why + "); the old contents are kept");
    }
}

Rtc::Rtc(Clock& clock, const CmosBytes& bytes, std::filesystem::path file)
    : clock_(clock), bytes_(bytes), file_(std::move(file)) {}

bool Rtc::update_in_progress() const {
    if (bytes_[REG_B] & B_SET) return false;
    int64_t us = clock_.now_us();
    int64_t in_second = ((us % US_PER_SECOND) + US_PER_SECOND) % US_PER_SECOND;
    return in_second >= US_PER_SECOND - UIP_WINDOW_US;
}

void Rtc::hold_stored(const CmosBytes& bytes) {
    Fields f = fields_of(bytes);
    holding_ = !names_a_moment(f);
    held_ = f;
    held_at_us_ = stored_time_us(bytes);
}

Rtc::ClockFields Rtc::fields_now() const {
    if (!holding_) return fields_of(clock_.now());
    return after_updates(held_, floor_seconds(clock_.now_us()) - floor_seconds(held_at_us_));
}

uint8_t Rtc::clock_reg(uint8_t reg) const {
    Fields f = fields_now();
    uint8_t rb = bytes_[REG_B];
    bool bin = rb & B_BINARY;
    switch (reg) {
        case RTC_SECONDS: return encode(f.second, bin);
        case RTC_MINUTES: return encode(f.minute, bin);
        case RTC_HOURS: return encode_hour(f.hour, rb);
        case RTC_DAY_OF_MONTH: return encode(f.day, bin);
        case RTC_MONTH: return encode(f.month, bin);
        case RTC_YEAR: return encode(f.year, bin);
        case CENTURY: return encode(f.century, bin);
    }
    return bytes_[reg];
}

void Rtc::set_clock_reg(uint8_t reg, uint8_t value) {
    uint8_t rb = bytes_[REG_B];
    bool bin = rb & B_BINARY;
    Fields f = fields_now();
    int64_t micro = clock_.now().micro;
    switch (reg) {
        case RTC_SECONDS: f.second = decode(value, bin); break;
        case RTC_MINUTES: f.minute = decode(value, bin); break;
        case RTC_HOURS: f.hour = decode_hour(value, rb); break;
        case RTC_DAY_OF_MONTH: f.day = decode(value, bin); break;
        case RTC_MONTH: f.month = decode(value, bin); break;
        case RTC_YEAR: f.year = decode(value, bin); break;
        case CENTURY: f.century = decode(value, bin); break;
    }
    // Writing a time register restarts the divider chain at the start of
    // that second.
    if (reg == RTC_SECONDS) micro = 0;
    CivilTime t = limited(f);
    t.micro = micro;
    clock_.set(civil_to_us(t));
    // Registers that name no existing moment stay as written until the
    // chip's update moves them on (or a later write completes them).
    holding_ = !names_a_moment(f);
    held_ = f;
    held_at_us_ = clock_.now_us();
}

uint8_t Rtc::read(uint8_t reg) {
    reg &= CMOS_REG_MASK;
    if (reg == REG_A) {
        if (update_in_progress()) {
            clock_.advance(READ_COST_US);
            return uint8_t(bytes_[REG_A] | RTC_A_UIP);
        }
        return uint8_t(bytes_[REG_A] & ~RTC_A_UIP);
    }
    if (is_clock_reg(reg)) return clock_reg(reg);
    return bytes_[reg];
}

void Rtc::write(uint8_t reg, uint8_t value) {
    reg &= CMOS_REG_MASK;
    if (is_clock_reg(reg))
        set_clock_reg(reg, value);
    else if (reg == REG_A)
        bytes_[REG_A] = uint8_t(value & ~RTC_A_UIP);
    else
        bytes_[reg] = value;
    unsaved_ = !file_.empty();
}

CmosBytes Rtc::bytes() const {
    CmosBytes b = bytes_;
    for (uint8_t r : CLOCK_REGS) b[r] = clock_reg(r);
    b[REG_A] = uint8_t(bytes_[REG_A] & ~RTC_A_UIP);
    return b;
}

void Rtc::save() {
    if (file_.empty()) return;
    save_file(file_, bytes());
    unsaved_ = false;
    ++saves_;
}

void Rtc::flush() {
    if (unsaved_) save();
}

uint8_t Rtc::in(uint16_t port) {
    if (port == CMOS_INDEX_PORT) return index_;
    return read(uint8_t(index_ & CMOS_REG_MASK));
}

void Rtc::out(uint16_t port, uint8_t value) {
    if (port == CMOS_INDEX_PORT)
        index_ = value;
    else
        write(uint8_t(index_ & CMOS_REG_MASK), value);
}

uint16_t cmos_standard_sum(const CmosBytes& b) {
    uint16_t s = 0;
    for (int r = CMOS_SUM_FIRST; r <= CMOS_SUM_LAST; ++r) s = uint16_t(s + b[r]);
    return s;
}

uint16_t cmos_extended_sum(const CmosBytes& b) {
    uint16_t s = 0;
    for (int r = CMOS_EXT_SUM_FIRST; r <= CMOS_EXT_SUM_LAST; ++r) s = uint16_t(s + b[r]);
    return s;
}

}  // namespace pc
