// The processor: every instruction, official and not, cycle by cycle as the bus sees it.
// Each bus access is one cycle, and each cycle advances the picture unit three dots and the
// sound unit one cycle, so timing follows from the accesses (dummy reads included).
#include "nes/core/internal.h"

namespace koru::nes {

namespace {

// Status register bits as kept in `c.p`. B and U have a real meaning only in copies pushed to the
// stack: PHP and BRK set B in the pushed byte, and PLP and RTI clear B and set U in the register.
enum : uint8_t { FLAG_C = 0x01, FLAG_Z = 0x02, FLAG_I = 0x04, FLAG_D = 0x08, FLAG_B = 0x10, FLAG_U = 0x20,
                 FLAG_V = 0x40, FLAG_N = 0x80 };

// One processor cycle. The cycle count goes up first, then the picture and sound units advance, so
// a register access that follows sees both units already at the cycle of that access. Every `rd`
// and `wr` calls this before touching the bus.
void tick(Machine& m) {
    ++m.cpu.cycles;
    ppuTick(m);
    apuTick(m);
}

// While the strobe is high, each read returns the live A bit and nothing shifts. Otherwise the low
// bit of the shift copy is returned and a 1 is shifted in at the top, so after eight reads every
// further read gives 1. For example, a pad of 0x09 (A and START) reads 1,0,0,1,0,0,0,0 and then
// 1s.
uint8_t readPad(Machine& m, int port) {
    if (m.padStrobe) return (m.pad[port] & 1) | 0x40;
    const uint8_t bit = m.padShift[port] & 1;
    m.padShift[port] = static_cast<uint8_t>((m.padShift[port] >> 1) | 0x80);
    return bit | 0x40;
}

// Decodes the processor address map in the order of the tests. Each later test relies on the
// ranges taken before it: $8000 and up is tested before the register ranges, and $4015 and the
// pads before $6000. Every result except the $4015 status becomes the new open-bus value, which
// unmapped reads then return.
uint8_t busRead(Machine& m, uint16_t address) {
    uint8_t value;
    if (address < 0x2000) {
        // 2 KB of RAM mirrored across $0000-$1FFF: $0801 and $1801 both land on $0001.
        value = m.ram[address & 0x7FF];
    } else if (address >= 0x8000) {
        // Bits 12-14 pick one of eight 4 KB windows and the low 12 bits give the offset inside it.
        // For example, $C123 uses window 4 at offset 0x123.
        value = m.prg[m.board.prgWindow[(address >> 12) & 7] + (address & 0xFFF)];
    } else if (address < 0x4000) {
        // Here the address is in $2000-$3FFF; the picture unit gets the full address and decodes
        // the register itself.
        value = ppuReadRegister(m, address);
    } else if (address == 0x4015) {
        // Only bit 5 comes from the open bus; the other bits come from the sound unit's status.
        value = static_cast<uint8_t>(apuReadStatus(m) | (m.openBus & 0x20));
        return value;   // the status read does not drive the data bus
    } else if (address == 0x4016 || address == 0x4017) {
        // The low address bit picks the port: $4016 is port 0 and $4017 is port 1. The top three
        // bits come from the open bus.
        value = static_cast<uint8_t>(readPad(m, address & 1) | (m.openBus & 0xE0));
    } else if (address >= 0x6000) {
        // Work RAM at $6000-$7FFF, 8 KB indexed by the low 13 bits. When the board disables it,
        // the read returns the open bus instead.
        value = m.board.prgRamEnabled ? m.prgRam[address & 0x1FFF] : m.openBus;
    } else {
        // Anything left in $4000-$5FFF returns the last value seen on the bus.
        value = m.openBus;
    }
    m.openBus = value;
    return value;
}

// Declared ahead because `busWrite` starts the sprite copy on a $4014 write, and the copy itself
// uses `rd`, which is defined below.
void oamDma(Machine& m, uint8_t page);

// Every write drives the open bus, even to an address nothing decodes. $4014 and $4016 are tested
// before the general range below $4018 so that they do not reach the sound unit. $4018-$401F match
// no branch and are dropped.
void busWrite(Machine& m, uint16_t address, uint8_t value) {
    m.openBus = value;
    if (address < 0x2000) {
        m.ram[address & 0x7FF] = value;
    } else if (address < 0x4000) {
        ppuWriteRegister(m, address, value);
    } else if (address == 0x4014) {
        oamDma(m, value);
    } else if (address == 0x4016) {
        const bool strobe = value & 1;
        // The shift copies are reloaded while the strobe is high and again on the write that
        // lowers it. A 1-then-0 write pair therefore latches the pads as they were at the falling
        // write.
        if (m.padStrobe || strobe) {
            m.padShift[0] = m.pad[0];
            m.padShift[1] = m.pad[1];
        }
        m.padStrobe = strobe;
    } else if (address < 0x4018) {
        // The rest of $4000-$4017, including $4017, goes to the sound unit.
        apuWrite(m, address, value);
    } else if (address >= 0x4020) {
        // Work RAM takes the byte only when the board has it both enabled and writable.
        // Independently, the board sees every write from $4020 up, including those to work RAM and
        // to the ROM range.
        if (address >= 0x6000 && address < 0x8000 && m.board.prgRamEnabled && m.board.prgRamWritable)
            m.prgRam[address & 0x1FFF] = value;
        boardWrite(m, address, value);
    }
}

// Only reads pay the cycles stolen by the sample channel. `wr` never checks `dmcStall`, so a stall
// raised during a run of writes waits for the next read. The counter is cleared before the extra
// ticks are run, so a stall raised by `apuTick` during them is kept for a later read rather than
// erased.
uint8_t rd(Machine& m, uint16_t address) {
    // The sample channel takes the bus for its fetches; the processor waits.
    if (m.apu.dmcStall) {
        const int stall = m.apu.dmcStall;
        m.apu.dmcStall = 0;
        for (int i = 0; i < stall; ++i) tick(m);
    }
    tick(m);
    return busRead(m, address);
}

// Ticks first, then writes, so the picture and sound units receive the write at the cycle it
// happens.
void wr(Machine& m, uint16_t address, uint8_t value) {
    tick(m);
    busWrite(m, address, value);
}

// Copies $XX00-$XXFF, with XX being `page`, to $2004 in order. It takes 513 cycles, or 514 when
// the count after the first idle tick is odd. The reads go through `rd`, so sample-channel stalls
// are paid inside the copy.
void oamDma(Machine& m, uint8_t page) {
    // One idle cycle, one more on an odd cycle, then 256 read/write pairs.
    tick(m);
    if (m.cpu.cycles & 1) tick(m);
    for (int i = 0; i < 256; ++i) {
        const uint8_t value = rd(m, static_cast<uint16_t>(page << 8 | i));
        tick(m);
        ppuWriteRegister(m, 0x2004, value);
    }
}

// ---- Registers and flags ----

struct Core {
    // The machine whose bus every access goes through.
    Machine& m;
    // Always `m.cpu`: `step` builds the core from both.
    Cpu& c;

