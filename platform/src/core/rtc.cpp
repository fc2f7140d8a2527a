/*
 * Emulates a PC's real-time clock and its 128 bytes of CMOS RAM, reached through an index port and
 * a data port. The time registers are not kept up to date in the byte array: reads compute them
 * from the shared Clock, and writes set that Clock. Status register B selects BCD or binary and
 * 12- or 24-hour form in both directions. A register write also saves a full snapshot when a file
 * is set, through a temporary file and a rename. The two checksum functions work on such a
 * snapshot alone.
 */
#include "pc/rtc.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "pc/clock.h"
#include "pc/events.h"

namespace pc {

namespace {
constexpr uint8_t REG_A = 0x0A, REG_B = 0x0B, CENTURY = 0x32;
constexpr uint8_t B_SET = 0x80, B_BINARY = 0x04, B_24H = 0x02;

// The registers that come from the Clock. The alarm registers between them are left out and behave
// as plain stored bytes.
bool is_clock_reg(uint8_t reg) {
    return reg == 0x00 || reg == 0x02 || reg == 0x04 || reg == 0x07 || reg == 0x08 || reg == 0x09 ||
           reg == CENTURY;
}

// 59 becomes 0x59 in BCD and 0x3B in binary.
uint8_t encode(int v, bool binary) { return binary ? uint8_t(v) : uint8_t(((v / 10) % 10) << 4 | (v % 10)); }
int decode(uint8_t b, bool binary) { return binary ? b : (b >> 4) * 10 + (b & 0x0F); }

// In 12-hour form bit 7 marks the afternoon and hour 0 is written as 12. In BCD, hour 13 gives
// 0x81 and midnight gives 0x12.
uint8_t encode_hour(int h, uint8_t reg_b) {
    bool binary = reg_b & B_BINARY;
    if (reg_b & B_24H) return encode(h, binary);
    int h12 = h % 12 == 0 ? 12 : h % 12;
    return uint8_t(encode(h12, binary) | (h >= 12 ? 0x80 : 0));
}

// The remainder turns 12 into 0 before the afternoon is added: 0x12 gives 0 and 0x92 gives 12.
int decode_hour(uint8_t b, uint8_t reg_b) {
    bool binary = reg_b & B_BINARY;
    if (reg_b & B_24H) return decode(b, binary);
    int h = decode(uint8_t(b & 0x7F), binary) % 12;
    return (b & 0x80) ? h + 12 : h;
}

// The clock registers of `b` as a civil time (fields outside their range
// carry over).
CivilTime fields_of(const CmosBytes& b) {
    uint8_t rb = b[REG_B];
    bool bin = rb & B_BINARY;
    CivilTime t;
    t.second = decode(b[0x00], bin);
    t.minute = decode(b[0x02], bin);
    t.hour = decode_hour(b[0x04], rb);
    t.day = decode(b[0x07], bin);
    t.month = decode(b[0x08], bin);
    t.year = decode(b[CENTURY], bin) * 100 + decode(b[0x09], bin);
    return t;
}

std::string errno_text() { return std::strerror(errno); }
}  // namespace

CmosBytes Rtc::load_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw MachineError(file.string() + ": cannot open (" + errno_text() + ")");
    CmosBytes b{};
    in.read(reinterpret_cast<char*>(b.data()), b.size());
    std::streamsize got = in.gcount();
    char extra;
    // One byte more is asked for to catch a file that is too long. After a short first read the
    // stream has already failed, so this read fails too.
    bool more = bool(in.read(&extra, 1));
    if (got != 128 || more) {
        std::error_code ec;
        auto size = std::filesystem::file_size(file, ec);
        throw MachineError(file.string() + ": expected 128 bytes of CMOS RAM, found " +
                           (ec ? std::to_string(got) : std::to_string(size)));
    }
    return b;
}

int64_t Rtc::stored_time_us(const CmosBytes& bytes) { return civil_to_us(fields_of(bytes)); }

void Rtc::save_file(const std::filesystem::path& file, const CmosBytes& bytes) {
    // A name of this process's own, so two programs saving at once never
    // write into the same temporary file.
    std::filesystem::path tmp = file;
    tmp += ".tmp." + std::to_string(::getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw MachineError(file.string() + ": cannot save CMOS RAM (" + errno_text() + ")");
    size_t done = 0;
    // write may take only part of the data, so the loop goes on from what was accepted; an
    // interrupted call is repeated.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::string why = n < 0 ? errno_text() : "short write";
            // Kept before close and unlink can change errno. A write of zero bytes sets no error,
            // hence 0.
            const int err = n < 0 ? errno : 0;
            ::close(fd);
            ::unlink(tmp.c_str());
            if (host_full_errno(err)) throw HostDiskFull(file.string() + "; the old contents are kept");
            throw MachineError(file.string() + ": cannot save CMOS RAM (" + why + "); the old contents are kept");
        }
        done += size_t(n);
    }
    // close can still report a write error, so it is checked before the rename. If it fails, the
    // old file is not replaced.
    if (::close(fd) != 0 || ::rename(tmp.c_str(), file.c_str()) != 0) {
        std::string why = errno_text();
        ::unlink(tmp.c_str());
        throw MachineError(file.string() + ": cannot save CMOS RAM (" + why + "); the old contents are kept");
    }
}

