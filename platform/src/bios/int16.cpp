// int 16h, the keyboard BIOS, over its key buffer in the BIOS data area
// (see pc/keyboard.h).
#include "pc/keyboard.h"

#include "pc/console.h"
#include "pc/events.h"
#include "pc/hw/bda.h"
#include "pc/machine.h"
#include "pc/memory.h"

namespace pc {

using namespace hw;

namespace {
// The slot after `p`, round the buffer.
uint16_t next_slot(uint16_t p) { return p + 2 >= BDA_KBD_BUFFER_END ? BDA_KBD_BUFFER : uint16_t(p + 2); }
}  // namespace

Keyboard::Keyboard(Machine& m) : m_(m) {
    Memory& mem = m_.mem();
    mem.ww(BDA_SEG, BDA_KBD_HEAD, BDA_KBD_BUFFER);
    mem.ww(BDA_SEG, BDA_KBD_TAIL, BDA_KBD_BUFFER);
    mem.ww(BDA_SEG, BDA_KBD_BUF_START, BDA_KBD_BUFFER);
    mem.ww(BDA_SEG, BDA_KBD_BUF_END, BDA_KBD_BUFFER_END);
    mem.wb(BDA_SEG, BDA_KBD_FLAGS, 0);
    m_.install_service(0x16, [this](Regs& r) { service(r); });
}

bool Keyboard::empty() const { return m_.mem().rw(BDA_SEG, BDA_KBD_HEAD) == m_.mem().rw(BDA_SEG, BDA_KBD_TAIL); }

bool Keyboard::full() const {
    return next_slot(m_.mem().rw(BDA_SEG, BDA_KBD_TAIL)) == m_.mem().rw(BDA_SEG, BDA_KBD_HEAD);
}

size_t Keyboard::size() const {
    uint16_t h = m_.mem().rw(BDA_SEG, BDA_KBD_HEAD), t = m_.mem().rw(BDA_SEG, BDA_KBD_TAIL);
    return size_t(((t - h) / 2 + 16) % 16);
}

bool Keyboard::push(uint16_t key) {
    if (full()) return false;
    uint16_t t = m_.mem().rw(BDA_SEG, BDA_KBD_TAIL);
    m_.mem().ww(BDA_SEG, t, key);
    m_.mem().ww(BDA_SEG, BDA_KBD_TAIL, next_slot(t));
    return true;
}

uint16_t Keyboard::peek() const {
    if (empty()) return 0;
    return m_.mem().rw(BDA_SEG, m_.mem().rw(BDA_SEG, BDA_KBD_HEAD));
}

uint16_t Keyboard::pop() {
    if (empty()) return 0;
    uint16_t h = m_.mem().rw(BDA_SEG, BDA_KBD_HEAD);
    uint16_t key = m_.mem().rw(BDA_SEG, h);
    m_.mem().ww(BDA_SEG, BDA_KBD_HEAD, next_slot(h));
    return key;
}

void Keyboard::clear() { m_.mem().ww(BDA_SEG, BDA_KBD_HEAD, m_.mem().rw(BDA_SEG, BDA_KBD_TAIL)); }

void Keyboard::service(Regs& r) {
    switch (r.ah()) {
        case 0x00: case 0x10: return keyboard_1600_read(r);
        case 0x01: case 0x11: return keyboard_1601_status(r);
        case 0x02: case 0x12: return keyboard_1602_shift_flags(r);
        case 0x05: return keyboard_1605_store(r);
        default: return;
    }
}

// 00h/10h: waits for a key and takes it.  Nobody to type: the run ends
// where the program waits.
void Keyboard::keyboard_1600_read(Regs& r) {
    empty_polls_ = 0;
    // The program waits for the operator: what it wrote goes to the files.
    m_.flush();
    while (empty()) {
        if (!m_.has_console()) throw ScriptEnd();
        m_.console().wait_key(m_);
    }
    r.ax = pop();
    ++taken_;
}

// 01h/11h: is a key waiting?  An empty buffer lets the front end look for
// keys, idle when nothing but the clock happened since the last poll.
void Keyboard::keyboard_1601_status(Regs& r) {
    m_.flush_cmos();  // a program looking for a key has ended its burst of CMOS writes
    if (empty()) {
        bool quiet = m_.activity() == last_activity_;
        empty_polls_ = quiet ? empty_polls_ + 1 : 1;
        last_activity_ = m_.activity();
        bool idle = quiet && empty_polls_ >= 2;
        if (m_.has_console())
            m_.console().poll_key(m_, idle);
        else if (idle)
            throw ScriptEnd();
    } else {
        empty_polls_ = 0;
    }
    if (empty()) {
        r.flags |= FLAG_ZF;
    } else {
        empty_polls_ = 0;
        r.flags = uint16_t(r.flags & ~FLAG_ZF);
        r.ax = peek();
    }
}

// 02h/12h: the shift flags in AL (12h: AH = 0).
void Keyboard::keyboard_1602_shift_flags(Regs& r) {
    r.set_al(m_.mem().rb(BDA_SEG, BDA_KBD_FLAGS));
    if (r.ah() == 0x12) r.set_ah(0);
}

// 05h: puts CX into the buffer; AL = 0, or 1 when it is full.
void Keyboard::keyboard_1605_store(Regs& r) { r.set_al(push(r.cx) ? 0 : 1); }

}  // namespace pc
