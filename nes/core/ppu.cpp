// The picture unit, dot by dot: 341 dots a line, 262 lines a frame, the background
// fetched eight dots a tile into shift registers, the sprites of each line chosen on the
// line before, and the vertical blank with its NMI.
#include "nes/core/internal.h"

#include <cstring>

namespace koru::nes {

namespace {

constexpr int kPreRenderLine = 261;
constexpr int kVblankLine = 241;

bool renderingOn(const Ppu& p) { return p.mask & 0x18; }

void updateNmi(Machine& m) {
    Ppu& p = m.ppu;
    const bool line = (p.status & 0x80) && (p.ctrl & 0x80);
    if (line && !p.nmiLine) m.cpu.nmiPending = true;
    p.nmiLine = line;
}

uint8_t& nameByte(Machine& m, uint16_t address) {
    return m.nameRam[m.board.nameWindow[(address >> 10) & 3] + (address & 0x3FF)];
}

uint8_t paletteIndex(uint16_t address) {
    uint8_t i = address & 0x1F;
    if ((i & 0x13) == 0x10) i &= 0x0F;   // $3F10/14/18/1C mirror the background's entries
    return i;
}

uint8_t vramRead(Machine& m, uint16_t address) {
    address &= 0x3FFF;
    if (m.cart.mapper == 4) boardPpuAddress(m, address);
    if (address < 0x2000) return chrRead(m, address);
    if (address < 0x3F00) return nameByte(m, address);
    return m.ppu.palette[paletteIndex(address)];
}

void vramWrite(Machine& m, uint16_t address, uint8_t value) {
    address &= 0x3FFF;
    if (address < 0x2000) {
        if (m.chrWritable) m.chr[m.board.chrWindow[address >> 10] + (address & 0x3FF)] = value;
    } else if (address < 0x3F00) {
        nameByte(m, address) = value;
    } else {
        m.ppu.palette[paletteIndex(address)] = value & 0x3F;
    }
}

// ---- Scrolling: the loopy address v = yyy NN YYYYY XXXXX ----

void incrementX(Ppu& p) {
    if ((p.v & 0x1F) == 31) {
        p.v = static_cast<uint16_t>((p.v & ~0x1F) ^ 0x400);
    } else {
        ++p.v;
    }
}

void incrementY(Ppu& p) {
    if ((p.v & 0x7000) != 0x7000) {
        p.v = static_cast<uint16_t>(p.v + 0x1000);
        return;
    }
    p.v &= ~0x7000;
    int y = (p.v >> 5) & 0x1F;
    if (y == 29) {
        y = 0;
        p.v ^= 0x800;
    } else if (y == 31) {
        y = 0;
    } else {
        ++y;
    }
    p.v = static_cast<uint16_t>((p.v & ~0x3E0) | y << 5);
}

// ---- Background ----

void reloadShifters(Ppu& p) {
    p.bgLo = static_cast<uint16_t>((p.bgLo & 0xFF00) | p.tileLo);
    p.bgHi = static_cast<uint16_t>((p.bgHi & 0xFF00) | p.tileHi);
    p.atLo = static_cast<uint16_t>((p.atLo & 0xFF00) | ((p.atByte & 1) ? 0xFF : 0));
    p.atHi = static_cast<uint16_t>((p.atHi & 0xFF00) | ((p.atByte & 2) ? 0xFF : 0));
}

void backgroundFetch(Machine& m, int dot) {
    Ppu& p = m.ppu;
    switch (dot & 7) {
        case 1:
            reloadShifters(p);
            p.ntByte = vramRead(m, static_cast<uint16_t>(0x2000 | (p.v & 0x0FFF)));
            break;
        case 3: {
            const uint8_t at = vramRead(m, static_cast<uint16_t>(0x23C0 | (p.v & 0x0C00) | ((p.v >> 4) & 0x38) | ((p.v >> 2) & 7)));
            const int shift = ((p.v >> 4) & 4) | (p.v & 2);
            p.atByte = (at >> shift) & 3;
            break;
        }
        case 5:
            p.tileLo = vramRead(m, static_cast<uint16_t>(((p.ctrl & 0x10) << 8) | p.ntByte << 4 | ((p.v >> 12) & 7)));
            break;
        case 7:
            p.tileHi = vramRead(m, static_cast<uint16_t>(((p.ctrl & 0x10) << 8) | p.ntByte << 4 | ((p.v >> 12) & 7) | 8));
            break;
        case 0:
            incrementX(p);
            break;
    }
}

// ---- Sprites ----

uint8_t reverseBits(uint8_t b) {
    b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// Chooses the sprites of the next line and fetches their patterns (dots 257-320).
void evaluateSprites(Machine& m) {
    Ppu& p = m.ppu;
    const int height = (p.ctrl & 0x20) ? 16 : 8;
    const int line = p.line == kPreRenderLine ? -1 : p.line;
    uint8_t found[8];
    int count = 0;
    p.spriteZeroOnLine = false;
    for (int i = 0; i < 64; ++i) {
        const int row = line - p.oam[i * 4];
        if (row < 0 || row >= height) continue;
        if (count == 8) {
            p.status |= 0x20;
            break;
        }
        if (i == 0) p.spriteZeroOnLine = true;
        found[count++] = static_cast<uint8_t>(i);
    }
    p.spriteCount = static_cast<uint8_t>(count);
    // Eight pattern fetches happen whatever was found; empty slots fetch tile $FF.
    for (int slot = 0; slot < 8; ++slot) {
        const bool used = slot < count && line >= 0;
        const uint8_t* s = used ? p.oam + found[slot] * 4 : nullptr;
        const uint8_t tile = used ? s[1] : 0xFF;
        const uint8_t attr = used ? s[2] : 0;
        int row = used ? line - s[0] : 0;
        if (attr & 0x80) row = height - 1 - row;
        uint16_t address;
        if (height == 16) {
            address = static_cast<uint16_t>((tile & 1) << 12 | (tile & 0xFE) << 4 | (row & 8) << 1 | (row & 7));
        } else {
            address = static_cast<uint16_t>((p.ctrl & 0x08) << 9 | tile << 4 | (row & 7));
        }
        uint8_t lo = vramRead(m, address);
        uint8_t hi = vramRead(m, static_cast<uint16_t>(address | 8));
        if (!used) continue;
        if (attr & 0x40) {
            lo = reverseBits(lo);
            hi = reverseBits(hi);
        }
        p.spriteX[slot] = s[3];
        p.spriteAttr[slot] = attr;
        p.spriteLo[slot] = lo;
        p.spriteHi[slot] = hi;
    }
    if (line < 0) p.spriteCount = 0;
}

// ---- One pixel ----

void renderPixel(Machine& m, int x) {
    Ppu& p = m.ppu;
    uint8_t bg = 0;
    if ((p.mask & 0x08) && (x >= 8 || (p.mask & 0x02))) {
        const int bit = 15 - p.fineX;
        const int pixel = ((p.bgLo >> bit) & 1) | ((p.bgHi >> bit) & 1) << 1;
        if (pixel) bg = static_cast<uint8_t>(pixel | (((p.atLo >> bit) & 1) | ((p.atHi >> bit) & 1) << 1) << 2);
    }
    uint8_t sprite = 0;
    bool behind = false;
    if ((p.mask & 0x10) && (x >= 8 || (p.mask & 0x04))) {
        for (int i = 0; i < p.spriteCount; ++i) {
            const int column = x - p.spriteX[i];
            if (column < 0 || column > 7) continue;
            const int pixel = ((p.spriteLo[i] >> (7 - column)) & 1) | ((p.spriteHi[i] >> (7 - column)) & 1) << 1;
            if (!pixel) continue;
            if (i == 0 && p.spriteZeroOnLine && bg && x != 255) p.status |= 0x40;
            sprite = static_cast<uint8_t>(0x10 | (p.spriteAttr[i] & 3) << 2 | pixel);
            behind = p.spriteAttr[i] & 0x20;
            break;
        }
    }
    const uint8_t index = (sprite && (!behind || !bg)) ? sprite : bg;
    const uint8_t colour = p.palette[index & 0x1F];
    m.frame[p.line * kScreenWidth + x] = static_cast<uint8_t>(colour & ((p.mask & 1) ? 0x30 : 0x3F));
}

void shiftBackground(Ppu& p) {
    p.bgLo = static_cast<uint16_t>(p.bgLo << 1);
    p.bgHi = static_cast<uint16_t>(p.bgHi << 1);
    p.atLo = static_cast<uint16_t>(p.atLo << 1);
    p.atHi = static_cast<uint16_t>(p.atHi << 1);
}

// ---- One dot ----

void renderDot(Machine& m) {
    Ppu& p = m.ppu;
    const int dot = p.dot;
    const bool visible = p.line < 240;
    if (visible && dot >= 1 && dot <= 256) renderPixel(m, dot - 1);
    if ((dot >= 2 && dot <= 257) || (dot >= 322 && dot <= 337)) shiftBackground(p);
    if ((dot >= 1 && dot <= 256) || (dot >= 321 && dot <= 336)) {
        backgroundFetch(m, dot);
    } else if (dot == 257) {
        reloadShifters(p);
        p.v = static_cast<uint16_t>((p.v & ~0x041F) | (p.t & 0x041F));
        evaluateSprites(m);
    } else if (dot == 337 || dot == 339) {
        vramRead(m, static_cast<uint16_t>(0x2000 | (p.v & 0x0FFF)));   // two unused name-table fetches
    }
    if (dot == 256) incrementY(p);
    if (p.line == kPreRenderLine && dot >= 280 && dot <= 304) p.v = static_cast<uint16_t>((p.v & ~0x7BE0) | (p.t & 0x7BE0));
}

void advance(Machine& m) {
    Ppu& p = m.ppu;
    if (++p.dot <= 340) return;
    p.dot = 0;
    if (++p.line > kPreRenderLine) {
        p.line = 0;
        p.oddFrame = !p.oddFrame;
        ++p.frames;
    }
}

void dot(Machine& m) {
    Ppu& p = m.ppu;
    if (p.line < 240 || p.line == kPreRenderLine) {
        if (renderingOn(p)) {
            renderDot(m);
            // On odd frames the pre-render line is one dot shorter while rendering.
            if (p.line == kPreRenderLine && p.dot == 339 && p.oddFrame) p.dot = 340;
        } else if (p.line < 240 && p.dot >= 1 && p.dot <= 256) {
            const uint8_t backdrop = (p.v & 0x3F00) == 0x3F00 ? p.palette[paletteIndex(p.v)] : p.palette[0];
            m.frame[p.line * kScreenWidth + p.dot - 1] = static_cast<uint8_t>(backdrop & ((p.mask & 1) ? 0x30 : 0x3F));
        }
        if (p.line == kPreRenderLine && p.dot == 1) {
            p.status &= ~0xE0;
            updateNmi(m);
        }
    } else if (p.line == kVblankLine && p.dot == 1) {
        p.status |= 0x80;
        p.frameDone = true;
        updateNmi(m);
    }
    advance(m);
}

}  // namespace

void ppuPower(Machine& m) {
    Ppu& p = m.ppu;
    p = {};
    static constexpr uint8_t kBootPalette[32] = {
        0x09, 0x01, 0x00, 0x01, 0x00, 0x02, 0x02, 0x0D, 0x08, 0x10, 0x08, 0x24, 0x00, 0x00, 0x04, 0x2C,
        0x09, 0x01, 0x34, 0x03, 0x00, 0x04, 0x00, 0x14, 0x08, 0x3A, 0x00, 0x02, 0x00, 0x20, 0x2C, 0x08};
    std::memcpy(p.palette, kBootPalette, sizeof p.palette);
}

void ppuReset(Machine& m) {
    Ppu& p = m.ppu;
    p.ctrl = p.mask = 0;
    p.w = false;
    p.t = 0;
    p.fineX = 0;
    p.readBuffer = 0;
    p.oddFrame = false;
    updateNmi(m);
}

void ppuTick(Machine& m) {
    dot(m);
    dot(m);
    dot(m);
}

uint8_t ppuReadRegister(Machine& m, uint16_t address) {
    Ppu& p = m.ppu;
    switch (address & 7) {
        case 2: {
            const uint8_t value = static_cast<uint8_t>((p.status & 0xE0) | (p.latch & 0x1F));
            p.status &= ~0x80;
            p.w = false;
            updateNmi(m);
            p.latch = value;
            return value;
        }
        case 4:
            p.latch = p.oam[p.oamAddr];
            return p.latch;
        case 7: {
            uint8_t value;
            if ((p.v & 0x3FFF) >= 0x3F00) {
                // Palette reads are immediate; the buffer takes the name-table byte beneath.
                value = static_cast<uint8_t>((vramRead(m, p.v) & 0x3F) | (p.latch & 0xC0));
                p.readBuffer = vramRead(m, static_cast<uint16_t>(p.v - 0x1000));
            } else {
                value = p.readBuffer;
                p.readBuffer = vramRead(m, p.v);
            }
            p.v = static_cast<uint16_t>((p.v + ((p.ctrl & 0x04) ? 32 : 1)) & 0x7FFF);
            p.latch = value;
            return value;
        }
        default:
            return p.latch;   // write-only registers read back the last value on the bus
    }
}

void ppuWriteRegister(Machine& m, uint16_t address, uint8_t value) {
    Ppu& p = m.ppu;
    p.latch = value;
    switch (address & 7) {
        case 0:
            p.ctrl = value;
            p.t = static_cast<uint16_t>((p.t & ~0x0C00) | (value & 3) << 10);
            updateNmi(m);
            break;
        case 1: p.mask = value; break;
        case 3: p.oamAddr = value; break;
        case 4: p.oam[p.oamAddr++] = value; break;
        case 5:
            if (!p.w) {
                p.t = static_cast<uint16_t>((p.t & ~0x1F) | value >> 3);
                p.fineX = value & 7;
            } else {
                p.t = static_cast<uint16_t>((p.t & ~0x73E0) | (value & 7) << 12 | (value & 0xF8) << 2);
            }
            p.w = !p.w;
            break;
        case 6:
            if (!p.w) {
                p.t = static_cast<uint16_t>((p.t & 0x00FF) | (value & 0x3F) << 8);
            } else {
                p.t = static_cast<uint16_t>((p.t & 0x7F00) | value);
                p.v = p.t;
            }
            p.w = !p.w;
            break;
        case 7:
            vramWrite(m, p.v, value);
            p.v = static_cast<uint16_t>((p.v + ((p.ctrl & 0x04) ? 32 : 1)) & 0x7FFF);
            break;
    }
}

}  // namespace koru::nes
