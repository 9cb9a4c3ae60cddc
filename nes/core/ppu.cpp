// The picture unit, dot by dot: 341 dots a line, 262 lines a frame, the background
// fetched eight dots a tile into shift registers, the sprites of each line chosen on the
// line before, and the vertical blank with its NMI.
#include "nes/core/internal.h"

#include <array>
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

// Each bit of a pattern byte spread to the low bit of a four-bit dot, first dot on top.
constexpr auto kSpread = [] {
    std::array<uint32_t, 256> t{};
    for (int b = 0; b < 256; ++b)
        for (int i = 0; i < 8; ++i)
            if (b & (0x80 >> i)) t[b] |= 1u << (28 - 4 * i);
    return t;
}();

void reloadShifters(Ppu& p) {
    const uint32_t tile = kSpread[p.tileLo] | kSpread[p.tileHi] << 1 | (p.atByte & 3) * 0x44444444u;
    p.bgShift = (p.bgShift & 0xFFFFFFFF00000000ull) | tile;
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

// Chooses the sprites of the next line, fetches their patterns (dots 257-320) and draws
// them into the line's sprite buffer, front sprite last.
void evaluateSprites(Machine& m) {
    Ppu& p = m.ppu;
    const int height = (p.ctrl & 0x20) ? 16 : 8;
    const int line = p.line == kPreRenderLine ? -1 : p.line;
    uint8_t found[8];
    int count = 0;
    for (int i = 0; i < 64 && line >= 0; ++i) {
        const int row = line - p.oam[i * 4];
        if (row < 0 || row >= height) continue;
        if (count == 8) {
            p.status |= 0x20;
            break;
        }
        found[count++] = static_cast<uint8_t>(i);
    }
    std::memset(p.spriteLine, 0, sizeof p.spriteLine);
    // Eight pattern fetches happen whatever was found; empty slots fetch tile $FF.
    uint8_t lo[8], hi[8];
    for (int slot = 0; slot < 8; ++slot) {
        const bool used = slot < count;
        const uint8_t* s = used ? p.oam + found[slot] * 4 : nullptr;
        const uint8_t tile = used ? s[1] : 0xFF;
        int row = used ? line - s[0] : 0;
        if (used && (s[2] & 0x80)) row = height - 1 - row;
        uint16_t address;
        if (height == 16) {
            address = static_cast<uint16_t>((tile & 1) << 12 | (tile & 0xFE) << 4 | (row & 8) << 1 | (row & 7));
        } else {
            address = static_cast<uint16_t>((p.ctrl & 0x08) << 9 | tile << 4 | (row & 7));
        }
        lo[slot] = vramRead(m, address);
        hi[slot] = vramRead(m, static_cast<uint16_t>(address | 8));
    }
    for (int slot = count - 1; slot >= 0; --slot) {
        const uint8_t* s = p.oam + found[slot] * 4;
        const uint8_t attr = s[2];
        uint8_t l = lo[slot], h = hi[slot];
        if (attr & 0x40) {
            l = reverseBits(l);
            h = reverseBits(h);
        }
        const uint8_t flags = static_cast<uint8_t>(0x10 | (attr & 3) << 2 | ((attr & 0x20) ? 0x40 : 0) |
                                                   (found[slot] == 0 ? 0x80 : 0));
        for (int column = 0; column < 8 && s[3] + column < kScreenWidth; ++column) {
            const int pixel = ((l >> (7 - column)) & 1) | ((h >> (7 - column)) & 1) << 1;
            if (pixel) p.spriteLine[s[3] + column] = static_cast<uint8_t>(flags | pixel);
        }
    }
}

// ---- One pixel ----

// The colour of dot x of the current line (and the sprite 0 hit it makes).
inline uint8_t pixelAt(Ppu& p, int x) {
    uint8_t bg = 0;
    // Left of x 8 the mask's clipping bits count; elsewhere only the enable bits.
    const uint8_t show = x >= 8 ? p.mask : static_cast<uint8_t>(p.mask & (p.mask << 2));
    if (show & 0x08) {
        bg = (p.bgShift >> (60 - 4 * p.fineX)) & 0x0F;
        if (!(bg & 3)) bg = 0;
    }
    const uint8_t sprite = (show & 0x10) ? p.spriteLine[x] : 0;
    if ((sprite & 0x80) && bg && x != 255) p.status |= 0x40;
    const uint8_t index = (sprite && (!(sprite & 0x40) || !bg)) ? (sprite & 0x1F) : bg;
    return static_cast<uint8_t>(p.palette[index] & ((p.mask & 1) ? 0x30 : 0x3F));
}

// ---- One dot ----

// Dots 257-340 and 0 of a rendered line: sprites for the next line, the prefetch of the next
// line's first two tiles, and the scroll copies.
void lineEnd(Machine& m, int dot) {
    Ppu& p = m.ppu;
    if (dot == 257) {
        p.bgShift <<= 4;
        reloadShifters(p);
        p.v = static_cast<uint16_t>((p.v & ~0x041F) | (p.t & 0x041F));
        evaluateSprites(m);
    } else if (dot >= 321 && dot <= 336) {
        if (dot >= 322) p.bgShift <<= 4;
        backgroundFetch(m, dot);
    } else if (dot == 337) {
        p.bgShift <<= 4;
        vramRead(m, static_cast<uint16_t>(0x2000 | (p.v & 0x0FFF)));   // two unused name-table fetches
    } else if (dot == 339) {
        vramRead(m, static_cast<uint16_t>(0x2000 | (p.v & 0x0FFF)));
    }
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

inline void dot(Machine& m) {
    Ppu& p = m.ppu;
    const int d = p.dot;
    if (p.line < 240 || p.line == kPreRenderLine) {
        if (renderingOn(p)) {
            if (d >= 1 && d <= 256) {
                if (d >= 2) p.bgShift <<= 4;
                if (p.line < 240) m.frame[p.line * kScreenWidth + d - 1] = pixelAt(p, d - 1);
                backgroundFetch(m, d);
                if (d == 256) incrementY(p);
            } else if (d > 256) {
                lineEnd(m, d);
                // On odd frames the pre-render line is one dot shorter while rendering.
                if (d == 339 && p.line == kPreRenderLine && p.oddFrame) p.dot = 340;
            }
        } else if (p.line < 240 && d >= 1 && d <= 256) {
            const uint8_t backdrop = (p.v & 0x3F00) == 0x3F00 ? p.palette[paletteIndex(p.v)] : p.palette[0];
            m.frame[p.line * kScreenWidth + d - 1] = static_cast<uint8_t>(backdrop & ((p.mask & 1) ? 0x30 : 0x3F));
        }
        if (p.line == kPreRenderLine && d == 1) {
            p.status &= ~0xE0;
            updateNmi(m);
        }
    } else if (p.line == kVblankLine && d == 1) {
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
    Ppu& p = m.ppu;
    // Most cycles fall wholly inside a line's 256 picture dots or in the vertical blank;
    // those take a short way, everything else goes dot by dot.
    if (p.line < 240 && p.dot >= 2 && p.dot <= 253 && renderingOn(p)) {
        // Pixels go to a local first: a store into the frame could alias the unit's state.
        uint8_t out[3];
        const int first = p.dot;
        for (int i = 0; i < 3; ++i) {
            p.bgShift <<= 4;
            out[i] = pixelAt(p, first + i - 1);
            backgroundFetch(m, first + i);
        }
        p.dot = first + 3;
        std::memcpy(m.frame + p.line * kScreenWidth + first - 1, out, sizeof out);
        return;
    }
    if (p.line > kVblankLine && p.line < kPreRenderLine && p.dot <= 337) {
        p.dot += 3;
        return;
    }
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