    // Reads at the program counter and moves it on by one; the counter wraps at 16 bits.
    uint8_t fetch() { return rd(m, c.pc++); }
    // Little-endian: the low byte comes first. It is fetched into a named variable because the
    // order in which the operands of a single expression are evaluated is not fixed. The same
    // pattern keeps pointer and vector reads in order below.
    uint16_t fetch16() {
        const uint8_t lo = fetch();
        return static_cast<uint16_t>(lo | fetch() << 8);
    }
    // Z is set when v is 0, and N is copied from bit 7. For example, 0x80 sets N and clears Z, and
    // 0x00 sets Z and clears N.
    void setZN(uint8_t v) { c.p = static_cast<uint8_t>((c.p & ~(FLAG_Z | FLAG_N)) | (v ? 0 : FLAG_Z) | (v & FLAG_N)); }
    void setFlag(uint8_t flag, bool on) { c.p = on ? (c.p | flag) : (c.p & ~flag); }
    // The stack lives in page 1. A push writes at $0100+S and then decrements S, and a pull
    // increments S first, so S always names the next free slot. As a byte, S wraps within the
    // page: a push at S=0x00 writes $0100 and leaves S at 0xFF.
    void push(uint8_t v) { wr(m, static_cast<uint16_t>(0x100 | c.s--), v); }
    uint8_t pull() { return rd(m, static_cast<uint16_t>(0x100 | ++c.s)); }

