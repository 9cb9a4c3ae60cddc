// A debugger's view of the machine: memory without side effects and the one-line trace
// of an instruction with the registers, the picture unit's position and the cycle count.
#include "nes/core/internal.h"

#include <cstdio>

namespace koru::nes {

namespace {

// The order of these modes indexes kOperandBytes, so the two must change together.
enum Mode : uint8_t { IMP, ACC, IMM, ZP, ZPX, ZPY, ABS, ABX, ABY, IND, IZX, IZY, REL };

// One entry per opcode byte. unofficial marks the opcodes that the trace line flags with '*'.
struct Opcode {
    const char* name;
    Mode mode;
    bool unofficial;
};

// Indexed directly by the opcode byte at pc, so it must keep exactly 256 entries in opcode order,
// four to a source line. Each entry's mode decides both the operand bytes shown and how the
// operand text is built.
constexpr Opcode kOpcodes[256] = {
    {"BRK", IMP, false}, {"ORA", IZX, false}, {"KIL", IMP, true}, {"SLO", IZX, true},
    {"NOP", ZP, true}, {"ORA", ZP, false}, {"ASL", ZP, false}, {"SLO", ZP, true},
    {"PHP", IMP, false}, {"ORA", IMM, false}, {"ASL", ACC, false}, {"ANC", IMM, true},
    {"NOP", ABS, true}, {"ORA", ABS, false}, {"ASL", ABS, false}, {"SLO", ABS, true},
    {"BPL", REL, false}, {"ORA", IZY, false}, {"KIL", IMP, true}, {"SLO", IZY, true},
    {"NOP", ZPX, true}, {"ORA", ZPX, false}, {"ASL", ZPX, false}, {"SLO", ZPX, true},
    {"CLC", IMP, false}, {"ORA", ABY, false}, {"NOP", IMP, true}, {"SLO", ABY, true},
    {"NOP", ABX, true}, {"ORA", ABX, false}, {"ASL", ABX, false}, {"SLO", ABX, true},
    {"JSR", ABS, false}, {"AND", IZX, false}, {"KIL", IMP, true}, {"RLA", IZX, true},
    {"BIT", ZP, false}, {"AND", ZP, false}, {"ROL", ZP, false}, {"RLA", ZP, true},
    {"PLP", IMP, false}, {"AND", IMM, false}, {"ROL", ACC, false}, {"ANC", IMM, true},
    {"BIT", ABS, false}, {"AND", ABS, false}, {"ROL", ABS, false}, {"RLA", ABS, true},
    {"BMI", REL, false}, {"AND", IZY, false}, {"KIL", IMP, true}, {"RLA", IZY, true},
    {"NOP", ZPX, true}, {"AND", ZPX, false}, {"ROL", ZPX, false}, {"RLA", ZPX, true},
    {"SEC", IMP, false}, {"AND", ABY, false}, {"NOP", IMP, true}, {"RLA", ABY, true},
    {"NOP", ABX, true}, {"AND", ABX, false}, {"ROL", ABX, false}, {"RLA", ABX, true},
    {"RTI", IMP, false}, {"EOR", IZX, false}, {"KIL", IMP, true}, {"SRE", IZX, true},
    {"NOP", ZP, true}, {"EOR", ZP, false}, {"LSR", ZP, false}, {"SRE", ZP, true},
    {"PHA", IMP, false}, {"EOR", IMM, false}, {"LSR", ACC, false}, {"ALR", IMM, true},
    {"JMP", ABS, false}, {"EOR", ABS, false}, {"LSR", ABS, false}, {"SRE", ABS, true},
    {"BVC", REL, false}, {"EOR", IZY, false}, {"KIL", IMP, true}, {"SRE", IZY, true},
    {"NOP", ZPX, true}, {"EOR", ZPX, false}, {"LSR", ZPX, false}, {"SRE", ZPX, true},
    {"CLI", IMP, false}, {"EOR", ABY, false}, {"NOP", IMP, true}, {"SRE", ABY, true},
    {"NOP", ABX, true}, {"EOR", ABX, false}, {"LSR", ABX, false}, {"SRE", ABX, true},
    {"RTS", IMP, false}, {"ADC", IZX, false}, {"KIL", IMP, true}, {"RRA", IZX, true},
    {"NOP", ZP, true}, {"ADC", ZP, false}, {"ROR", ZP, false}, {"RRA", ZP, true},
    {"PLA", IMP, false}, {"ADC", IMM, false}, {"ROR", ACC, false}, {"ARR", IMM, true},
    {"JMP", IND, false}, {"ADC", ABS, false}, {"ROR", ABS, false}, {"RRA", ABS, true},
    {"BVS", REL, false}, {"ADC", IZY, false}, {"KIL", IMP, true}, {"RRA", IZY, true},
    {"NOP", ZPX, true}, {"ADC", ZPX, false}, {"ROR", ZPX, false}, {"RRA", ZPX, true},
    {"SEI", IMP, false}, {"ADC", ABY, false}, {"NOP", IMP, true}, {"RRA", ABY, true},
    {"NOP", ABX, true}, {"ADC", ABX, false}, {"ROR", ABX, false}, {"RRA", ABX, true},
    {"NOP", IMM, true}, {"STA", IZX, false}, {"NOP", IMM, true}, {"SAX", IZX, true},
    {"STY", ZP, false}, {"STA", ZP, false}, {"STX", ZP, false}, {"SAX", ZP, true},
    {"DEY", IMP, false}, {"NOP", IMM, true}, {"TXA", IMP, false}, {"XAA", IMM, true},
    {"STY", ABS, false}, {"STA", ABS, false}, {"STX", ABS, false}, {"SAX", ABS, true},
    {"BCC", REL, false}, {"STA", IZY, false}, {"KIL", IMP, true}, {"AHX", IZY, true},
    {"STY", ZPX, false}, {"STA", ZPX, false}, {"STX", ZPY, false}, {"SAX", ZPY, true},
    {"TYA", IMP, false}, {"STA", ABY, false}, {"TXS", IMP, false}, {"TAS", ABY, true},
    {"SHY", ABX, true}, {"STA", ABX, false}, {"SHX", ABY, true}, {"AHX", ABY, true},
    {"LDY", IMM, false}, {"LDA", IZX, false}, {"LDX", IMM, false}, {"LAX", IZX, true},
    {"LDY", ZP, false}, {"LDA", ZP, false}, {"LDX", ZP, false}, {"LAX", ZP, true},
    {"TAY", IMP, false}, {"LDA", IMM, false}, {"TAX", IMP, false}, {"LXA", IMM, true},
    {"LDY", ABS, false}, {"LDA", ABS, false}, {"LDX", ABS, false}, {"LAX", ABS, true},
    {"BCS", REL, false}, {"LDA", IZY, false}, {"KIL", IMP, true}, {"LAX", IZY, true},
    {"LDY", ZPX, false}, {"LDA", ZPX, false}, {"LDX", ZPY, false}, {"LAX", ZPY, true},
    {"CLV", IMP, false}, {"LDA", ABY, false}, {"TSX", IMP, false}, {"LAS", ABY, true},
    {"LDY", ABX, false}, {"LDA", ABX, false}, {"LDX", ABY, false}, {"LAX", ABY, true},
    {"CPY", IMM, false}, {"CMP", IZX, false}, {"NOP", IMM, true}, {"DCP", IZX, true},
    {"CPY", ZP, false}, {"CMP", ZP, false}, {"DEC", ZP, false}, {"DCP", ZP, true},
    {"INY", IMP, false}, {"CMP", IMM, false}, {"DEX", IMP, false}, {"AXS", IMM, true},
    {"CPY", ABS, false}, {"CMP", ABS, false}, {"DEC", ABS, false}, {"DCP", ABS, true},
    {"BNE", REL, false}, {"CMP", IZY, false}, {"KIL", IMP, true}, {"DCP", IZY, true},
    {"NOP", ZPX, true}, {"CMP", ZPX, false}, {"DEC", ZPX, false}, {"DCP", ZPX, true},
    {"CLD", IMP, false}, {"CMP", ABY, false}, {"NOP", IMP, true}, {"DCP", ABY, true},
    {"NOP", ABX, true}, {"CMP", ABX, false}, {"DEC", ABX, false}, {"DCP", ABX, true},
    {"CPX", IMM, false}, {"SBC", IZX, false}, {"NOP", IMM, true}, {"ISB", IZX, true},
    {"CPX", ZP, false}, {"SBC", ZP, false}, {"INC", ZP, false}, {"ISB", ZP, true},
    {"INX", IMP, false}, {"SBC", IMM, false}, {"NOP", IMP, false}, {"SBC", IMM, true},
    {"CPX", ABS, false}, {"SBC", ABS, false}, {"INC", ABS, false}, {"ISB", ABS, true},
    {"BEQ", REL, false}, {"SBC", IZY, false}, {"KIL", IMP, true}, {"ISB", IZY, true},
    {"NOP", ZPX, true}, {"SBC", ZPX, false}, {"INC", ZPX, false}, {"ISB", ZPX, true},
    {"SED", IMP, false}, {"SBC", ABY, false}, {"NOP", IMP, true}, {"ISB", ABY, true},
    {"NOP", ABX, true}, {"SBC", ABX, false}, {"INC", ABX, false}, {"ISB", ABX, true},
};

// Operand bytes after the opcode for each Mode, in the same order: implied and accumulator take
// none, absolute forms and IND take two, and the zero-page, indexed-indirect and relative forms
// take one.
constexpr int kOperandBytes[] = {0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1};

uint16_t peek16(const Machine& m, uint16_t address) {
    // Little-endian. address + 1 wraps at 16 bits, so $FFFF pairs with $0000.
    return static_cast<uint16_t>(peek(m, address) | peek(m, static_cast<uint16_t>(address + 1)) << 8);
}

uint16_t peekZp16(const Machine& m, uint8_t address) {
    // The second byte wraps inside the zero page, so pointer $FF reads $FF and then $00.
    return static_cast<uint16_t>(peek(m, address) | peek(m, static_cast<uint8_t>(address + 1)) << 8);
}

}  // namespace

// Reads only memory that no read can change: 2 KB of RAM mirrored through $1FFF, the 4 KB program
// windows from $8000 and program RAM from $6000 when enabled. Registers and unmapped space return
// 0xFF untouched, so a trace never disturbs the picture or sound units. For example, $0801 reads
// ram[1] and $9234 reads window 1 at offset $234.
uint8_t peek(const Machine& m, uint16_t address) {
    if (address < 0x2000) return m.ram[address & 0x7FF];
    if (address >= 0x8000) return m.prg[m.board.prgWindow[(address >> 12) & 7] + (address & 0xFFF)];
    if (address >= 0x6000 && m.board.prgRamEnabled) return m.prgRam[address & 0x1FFF];
    return 0xFF;
}

// Describes the instruction at pc without running it. The return is snprintf's, the length the
// full line would need, which can exceed size - 1 when out is too small and the text is cut.
int traceLine(const Machine& m, char* out, size_t size) {
    const Cpu& c = m.cpu;
    const uint8_t op = peek(m, c.pc);
    const Opcode& o = kOpcodes[op];
    const int operands = kOperandBytes[o.mode];
    // Both operand bytes are read whatever the instruction's length; peek has no side effects, so
    // the unused ones cost nothing.
    const uint8_t b1 = peek(m, static_cast<uint16_t>(c.pc + 1));
    const uint16_t w = peek16(m, static_cast<uint16_t>(c.pc + 1));

    char bytes[16];
    // For two operand bytes, w >> 8 is the byte at pc + 2.
    if (operands == 0) std::snprintf(bytes, sizeof bytes, "%02X", op);
    else if (operands == 1) std::snprintf(bytes, sizeof bytes, "%02X %02X", op, b1);
    else std::snprintf(bytes, sizeof bytes, "%02X %02X %02X", op, b1, w >> 8);

    char text[64];
    // JMP absolute and JSR name a target, not data, so their line shows no "= value".
    const bool jump = op == 0x4C || op == 0x20;
    switch (o.mode) {
        case IMP: std::snprintf(text, sizeof text, "%s", o.name); break;
        case ACC: std::snprintf(text, sizeof text, "%s A", o.name); break;
        case IMM: std::snprintf(text, sizeof text, "%s #$%02X", o.name, b1); break;
        case ZP: std::snprintf(text, sizeof text, "%s $%02X = %02X", o.name, b1, peek(m, b1)); break;
        case ZPX:
        case ZPY: {
            // The index wraps inside the zero page: $F0 with X = $20 gives $10.
            const uint8_t address = static_cast<uint8_t>(b1 + (o.mode == ZPX ? c.x : c.y));
            std::snprintf(text, sizeof text, "%s $%02X,%c @ %02X = %02X", o.name, b1, o.mode == ZPX ? 'X' : 'Y', address,
                          peek(m, address));
            break;
        }
        case ABS:
            if (jump) std::snprintf(text, sizeof text, "%s $%04X", o.name, w);
            else std::snprintf(text, sizeof text, "%s $%04X = %02X", o.name, w, peek(m, w));
            break;
        case ABX:
        case ABY: {
            // Absolute indexing wraps only at 16 bits: $FFF0 with X = $20 gives $0010.
            const uint16_t address = static_cast<uint16_t>(w + (o.mode == ABX ? c.x : c.y));
            std::snprintf(text, sizeof text, "%s $%04X,%c @ %04X = %02X", o.name, w, o.mode == ABX ? 'X' : 'Y', address,
                          peek(m, address));
            break;
        }
        case IND: {
            // The pointer's high byte comes from the same page, as the processor reads it.
            const uint16_t target = static_cast<uint16_t>(
                peek(m, w) | peek(m, static_cast<uint16_t>((w & 0xFF00) | ((w + 1) & 0xFF))) << 8);
            std::snprintf(text, sizeof text, "%s ($%04X) = %04X", o.name, w, target);
            break;
        }
        case IZX: {
            // X is added to the operand before the pointer is read, wrapping in the zero page; the
            // pointer's two bytes also stay in the zero page.
            const uint8_t pointer = static_cast<uint8_t>(b1 + c.x);
            const uint16_t address = peekZp16(m, pointer);
            std::snprintf(text, sizeof text, "%s ($%02X,X) @ %02X = %04X = %02X", o.name, b1, pointer, address,
                          peek(m, address));
            break;
        }
        case IZY: {
            const uint16_t base = peekZp16(m, b1);
            // Y is added after the pointer is read, so the base and the final address are shown
            // separately, the sum wrapping at 16 bits.
            const uint16_t address = static_cast<uint16_t>(base + c.y);
            std::snprintf(text, sizeof text, "%s ($%02X),Y = %04X @ %04X = %02X", o.name, b1, base, address,
                          peek(m, address));
            break;
        }
        case REL:
            // The offset is signed and counts from the next instruction: at $C000 an offset of $10
            // targets $C012 and $FE targets $C000.
            std::snprintf(text, sizeof text, "%s $%04X", o.name, static_cast<uint16_t>(c.pc + 2 + static_cast<int8_t>(b1)));
            break;
    }
    // Fixed-width columns: pc, the raw bytes padded to 9, '*' for an unofficial opcode or a space,
    // the operand text padded to 32, then the registers, the picture unit's line and dot
    // right-aligned in three places, and the CPU's cycle count.
    return std::snprintf(out, size, "%04X  %-9s%c%-32sA:%02X X:%02X Y:%02X P:%02X SP:%02X PPU:%3d,%3d CYC:%llu", c.pc, bytes,
                         o.unofficial ? '*' : ' ', text, c.a, c.x, c.y, c.p, c.s, m.ppu.line, m.ppu.dot,
                         static_cast<unsigned long long>(c.cycles));
}

}  // namespace koru::nes
