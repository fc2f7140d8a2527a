// The processor model: only what real-mode programs can observe without
// executing instructions here -- how the FLAGS register reads back after
// POPF, the interrupt flag, and how SHR treats its count.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace pc {

enum class CpuModel { I8088, I80186, I80286, I80386 };

// "8088", "80186", "80286", "80386" (also "8086", "80188", "386", ...).
std::optional<CpuModel> parse_cpu_model(std::string_view name);
const char* cpu_model_name(CpuModel model);

class Cpu {
public:
    explicit Cpu(CpuModel model);
    CpuModel model() const { return model_; }

    // PUSHF: the flags as the model presents them.
    uint16_t flags() const { return flags_; }
    // POPF: keeps the bits the model lets a real-mode program change.
    //   8088/80186: bits 15-12 always read 1.
    //   80286 (real mode): bits 15-12 always read 0.
    //   80386 (real mode): bits 14-12 (NT, IOPL) follow the write, bit 15 reads 0.
    // Bit 1 always reads 1, bits 3 and 5 read 0.
    void write_flags(uint16_t value);

    void cli() { flags_ = uint16_t(flags_ & ~0x0200); }
    void sti() { flags_ = uint16_t(flags_ | 0x0200); }
    bool interrupts_enabled() const { return flags_ & 0x0200; }

    // SHR r16, CL: the 8086/8088 shifts by the whole count, later models by
    // the count modulo 32.
    uint16_t shr(uint16_t value, uint8_t count) const;

private:
    CpuModel model_;
    uint16_t flags_;
};

}  // namespace pc