    // ---- Addressing: each returns the effective address after the cycles it costs ----
    uint16_t zp() { return fetch(); }
    // The sum wraps within zero page: base 0xFF plus index 2 gives $0001, not $0101. The dummy
    // read of the base is the cycle spent on the addition.
    uint16_t zpIndexed(uint8_t index) {
        const uint8_t base = fetch();
        rd(m, base);   // the processor reads the unindexed address while it adds
        return static_cast<uint8_t>(base + index);
    }
    uint16_t abs() { return fetch16(); }
    // Indexed absolute: the read at the address before the carry is fixed always happens
    // for writes and read-modify-writes, and for reads only when a page is crossed.
    uint16_t absIndexed(uint8_t index, bool always) {
        // For example, base $12F0 plus 0x20 gives $1310, which crosses a page, so the extra read
        // goes to $1210 before the final access.
        const uint16_t base = fetch16();
        const uint16_t address = static_cast<uint16_t>(base + index);
        if (always || (base ^ address) & 0x100) rd(m, static_cast<uint16_t>((base & 0xFF00) | (address & 0xFF)));
        return address;
    }
    // The pointer sits at zero page base+X, and both of its bytes wrap within zero page. With base
    // 0xFE and X 1, the pointer is read from $FF and then $00.
    uint16_t indX() {
        const uint8_t base = fetch();
        rd(m, base);
        const uint8_t z = static_cast<uint8_t>(base + c.x);
        const uint8_t lo = rd(m, z);
        return static_cast<uint16_t>(lo | rd(m, static_cast<uint8_t>(z + 1)) << 8);
    }
    // The pointer bytes wrap within zero page as in `indX`. Y is then added to the full 16-bit
    // address, with the same page-crossing extra read as `absIndexed`. Stores and
    // read-modify-writes pass `always` as true.
    uint16_t indY(bool always) {
        const uint8_t z = fetch();
        const uint8_t lo = rd(m, z);
        const uint16_t base = static_cast<uint16_t>(lo | rd(m, static_cast<uint8_t>(z + 1)) << 8);
        const uint16_t address = static_cast<uint16_t>(base + c.y);
        if (always || (base ^ address) & 0x100) rd(m, static_cast<uint16_t>((base & 0xFF00) | (address & 0xFF)));
        return address;
    }

    // ---- Operations on a value ----
    void adc(uint8_t v) {
        // Binary only: the D flag is never read here. V is set when both operands have the same
        // sign and the sum's sign differs. For example, 0x50+0x50 gives 0xA0 with V set and C
        // clear.
        const unsigned sum = c.a + v + (c.p & FLAG_C);
        setFlag(FLAG_V, ~(c.a ^ v) & (c.a ^ sum) & 0x80);
        setFlag(FLAG_C, sum > 0xFF);
        c.a = static_cast<uint8_t>(sum);
        setZN(c.a);
    }
    // Computes A - v - (1 - C) as A + ~v + C. For example, A=5, v=3, C=1 gives 5+0xFC+1 = 0x102,
    // so A is 2 and C is 1, meaning no borrow.
    void sbc(uint8_t v) { adc(static_cast<uint8_t>(~v)); }
    void compare(uint8_t reg, uint8_t v) {
        // The comparison is unsigned. With reg 0x10 and v 0x20, C is cleared, and the difference
        // 0xF0 sets N.
        setFlag(FLAG_C, reg >= v);
        setZN(static_cast<uint8_t>(reg - v));
    }
    void bit(uint8_t v) {
        // N and V are copied straight from bits 7 and 6 of the memory byte, and Z comes from A AND
        // v. A itself is not changed.
        c.p = static_cast<uint8_t>((c.p & ~(FLAG_Z | FLAG_V | FLAG_N)) | (v & (FLAG_V | FLAG_N)) | ((c.a & v) ? 0 : FLAG_Z));
    }
    uint8_t asl(uint8_t v) { setFlag(FLAG_C, v & 0x80); v = static_cast<uint8_t>(v << 1); setZN(v); return v; }
    uint8_t lsr(uint8_t v) { setFlag(FLAG_C, v & 1); v = static_cast<uint8_t>(v >> 1); setZN(v); return v; }
    uint8_t rol(uint8_t v) {
        // The result is built from the old carry before C is replaced by the bit shifted out;
        // reversing these steps would feed the new carry back in.
        const uint8_t r = static_cast<uint8_t>(v << 1 | (c.p & FLAG_C));
        setFlag(FLAG_C, v & 0x80);
        setZN(r);
        return r;
    }
    uint8_t ror(uint8_t v) {
        const uint8_t r = static_cast<uint8_t>(v >> 1 | (c.p & FLAG_C) << 7);
        setFlag(FLAG_C, v & 1);
        setZN(r);
        return r;
    }
    uint8_t inc(uint8_t v) { setZN(++v); return v; }
    uint8_t dec(uint8_t v) { setZN(--v); return v; }

    // Read-modify-write: read, write the old value back while modifying, write the new one.
    template <typename F>
    void modify(uint16_t address, F op) {
        // The unmodified value really is written back through `busWrite`, so a register with write
        // side effects sees two writes. The second is the result of `op`, which sets the flags
        // before that last cycle.
        const uint8_t old = rd(m, address);
        wr(m, address, old);
        wr(m, address, op(old));
    }

