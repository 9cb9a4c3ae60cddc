// What the parts of the machine call of one another; not for use outside nes/core.
#pragma once

#include "nes/core/nes.h"

namespace koru::nes {

// Picture unit (ppu.cpp).
void ppuPower(Machine& m);
void ppuReset(Machine& m);
void ppuTick(Machine& m);   // three dots: one processor cycle
uint8_t ppuReadRegister(Machine& m, uint16_t address);
void ppuWriteRegister(Machine& m, uint16_t address, uint8_t value);

// Sound unit (apu.cpp).
void apuPower(Machine& m);
void apuReset(Machine& m);
void apuTick(Machine& m);   // one processor cycle
uint8_t apuReadStatus(Machine& m);
void apuWrite(Machine& m, uint16_t address, uint8_t value);
void apuFlush(Machine& m);

// Cartridge boards (board.cpp).
void boardPower(Machine& m);
void boardWrite(Machine& m, uint16_t address, uint8_t value);   // $4020-$FFFF
void boardPpuAddress(Machine& m, uint16_t address);             // every picture-unit bus address

// Processor (cpu.cpp).
void cpuPower(Machine& m);
void cpuReset(Machine& m);
// A memory read outside the processor's own cycles (sample fetches).
uint8_t cpuBusRead(Machine& m, uint16_t address);
void cpuStall(Machine& m, int cycles);

inline bool irqAsserted(const Machine& m) {
    return m.apu.frameIrq || m.apu.dmc.irq || m.board.irq;
}

// Character memory through the 1 KB windows (the board keeps every window inside chrSize).
inline uint8_t chrRead(const Machine& m, uint16_t address) {
    return m.chr[m.board.chrWindow[(address >> 10) & 7] + (address & 0x3FF)];
}

}  // namespace koru::nes
