// Cartridge images and boards: the iNES header, the bank windows and the mappers that move
// them (NROM 0, MMC1 1, UxROM 2, CNROM 3, MMC3 4, AxROM 7, GxROM 66), and the machine's
// power and reset.
#include "nes/core/internal.h"

#include <cstring>

namespace koru::nes {

namespace {

// The trainer, present when flags6 bit 2 is set, sits between the header and the program data.
constexpr uint32_t kHeaderSize = 16;
constexpr uint32_t kTrainerSize = 512;
// Only these mapper numbers pass mapperSupported.
constexpr int kMappers[] = {0, 1, 2, 3, 4, 7, 66};

// ---- Bank windows ----

void setPrg8(Machine& m, int slot, int bank) {
    const uint32_t banks = m.cart.prgSize / 0x2000;
    // Each 8 KB slot is two 4 KB windows. A negative bank counts from the end, and any bank wraps
    // modulo the bank count: with 128 KB (16 banks), -2 gives bank 14 and 18 gives bank 2.
    const uint32_t offset = static_cast<uint32_t>((bank < 0 ? static_cast<int>(banks) + bank : bank) % banks) * 0x2000;
    m.board.prgWindow[slot * 2] = offset;
    m.board.prgWindow[slot * 2 + 1] = offset + 0x1000;
}

void setPrg16(Machine& m, int slot, int bank) {
    // Slots are in 8 KB units, so slot 2 is the upper 16 KB. Negative banks resolve in 16 KB
    // units; with eight of them, -1 becomes 8 KB banks 14 and 15.
    const int first = bank < 0 ? static_cast<int>(m.cart.prgSize / 0x4000) + bank : bank;
    setPrg8(m, slot, first * 2);
    setPrg8(m, slot + 1, first * 2 + 1);
}

void setPrg32(Machine& m, int bank) {
    // With a 16 KB image the wrap in setPrg8 maps the same 16 KB twice.
    for (int i = 0; i < 4; ++i) setPrg8(m, i, bank * 4 + i);
}

void setChr1(Machine& m, int slot, int bank) {
    // 1 KB windows, with the bank wrapped to the CHR size; 8 KB of CHR RAM gives 8 banks.
    m.board.chrWindow[slot] = static_cast<uint32_t>(bank % static_cast<int>(m.chrSize / 0x400)) * 0x400;
}

void setChr(Machine& m, int slot, int count, int bank) {   // `count` KB starting at slot
    // For example, count 4 and bank 3 at slot 4 map 1 KB banks 12 to 15 into slots 4 to 7.
    for (int i = 0; i < count; ++i) setChr1(m, slot + i, bank * count + i);
}

void setMirroring(Machine& m, Mirroring mode) {
    static constexpr uint16_t kLayouts[5][4] = {
        {0, 0, 0x400, 0x400}, {0, 0x400, 0, 0x400}, {0, 0, 0, 0}, {0x400, 0x400, 0x400, 0x400}, {0, 0x400, 0x800, 0xC00}};
    // Four-screen from the header overrides any mapper's choice. Each layout row gives the
    // name-table RAM offsets of the four tables.
    if (m.cart.mirroring == MIRROR_FOUR) mode = MIRROR_FOUR;
    std::memcpy(m.board.nameWindow, kLayouts[mode], sizeof m.board.nameWindow);
}

// ---- MMC1: five writes of one bit each fill a register ----

void mmc1Update(Machine& m) {
    Board& b = m.board;
    const uint8_t control = b.reg[0];
    static constexpr Mirroring kMirror[4] = {MIRROR_SINGLE0, MIRROR_SINGLE1, MIRROR_VERTICAL, MIRROR_HORIZONTAL};
    setMirroring(m, kMirror[control & 3]);
    // 512 KB boards take the high program bank bit from the first character register.
    const int outer = m.cart.prgSize > 0x40000 ? (b.reg[1] & 0x10) : 0;
    const int bank = (b.reg[3] & 0x0F) | outer;
    // Modes 0 and 1 switch 32 KB, ignoring the low bit. Mode 2 fixes the lower 16 KB to the first
    // bank of the current half. Mode 3 fixes the upper 16 KB to that half's last bank.
    switch ((control >> 2) & 3) {
        case 0: case 1: setPrg16(m, 0, bank & ~1); setPrg16(m, 2, bank | 1); break;
        case 2: setPrg16(m, 0, outer); setPrg16(m, 2, bank); break;
        case 3: setPrg16(m, 0, bank); setPrg16(m, 2, outer | 0x0F); break;
    }
    // Control bit 4 selects two 4 KB CHR banks; otherwise register 1, without its low bit, selects
    // one 8 KB bank.
    if (control & 0x10) {
        setChr(m, 0, 4, b.reg[1]);
        setChr(m, 4, 4, b.reg[2]);
    } else {
        setChr(m, 0, 8, b.reg[1] >> 1);
    }
    b.prgRamEnabled = !(b.reg[3] & 0x10);
}

// Bits arrive lowest first from bit 0 of each write. Writes of 1, 0, 1, 1, 0 store 13 into the
// register chosen by address bits 13 and 14 ($8000 0, $A000 1, $C000 2, $E000 3).
void mmc1Write(Machine& m, uint16_t address, uint8_t value) {
    Board& b = m.board;
    // The board ignores a write on the cycle right after another (read-modify-write instructions).
    const bool consecutive = m.cpu.cycles == b.lastWriteCycle + 1;
    // The cycle is recorded even for an ignored write.
    b.lastWriteCycle = m.cpu.cycles;
    if (consecutive) return;
    // Bit 7 discards the partial value and sets program mode 3 (upper bank fixed).
    if (value & 0x80) {
        b.shift = 0;
        b.shiftCount = 0;
        b.reg[0] |= 0x0C;
        mmc1Update(m);
        return;
    }
    b.shift = static_cast<uint8_t>(b.shift | (value & 1) << b.shiftCount);
    if (++b.shiftCount < 5) return;
    b.reg[(address >> 13) & 3] = b.shift;
    b.shift = 0;
    b.shiftCount = 0;
    mmc1Update(m);
}

// ---- MMC3: eight bank registers, and a counter of picture lines ----

void mmc3Update(Machine& m) {
    const Board& b = m.board;
    // reg[0] selects modes and a register; r holds the eight bank registers. Slot 3 is always the
    // last 8 KB and slot 1 is r[7]. Bit 6 swaps r[6] and the second-to-last bank between slots 0
    // and 2, and bit 7 swaps the 2 KB and 1 KB halves of CHR.
    const uint8_t* r = b.reg + 8;
    if (b.reg[0] & 0x40) {
        setPrg8(m, 0, -2);
        setPrg8(m, 2, r[6]);
    } else {
        setPrg8(m, 0, r[6]);
        setPrg8(m, 2, -2);
    }
    setPrg8(m, 1, r[7]);
    setPrg8(m, 3, -1);
    const int flip = (b.reg[0] & 0x80) ? 4 : 0;
    setChr1(m, 0 ^ flip, r[0] & 0xFE);
    setChr1(m, 1 ^ flip, r[0] | 1);
    setChr1(m, 2 ^ flip, r[1] & 0xFE);
    setChr1(m, 3 ^ flip, r[1] | 1);
    for (int i = 0; i < 4; ++i) setChr1(m, (4 + i) ^ flip, r[2 + i]);
}

void mmc3Write(Machine& m, uint16_t address, uint8_t value) {
    Board& b = m.board;
    const bool odd = address & 1;
    switch (address & 0xE000) {
        case 0x8000:
            // An even write picks the register through its low 3 bits; an odd write fills it.
            // Either write recomputes the banks.
            if (odd) b.reg[8 + (b.reg[0] & 7)] = value;
            else b.reg[0] = value;
            mmc3Update(m);
            break;
        case 0xA000:
            if (odd) {
                b.prgRamEnabled = value & 0x80;
                b.prgRamWritable = !(value & 0x40);
            } else {
                setMirroring(m, (value & 1) ? MIRROR_HORIZONTAL : MIRROR_VERTICAL);
            }
            break;
        case 0xC000:
            if (odd) {
                // The next counted rise then loads the latch.
                b.irqCounter = 0;
                b.irqReload = true;
            } else {
                b.irqLatch = value;
            }
            break;
        case 0xE000:
            // An even write disables and acknowledges the IRQ; an odd write enables it.
            b.irqEnabled = odd;
            if (!odd) b.irq = false;
            break;
    }
}

}  // namespace

bool mapperSupported(int mapper) {
    for (int known : kMappers)
        if (known == mapper) return true;
    return false;
}

int parseCart(const uint8_t* image, size_t size, CartInfo* info) {
    *info = {};
    if (size < kHeaderSize || std::memcmp(image, "NES\x1A", 4) != 0) return CART_NOT_INES;
    const uint8_t flags6 = image[6];
    const uint8_t flags7 = image[7];
    // The mapper number is the high nibbles of flags 6 and 7; for example, flags6 0x41 with flags7
    // 0 gives mapper 4 with vertical mirroring.
    info->mapper = (flags6 >> 4) | (flags7 & 0xF0);
    info->trainer = flags6 & 0x04;
    info->battery = flags6 & 0x02;
    info->mirroring = (flags6 & 0x08) ? MIRROR_FOUR : (flags6 & 1) ? MIRROR_VERTICAL : MIRROR_HORIZONTAL;
    info->prgSize = image[4] * 0x4000u;
    info->chrSize = image[5] * 0x2000u;
    info->prgOffset = kHeaderSize + (info->trainer ? kTrainerSize : 0);
    info->chrOffset = info->prgOffset + info->prgSize;
    // The sum is taken in 64 bits so a large header cannot wrap past the size check.
    if (info->prgSize == 0 || static_cast<uint64_t>(info->chrOffset) + info->chrSize > size) return CART_TRUNCATED;
    if (!mapperSupported(info->mapper)) return CART_UNSUPPORTED;
    return CART_OK;
}

void boardPower(Machine& m) {
    Board& b = m.board;
    // Defaults: the first 32 KB, the first 8 KB of CHR and the header's mirroring. MMC1 starts in
    // program mode 3, and UxROM fixes its last 16 KB on top.
    b = {};
    b.prgRamEnabled = true;
    b.prgRamWritable = true;
    setMirroring(m, m.cart.mirroring);
    setPrg32(m, 0);
    setChr(m, 0, 8, 0);
    switch (m.cart.mapper) {
        case 1: b.reg[0] = 0x0C; mmc1Update(m); break;
        case 2: setPrg16(m, 0, 0); setPrg16(m, 2, -1); break;
        case 4: mmc3Update(m); break;
        case 7: setMirroring(m, MIRROR_SINGLE0); break;
    }
}

void boardWrite(Machine& m, uint16_t address, uint8_t value) {
    if (m.cart.mapper == kNsfMapper) {
        if (address >= 0x5FF8 && address <= 0x5FFF)
            m.board.prgWindow[address - 0x5FF8] = (value % m.nsf.banks) * 0x1000u;
        return;
    }
    // Cartridge mappers ignore writes below $8000.
    if (address < 0x8000) return;
    switch (m.cart.mapper) {
        case 1: mmc1Write(m, address, value); break;
        case 2: setPrg16(m, 0, value); break;
        // Bus conflicts: the ROM drives the same lines, so the written value is ANDed with it.
        case 3: setChr(m, 0, 8, value & peek(m, address)); break;
        case 4: mmc3Write(m, address, value); break;
        case 7:
            setPrg32(m, value & 7);
            setMirroring(m, (value & 0x10) ? MIRROR_SINGLE1 : MIRROR_SINGLE0);
            break;
        case 66:
            setPrg32(m, (value >> 4) & 3);
            setChr(m, 0, 8, value & 3);
            break;
    }
}

void boardPpuAddress(Machine& m, uint16_t address) {
    Board& b = m.board;
    const uint16_t a12 = address & 0x1000;
    // On a rise of address bit 12, after at least 3 CPU cycles low, the counter reloads from the
    // latch when it is zero or a reload is pending, otherwise it decrements. It raises the IRQ
    // when it ends at zero while enabled.
    if (a12 && !b.lastA12) {
        // Rises after a long low only: the sprite fetches' short lows do not count.
        if (m.cpu.cycles - b.a12LowSince >= 3) {
            if (b.irqCounter == 0 || b.irqReload) {
                b.irqCounter = b.irqLatch;
                b.irqReload = false;
            } else {
                --b.irqCounter;
            }
            if (b.irqCounter == 0 && b.irqEnabled) b.irq = true;
        }
    } else if (!a12 && b.lastA12) {
        b.a12LowSince = m.cpu.cycles;
    }
    b.lastA12 = a12;
}

// ---- The machine ----

int load(Machine& m, const uint8_t* image, size_t size) {
    CartInfo info;
    const int result = parseCart(image, size, &info);
    // On a parse failure the machine is left unchanged.
    if (result != CART_OK) return result;
    m.cart = info;
    // m.prg and m.chrRom point into image, so the image must outlive its use by the machine.
    m.prg = image + info.prgOffset;
    if (info.chrSize) {
        // The picture unit reads through a writable pointer; the board never writes ROM.
        m.chrRom = image + info.chrOffset;
        m.chr = const_cast<uint8_t*>(m.chrRom);
        m.chrSize = info.chrSize;
        m.chrWritable = false;
    } else {
        // Without CHR ROM the board uses the machine's own 8 KB-class chrRam, which is writable.
        m.chrRom = nullptr;
        m.chr = m.chrRam;
        m.chrSize = sizeof m.chrRam;
        m.chrWritable = true;
    }
    // power leaves PRG and CHR RAM alone, so only loading clears them.
    std::memset(m.prgRam, 0, sizeof m.prgRam);
    std::memset(m.chrRam, 0, sizeof m.chrRam);
    power(m);
    return CART_OK;
}

void power(Machine& m) {
    std::memset(m.ram, 0, sizeof m.ram);
    std::memset(m.nameRam, 0, sizeof m.nameRam);
    m.pad[0] = m.pad[1] = m.padShift[0] = m.padShift[1] = 0;
    m.padStrobe = false;
    m.openBus = 0;
    m.sampleCount = 0;
    cpuPower(m);
    ppuPower(m);
    apuPower(m);
    boardPower(m);
    // cpuReset runs last, after boardPower has set the bank windows.
    cpuReset(m);
}

void reset(Machine& m) {
    // RAM, the board's registers and the bank windows survive a reset.
    ppuReset(m);
    apuReset(m);
    cpuReset(m);
}

void runFrame(Machine& m, uint8_t pad1, uint8_t pad2) {
    // The pads hold for the whole frame. The frame's samples are passed to the sink before
    // runFrame returns.
    m.pad[0] = pad1;
    m.pad[1] = pad2;
    m.ppu.frameDone = false;
    // A jammed processor still lets the picture unit finish its frame.
    while (!m.ppu.frameDone) step(m);
    apuFlush(m);
}

}  // namespace koru::nes