    void branch(bool taken) {
        // The offset is signed and relative to the address after the operand. An untaken branch
        // costs 2 cycles, a taken one 3, and 4 when the target is in another page. For example, at
        // $80FE an offset of +4 targets $8102, which is a page cross, so the extra read goes to
        // $8002.
        const int8_t offset = static_cast<int8_t>(fetch());
        if (!taken) return;
        // A taken branch with no page crossing does not let an interrupt in before the
        // next instruction: the poll happened before the extra cycle.
        const bool pollBefore = irqAsserted(m) && !(c.p & FLAG_I);
        rd(m, c.pc);
        const uint16_t target = static_cast<uint16_t>(c.pc + offset);
        if ((target ^ c.pc) & 0x100) {
            rd(m, static_cast<uint16_t>((c.pc & 0xFF00) | (target & 0xFF)));
        } else {
            // Makes `step` use the sample taken before this branch's extra cycle instead of
            // sampling at the end of the instruction.
            keepPoll = true;
            polled = pollBefore;
        }
        c.pc = target;
    }

    // The unstable stores: the value ANDed with the high byte of the base address plus one;
    // when the index crosses a page the high byte of the address becomes that value.
    void storeHigh(uint16_t base, uint8_t index, uint8_t value) {
        // For example, with base $12F0, index 0x20 and value 0x05, the stored byte is 0x05 & 0x13
        // = 0x01. The index crosses a page, so the write goes to $0110. With a base high byte of
        // 0xFF the mask is 0x100, and the stored byte is 0.
        const uint16_t address = static_cast<uint16_t>(base + index);
        rd(m, static_cast<uint16_t>((base & 0xFF00) | (address & 0xFF)));
        const uint8_t stored = static_cast<uint8_t>(value & ((base >> 8) + 1));
        const uint16_t target = ((base ^ address) & 0x100) ? static_cast<uint16_t>(stored << 8 | (address & 0xFF)) : address;
        wr(m, target, stored);
    }

    void interrupt(uint16_t vector, bool brk) {
        push(static_cast<uint8_t>(c.pc >> 8));
        push(static_cast<uint8_t>(c.pc));
        // An NMI that arrives while a BRK or IRQ pushes takes over its vector.
        if (c.nmiPending) {
            vector = 0xFFFA;
            c.nmiPending = false;
        }
        push(static_cast<uint8_t>(c.p | FLAG_U | (brk ? FLAG_B : 0)));
        c.p |= FLAG_I;
        const uint8_t lo = rd(m, vector);
        c.pc = static_cast<uint16_t>(lo | rd(m, static_cast<uint16_t>(vector + 1)) << 8);
    }

    // Set by the instructions that sample the IRQ line themselves (CLI, SEI, PLP and a taken
    // branch within a page); `polled` holds that sample. A fresh core is built for each `step`, so
    // both start false.
    bool keepPoll = false;
    bool polled = false;

