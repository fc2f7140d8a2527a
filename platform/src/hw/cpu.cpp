#include "pc/cpu.h"
#include "pc/ascii.h"

#include <cctype>
#include <string>

namespace pc {

std::optional<CpuModel> parse_cpu_model(std::string_view name) {
    const std::string n = lower(name);
    if (n == "8088" || n == "8086") return CpuModel::I8088;
    if (n == "80186" || n == "80188" || n == "186" || n == "188") return CpuModel::I80186;
    if (n == "80286" || n == "286") return CpuModel::I80286;
    if (n == "80386" || n == "386" || n == "80386sx" || n == "386sx") return CpuModel::I80386;
    return std::nullopt;
}

const char* cpu_model_name(CpuModel model) {
    switch (model) {
        case CpuModel::I8088: return "8088";
        case CpuModel::I80186: return "80186";
        case CpuModel::I80286: return "80286";
        case CpuModel::I80386: return "80386";
    }
    return "?";
}

Cpu::Cpu(CpuModel model) : model_(model), flags_(0) { write_flags(0x0202); }

void Cpu::write_flags(uint16_t value) {
    constexpr uint16_t ARITH_AND_CONTROL = 0x0FD5;  // CF PF AF ZF SF TF IF DF OF
    uint16_t f = uint16_t((value & ARITH_AND_CONTROL) | 0x0002);
    switch (model_) {
        case CpuModel::I8088:
        case CpuModel::I80186: f |= 0xF000; break;
        case CpuModel::I80286: break;
        case CpuModel::I80386: f |= uint16_t(value & 0x7000); break;
    }
    flags_ = f;
}

uint16_t Cpu::shr(uint16_t value, uint8_t count) const {
    unsigned n = count;
    if (model_ != CpuModel::I8088) n &= 31;
    return n >= 16 ? 0 : uint16_t(value >> n);
}

}  // namespace pc