Rtc::Rtc(Clock& clock, const CmosBytes& bytes, std::filesystem::path file)
    : clock_(clock), bytes_(bytes), file_(std::move(file)) {}

// While the SET bit of register B is on, no update is reported. Otherwise the flag covers the last
// UIP_WINDOW_US of each second.
bool Rtc::update_in_progress() const {
    if (bytes_[REG_B] & B_SET) return false;
    int64_t us = clock_.now_us();
    // The second remainder keeps the result positive for times before the epoch: -1 gives the last
    // microsecond of a second, not -1.
    int64_t in_second = ((us % US_PER_SECOND) + US_PER_SECOND) % US_PER_SECOND;
    return in_second >= US_PER_SECOND - UIP_WINDOW_US;
}

uint8_t Rtc::clock_reg(uint8_t reg) const {
    CivilTime t = clock_.now();
    uint8_t rb = bytes_[REG_B];
    bool bin = rb & B_BINARY;
    switch (reg) {
        case 0x00: return encode(t.second, bin);
        case 0x02: return encode(t.minute, bin);
        case 0x04: return encode_hour(t.hour, rb);
        case 0x07: return encode(t.day, bin);
        case 0x08: return encode(t.month, bin);
        case 0x09: return encode(t.year % 100, bin);
        case CENTURY: return encode(t.year / 100, bin);
    }
    return bytes_[reg];
}

// Takes the present time, replaces one field and sets the Clock to the result, so the other fields
// keep running values. The value is read in the form register B selects at this moment.
void Rtc::set_clock_reg(uint8_t reg, uint8_t value) {
    uint8_t rb = bytes_[REG_B];
    bool bin = rb & B_BINARY;
    CivilTime t = clock_.now();
    switch (reg) {
        case 0x00: t.second = decode(value, bin); break;
        case 0x02: t.minute = decode(value, bin); break;
        case 0x04: t.hour = decode_hour(value, rb); break;
        case 0x07: t.day = decode(value, bin); break;
        case 0x08: t.month = decode(value, bin); break;
        // Keeps the century: in 1999, writing 0x05 gives 1905 until the century register is
        // written as well.
        case 0x09: t.year = t.year / 100 * 100 + decode(value, bin); break;
        case CENTURY: t.year = decode(value, bin) * 100 + t.year % 100; break;
    }
    // Writing a time register restarts the divider chain at the start of
    // that second.
    if (reg == 0x00) t.micro = 0;
    clock_.set(civil_to_us(t));
}

uint8_t Rtc::read(uint8_t reg) {
    reg &= 0x7F;
    if (reg == REG_A) {
        if (update_in_progress()) {
            // Each read that finds the flag set moves the clock on, so a program polling for the
            // end of the update gets there by its own reads.
            clock_.advance(READ_COST_US);
            return uint8_t(bytes_[REG_A] | 0x80);
        }
        return uint8_t(bytes_[REG_A] & 0x7F);
    }
    if (is_clock_reg(reg)) return clock_reg(reg);
    return bytes_[reg];
}

// The update flag in register A is computed on reading, so a written bit 7 is dropped.
void Rtc::write(uint8_t reg, uint8_t value) {
    reg &= 0x7F;
    if (is_clock_reg(reg))
        set_clock_reg(reg, value);
    else if (reg == REG_A)
        bytes_[REG_A] = uint8_t(value & 0x7F);
    else
        bytes_[reg] = value;
    save();
}

// The array's own time bytes can be stale, so they are replaced from the Clock, in the form
// register B selects. The update flag is cleared, as it describes only a moment.
CmosBytes Rtc::bytes() const {
    CmosBytes b = bytes_;
    for (uint8_t r : {0x00, 0x02, 0x04, 0x07, 0x08, 0x09, 0x32}) b[r] = clock_reg(r);
    b[REG_A] = uint8_t(bytes_[REG_A] & 0x7F);
    return b;
}

// An empty path keeps the CMOS in memory only. save_file throws on failure, so the counter counts
// completed saves.
void Rtc::save() {
    if (file_.empty()) return;
    save_file(file_, bytes());
    ++saves_;
}

// The index reads back whole, with bit 7, though only its low seven bits choose a register. Any
// port other than 0x70 is taken as the data port.
uint8_t Rtc::in(uint16_t port) {
    if (port == 0x70) return index_;
    return read(uint8_t(index_ & 0x7F));
}

void Rtc::out(uint16_t port, uint8_t value) {
    if (port == 0x70)
        index_ = value;
    else
        write(uint8_t(index_ & 0x7F), value);
}

// Both ends are included. Thirty bytes add up to at most 7650, so the sum cannot wrap.
uint16_t cmos_standard_sum(const CmosBytes& b) {
    uint16_t s = 0;
    for (int r = 0x10; r <= 0x2D; ++r) s = uint16_t(s + b[r]);
    return s;
}

// Covers 62 bytes, at most 15810.
uint16_t cmos_extended_sum(const CmosBytes& b) {
    uint16_t s = 0;
    for (int r = 0x40; r <= 0x7D; ++r) s = uint16_t(s + b[r]);
    return s;
}

}  // namespace pc