    void execute(uint8_t op);
};

// The opcode has already been fetched. Each case performs the remaining bus cycles in the order
// the processor makes them. Most opcodes are reached through the column macros, where the base
// picks the operation and the low bits pick the addressing mode.
void Core::execute(uint8_t op) {
    // Read instructions by addressing mode; `A` is the effective address.
    // Implied and accumulator instructions read the next byte and discard it.
#define READ_MODES(base, body)                                                      \
    case base + 0x01: { uint8_t v = rd(m, indX()); body; } break;                   \
    case base + 0x05: { uint8_t v = rd(m, zp()); body; } break;                     \
    case base + 0x09: { uint8_t v = fetch(); body; } break;                         \
    case base + 0x0D: { uint8_t v = rd(m, abs()); body; } break;                    \
    case base + 0x11: { uint8_t v = rd(m, indY(false)); body; } break;              \
    case base + 0x15: { uint8_t v = rd(m, zpIndexed(c.x)); body; } break;           \
    case base + 0x19: { uint8_t v = rd(m, absIndexed(c.y, false)); body; } break;   \
    case base + 0x1D: { uint8_t v = rd(m, absIndexed(c.x, false)); body; } break;
#define RMW_MODES(base, body)                                                                   \
    case base + 0x06: modify(zp(), [&](uint8_t v) -> uint8_t { body; }); break;                 \
    case base + 0x0E: modify(abs(), [&](uint8_t v) -> uint8_t { body; }); break;                \
    case base + 0x16: modify(zpIndexed(c.x), [&](uint8_t v) -> uint8_t { body; }); break;       \
    case base + 0x1E: modify(absIndexed(c.x, true), [&](uint8_t v) -> uint8_t { body; }); break;
    // The unofficial read-modify-writes have every mode of the column to their left.
#define RMW_ALL_MODES(base, body)                                                               \
    case base + 0x03: modify(indX(), [&](uint8_t v) -> uint8_t { body; }); break;               \
    case base + 0x07: modify(zp(), [&](uint8_t v) -> uint8_t { body; }); break;                 \
    case base + 0x0F: modify(abs(), [&](uint8_t v) -> uint8_t { body; }); break;                \
    case base + 0x13: modify(indY(true), [&](uint8_t v) -> uint8_t { body; }); break;           \
    case base + 0x17: modify(zpIndexed(c.x), [&](uint8_t v) -> uint8_t { body; }); break;       \
    case base + 0x1B: modify(absIndexed(c.y, true), [&](uint8_t v) -> uint8_t { body; }); break; \
    case base + 0x1F: modify(absIndexed(c.x, true), [&](uint8_t v) -> uint8_t { body; }); break;
// The read at the program counter does not advance it, which is why a one-byte instruction takes
// two cycles.
#define IMPLIED(code, body) \
    case code: rd(m, c.pc); body; break;

    switch (op) {
        // For example, 0x00 + 0x19 is ORA absolute,Y.
        READ_MODES(0x00, c.a |= v; setZN(c.a))                 // ORA
        READ_MODES(0x20, c.a &= v; setZN(c.a))                 // AND
        READ_MODES(0x40, c.a ^= v; setZN(c.a))                 // EOR
        READ_MODES(0x60, adc(v))                               // ADC
        READ_MODES(0xA0, c.a = v; setZN(v))                    // LDA
        READ_MODES(0xC0, compare(c.a, v))                      // CMP
        READ_MODES(0xE0, sbc(v))                               // SBC
        case 0x81: wr(m, indX(), c.a); break;                  // STA
        case 0x85: wr(m, zp(), c.a); break;
        case 0x8D: wr(m, abs(), c.a); break;
        // Stores pass `always` as true, so the extra read at the unfixed address happens even
        // without a page cross. It is a real `busRead`, with the side effects any read has.
        case 0x91: wr(m, indY(true), c.a); break;
        case 0x95: wr(m, zpIndexed(c.x), c.a); break;
        case 0x99: wr(m, absIndexed(c.y, true), c.a); break;
        case 0x9D: wr(m, absIndexed(c.x, true), c.a); break;

        // The lambda returns the new value, which `modify` writes in its last cycle.
        RMW_MODES(0x00, return asl(v))
        RMW_MODES(0x20, return rol(v))
        RMW_MODES(0x40, return lsr(v))
        RMW_MODES(0x60, return ror(v))
        RMW_MODES(0xC0, return dec(v))
        RMW_MODES(0xE0, return inc(v))
        IMPLIED(0x0A, c.a = asl(c.a))
        IMPLIED(0x2A, c.a = rol(c.a))
        IMPLIED(0x4A, c.a = lsr(c.a))
        IMPLIED(0x6A, c.a = ror(c.a))

        // X and Y loads, stores and compares.
        case 0xA2: c.x = fetch(); setZN(c.x); break;
        case 0xA6: c.x = rd(m, zp()); setZN(c.x); break;
        case 0xAE: c.x = rd(m, abs()); setZN(c.x); break;
        case 0xB6: c.x = rd(m, zpIndexed(c.y)); setZN(c.x); break;
        case 0xBE: c.x = rd(m, absIndexed(c.y, false)); setZN(c.x); break;
        case 0xA0: c.y = fetch(); setZN(c.y); break;
        case 0xA4: c.y = rd(m, zp()); setZN(c.y); break;
        case 0xAC: c.y = rd(m, abs()); setZN(c.y); break;
        case 0xB4: c.y = rd(m, zpIndexed(c.x)); setZN(c.y); break;
        case 0xBC: c.y = rd(m, absIndexed(c.x, false)); setZN(c.y); break;
        case 0x86: wr(m, zp(), c.x); break;
        case 0x8E: wr(m, abs(), c.x); break;
        case 0x96: wr(m, zpIndexed(c.y), c.x); break;
        case 0x84: wr(m, zp(), c.y); break;
        case 0x8C: wr(m, abs(), c.y); break;
        case 0x94: wr(m, zpIndexed(c.x), c.y); break;
        // The X and Y compares have only these three modes, outside the column macros.
        case 0xE0: compare(c.x, fetch()); break;
        case 0xE4: compare(c.x, rd(m, zp())); break;
        case 0xEC: compare(c.x, rd(m, abs())); break;
        case 0xC0: compare(c.y, fetch()); break;
        case 0xC4: compare(c.y, rd(m, zp())); break;
        case 0xCC: compare(c.y, rd(m, abs())); break;
        case 0x24: bit(rd(m, zp())); break;
        case 0x2C: bit(rd(m, abs())); break;

        // Register and flag instructions.
        IMPLIED(0xAA, c.x = c.a; setZN(c.x))
        IMPLIED(0x8A, c.a = c.x; setZN(c.a))
        IMPLIED(0xA8, c.y = c.a; setZN(c.y))
        IMPLIED(0x98, c.a = c.y; setZN(c.a))
        IMPLIED(0xBA, c.x = c.s; setZN(c.x))
        IMPLIED(0x9A, c.s = c.x)
        IMPLIED(0xE8, c.x = inc(c.x))
        IMPLIED(0xCA, c.x = dec(c.x))
        IMPLIED(0xC8, c.y = inc(c.y))
        IMPLIED(0x88, c.y = dec(c.y))
        IMPLIED(0x18, c.p &= ~FLAG_C)
        IMPLIED(0x38, c.p |= FLAG_C)
        IMPLIED(0xD8, c.p &= ~FLAG_D)
        IMPLIED(0xF8, c.p |= FLAG_D)
        IMPLIED(0xB8, c.p &= ~FLAG_V)
        // CLI and SEI change the flag after the interrupt poll, so its effect waits one instruction.
        IMPLIED(0x58, keepPoll = true; polled = irqAsserted(m) && !(c.p & FLAG_I); c.p &= ~FLAG_I)
        IMPLIED(0x78, keepPoll = true; polled = irqAsserted(m) && !(c.p & FLAG_I); c.p |= FLAG_I)
        IMPLIED(0xEA, (void)0)

        // Branches.
        case 0x10: branch(!(c.p & FLAG_N)); break;
        case 0x30: branch(c.p & FLAG_N); break;
        case 0x50: branch(!(c.p & FLAG_V)); break;
        case 0x70: branch(c.p & FLAG_V); break;
        case 0x90: branch(!(c.p & FLAG_C)); break;
        case 0xB0: branch(c.p & FLAG_C); break;
        case 0xD0: branch(!(c.p & FLAG_Z)); break;
        case 0xF0: branch(c.p & FLAG_Z); break;

        // Stack, jumps and returns.
        case 0x48: rd(m, c.pc); push(c.a); break;
        // Only the pushed copy has B and U set; P itself is not changed.
        case 0x08: rd(m, c.pc); push(c.p | FLAG_B | FLAG_U); break;
        // Two dummy reads (the next byte, then the current stack slot) come before the pull,
        // making 4 cycles.
        case 0x68: rd(m, c.pc); rd(m, static_cast<uint16_t>(0x100 | c.s)); c.a = pull(); setZN(c.a); break;
        case 0x28: {
            rd(m, c.pc);
            rd(m, static_cast<uint16_t>(0x100 | c.s));
            keepPoll = true;
            polled = irqAsserted(m) && !(c.p & FLAG_I);
            c.p = static_cast<uint8_t>((pull() & ~FLAG_B) | FLAG_U);
            break;
        }
        // Three cycles: the opcode and two operand bytes.
        case 0x4C: c.pc = fetch16(); break;
        case 0x6C: {
            // The pointer's high byte comes from the same page: ($10FF) reads $10FF and $1000.
            const uint16_t pointer = fetch16();
            const uint8_t lo = rd(m, pointer);
            c.pc = static_cast<uint16_t>(lo | rd(m, static_cast<uint16_t>((pointer & 0xFF00) | ((pointer + 1) & 0xFF))) << 8);
            break;
        }
        // The return address is pushed when the program counter points at the high operand byte.
        // For example, a JSR at $C000 pushes $C002, and RTS adds one to it. The high byte is
        // fetched last, after the pushes. Six cycles.
        case 0x20: {
            const uint8_t lo = fetch();
            rd(m, static_cast<uint16_t>(0x100 | c.s));
            push(static_cast<uint8_t>(c.pc >> 8));
            push(static_cast<uint8_t>(c.pc));
            c.pc = static_cast<uint16_t>(lo | fetch() << 8);
            break;
        }
        // After the pull, a read at the pulled address moves the counter past it, landing just
        // after the JSR. Six cycles.
        case 0x60: {
            rd(m, c.pc);
            rd(m, static_cast<uint16_t>(0x100 | c.s));
            const uint8_t lo = pull();
            c.pc = static_cast<uint16_t>(lo | pull() << 8);
            rd(m, c.pc++);
            break;
        }
        case 0x40: {
            rd(m, c.pc);
            rd(m, static_cast<uint16_t>(0x100 | c.s));
            c.p = static_cast<uint8_t>((pull() & ~FLAG_B) | FLAG_U);
            const uint8_t lo = pull();
            c.pc = static_cast<uint16_t>(lo | pull() << 8);
            break;
        }
        // The padding byte after BRK is fetched and skipped, so the pushed return address is
        // BRK+2. The pushed P has B set.
        case 0x00: fetch(); interrupt(0xFFFE, true); break;

        // ---- Unofficial instructions ----
        RMW_ALL_MODES(0x00, v = asl(v); c.a |= v; setZN(c.a); return v)                    // SLO
        RMW_ALL_MODES(0x20, v = rol(v); c.a &= v; setZN(c.a); return v)                    // RLA
        RMW_ALL_MODES(0x40, v = lsr(v); c.a ^= v; setZN(c.a); return v)                    // SRE
        RMW_ALL_MODES(0x60, v = ror(v); adc(v); return v)                                  // RRA
        RMW_ALL_MODES(0xC0, --v; compare(c.a, v); return v)                                // DCP
        RMW_ALL_MODES(0xE0, ++v; sbc(v); return v)                                         // ISC
        case 0x83: wr(m, indX(), c.a & c.x); break;                                         // SAX
        // No flags change.
        case 0x87: wr(m, zp(), c.a & c.x); break;
        case 0x8F: wr(m, abs(), c.a & c.x); break;
        case 0x97: wr(m, zpIndexed(c.y), c.a & c.x); break;
        // A and X both take the byte; Z and N come from it.
        case 0xA3: c.a = c.x = rd(m, indX()); setZN(c.a); break;                           // LAX
        case 0xA7: c.a = c.x = rd(m, zp()); setZN(c.a); break;
        case 0xAF: c.a = c.x = rd(m, abs()); setZN(c.a); break;
        case 0xB3: c.a = c.x = rd(m, indY(false)); setZN(c.a); break;
        case 0xB7: c.a = c.x = rd(m, zpIndexed(c.y)); setZN(c.a); break;
        case 0xBF: c.a = c.x = rd(m, absIndexed(c.y, false)); setZN(c.a); break;
        // Same as SBC immediate at 0xE9.
        case 0xEB: sbc(fetch()); break;                                                     // SBC
        // C copies bit 7 of the result, which equals N.
        case 0x0B: case 0x2B: c.a &= fetch(); setZN(c.a); setFlag(FLAG_C, c.a & 0x80); break;  // ANC
        // AND, then LSR on A; C and Z/N come from the shift.
        case 0x4B: c.a &= fetch(); c.a = lsr(c.a); break;                                   // ALR
        // For example, A=0xFF, operand 0xFF and C=1 give A=0xFF. C then comes from bit 6 (1), and
        // V is bit 6 XOR bit 5 (0).
        case 0x6B: {                                                                        // ARR
            c.a &= fetch();
            c.a = static_cast<uint8_t>(c.a >> 1 | (c.p & FLAG_C) << 7);
            setZN(c.a);
            setFlag(FLAG_C, c.a & 0x40);
            setFlag(FLAG_V, ((c.a >> 6) ^ (c.a >> 5)) & 1);
            break;
        }
        // No borrow comes in, and C is set as in a compare. For example, A=0x0F, X=0xFF and
        // operand 0x10 give A&X = 0x0F, C clear, X 0xFF and N set.
        case 0xCB: {                                                                        // AXS
            const uint8_t v = fetch();
            const uint8_t ax = c.a & c.x;
            setFlag(FLAG_C, ax >= v);
            c.x = static_cast<uint8_t>(ax - v);
            setZN(c.x);
            break;
        }
        case 0xAB: c.a = c.x = fetch(); setZN(c.a); break;                                  // ATX
        case 0x8B: c.a = static_cast<uint8_t>(c.x & fetch()); setZN(c.a); break;            // XAA
        // The memory byte is ANDed with S, and the result goes into A, X and S.
        case 0xBB: {                                                                        // LAS
            c.a = c.x = c.s = rd(m, absIndexed(c.y, false)) & c.s;
            setZN(c.a);
            break;
        }
        // Stores Y with X as the index.
        case 0x9C: storeHigh(fetch16(), c.x, c.y); break;                                   // SYA
        // Stores X with Y as the index.
        case 0x9E: storeHigh(fetch16(), c.y, c.x); break;                                   // SXA
        case 0x9F: storeHigh(fetch16(), c.y, c.a & c.x); break;                             // AXA
        // S takes A&X before the store, which then uses the new S as its value.
        case 0x9B: c.s = c.a & c.x; storeHigh(fetch16(), c.y, c.s); break;                  // XAS
        // The pointer bytes wrap within zero page, as in `indY`.
        case 0x93: {                                                                        // AXA (z),Y
            const uint8_t z = fetch();
            const uint8_t lo = rd(m, z);
            storeHigh(static_cast<uint16_t>(lo | rd(m, static_cast<uint8_t>(z + 1)) << 8), c.y, c.a & c.x);
            break;
        }
        // NOPs with operands read them (and their address) as the real instructions do.
        case 0x1A: case 0x3A: case 0x5A: case 0x7A: case 0xDA: case 0xFA: rd(m, c.pc); break;
        // Immediate forms: the operand is fetched and thrown away.
        case 0x80: case 0x82: case 0x89: case 0xC2: case 0xE2: fetch(); break;
        case 0x04: case 0x44: case 0x64: rd(m, zp()); break;
        case 0x14: case 0x34: case 0x54: case 0x74: case 0xD4: case 0xF4: rd(m, zpIndexed(c.x)); break;
        case 0x0C: rd(m, abs()); break;
        case 0x1C: case 0x3C: case 0x5C: case 0x7C: case 0xDC: case 0xFC: rd(m, absIndexed(c.x, false)); break;
        // The counter is moved back onto the opcode. While jammed, `step` only ticks; `cpuReset`
        // clears the state.
        default:   // KIL: the processor stops until reset
            c.jammed = true;
            c.pc--;
            break;
    }
#undef READ_MODES
#undef RMW_MODES
#undef RMW_ALL_MODES
#undef IMPLIED
}

}  // namespace

// No tick is taken, but the value still becomes the open bus, as any `busRead` result does.
uint8_t cpuBusRead(Machine& m, uint16_t address) { return busRead(m, address); }

// Cycles with no bus access, for other units that hold the processor.
void cpuStall(Machine& m, int cycles) {
    for (int i = 0; i < cycles; ++i) tick(m);
}

// Priority goes NMI first, then the IRQ sampled at the end of the previous step, then the jam,
// then a normal instruction. Because of this order, a pending interrupt is entered even while
// jammed. An interrupt entry takes 7 cycles. The returned count includes sprite copies and sample
// stalls.
int step(Machine& m) {
    Cpu& c = m.cpu;
    const uint64_t start = c.cycles;
    Core core{m, c};
    if (c.nmiPending) {
        // Cleared before entry. `interrupt` checks the flag again, so an NMI raised during these
        // pushes is caught there.
        c.nmiPending = false;
        rd(m, c.pc);
        rd(m, c.pc);
        core.interrupt(0xFFFA, false);
    } else if (c.irqPoll) {
        rd(m, c.pc);
        rd(m, c.pc);
        core.interrupt(0xFFFE, false);
    } else if (c.jammed) {
        tick(m);
    } else {
        core.execute(core.fetch());
    }
    // The interrupt lines are sampled before the last cycle; close enough at the end for
    // IRQ, with the few instructions that change I taking their own earlier sample.
    c.irqPoll = core.keepPoll ? core.polled : (irqAsserted(m) && !(c.p & FLAG_I));
    return static_cast<int>(c.cycles - start);
}

void cpuPower(Machine& m) {
    Cpu& c = m.cpu;
    c = {};
    c.s = 0;
    c.p = FLAG_I | FLAG_U;
}

// Seven cycles, as for an interrupt: two reads at the counter, three stack reads that move S down
// by three, and the vector at $FFFC/$FFFD. A, X, Y and the other flags are kept.
void cpuReset(Machine& m) {
    // Reset goes through the interrupt sequence with the writes turned into reads.
    Cpu& c = m.cpu;
    c.jammed = false;
    c.nmiPending = false;
    c.irqPoll = false;
    rd(m, c.pc);
    rd(m, c.pc);
    for (int i = 0; i < 3; ++i) rd(m, static_cast<uint16_t>(0x100 | c.s--));
    c.p |= FLAG_I;
    const uint8_t lo = rd(m, 0xFFFC);
    c.pc = static_cast<uint16_t>(lo | rd(m, 0xFFFD) << 8);
}

}  // namespace koru::nes
