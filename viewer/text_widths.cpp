// The proportional widths of the ASCII-art mode: one byte per glyph index.
#include "viewer/text.h"

#include "display/font.h"

#include <cstdlib>

namespace koru {

namespace {

// Widths as runs: numbers separated by blanks, "VxN" for N entries of V.
int fillRuns(uint8_t* out, int room, const char* runs) {
    // Writes entries in order and stops at `room`, so a run longer than the space left is cut
    // short. Returns the number written; e.g. "5 8x3" with room 3 gives 5, 8, 8 and returns 3.
    int n = 0;
    const char* p = runs;
    while (*p) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        char* end = nullptr;
        const long value = std::strtol(p, &end, 10);
        long count = 1;
        // An 'x' right after a value makes the following number the repeat count; without one, the
        // value fills a single entry.
        if (*end == 'x') count = std::strtol(end + 1, &end, 10);
        for (long i = 0; i < count && n < room; ++i) out[n++] = static_cast<uint8_t>(value);
        p = end;
    }
    return n;
}

// 0x20-0x2F, the digits, 0x3A-0x7E.
constexpr char kAsciiRuns[] =
    "5 4 8 8 8 8 10 3 5 5 8 8 3 8 3 8 8x10 "
    "3 3 8 8 8 7 11 10 10 11 10 9 9 11 10 4 9 10 9 12 10 11 10 11 10 10 9 10 10 12 10 9 9 5 8 5 7 5 7 8 8 8 8 8 "
    "5 7 8 3 4 7 3 12 8 8 8 8 6 7 6 8 8 10 7 8 7 4 4 4 7";
// 0xA0 and the half-width katakana 0xA1-0xDF.
constexpr char kKanaRuns[] =
    "5 7 7 7 7 7 9 8 7 8 8 8 8 8 7 8 10 10 9 10 10 10 9 10 9 10 9 11 9 10 10 9 9 10 10 10 7 10 10 9 10 8 10 8 9 "
    "10 10 10 7 11 8 10 11 10 8 9 8 11 9 9 9 9 4 4";
// Lead bytes 0x81 to 0x83: trail bytes 0x40-0x7E, then 0x80-0xFC.
constexpr const char* kLeadRuns[3] = {
    "11x5 8x3 16 16 8x6 16 16 12x3 11 16x5 15 16 8 16x7 8x22 16x49 0x11 16x8 0x8 16x7 0x11 16x15 0x7 16x5 8x3 "
    "0x4 16",
    "0x15 11x10 0x7 11 12x3 11 10 12 12 4 10 12 10 15 12 13 11 13 12 12 10 12 11 16 10x3 0x6 9 10 9 10 9 5 9 10 4 "
    "4 10 4 15 10x4 6 9 5 10 8 12 8x3 0x4 12 15 13 15 10 11 12 14 13 15 16 16 14 14 9 13 15 16 13 14 12 14 12 12 "
    "15 16x3 15x4 14 14 13 15 15 14 14 12 14 14 15 16x6 15x3 16x9 14 16x3 13 14 16 14 16 12 14 13 12 14 16 14 14 "
    "16x3 14 15 0x11",
    "12 14 10 13 12 15 12 14 13 15 13 15x3 13 15x3 13 14 16 16 14x3 15 15 16 13 14 12 15x3 12 14 15 14 15 10 11 15 "
    "15 13 15 11 16x3 12 14 14 13 14 14 15x6 14 11 16 12 14 13 16 13 15 10 12 13 12 16 14 14 12 15 16 16 13 14 15 "
    "12 12 0x8 16x24 0x8 16x24 0x38",
};

bool in(int code, int from, int to) { return code >= from && code <= to; }

// Width of the double-byte code lead << 8 | trail for the lead bytes described by ranges.
int rangeWidth(int code) {
    // Lead bytes 0x81 to 0x83 never reach here because build fills them from the runs. Leads with
    // partial ranges test the whole code; the others are decided by the lead alone, and undrawn
    // leads give 0.
    const int lead = code >> 8;
    switch (lead) {
    case 0x84:
        return in(code, 0x8440, 0x8460) || in(code, 0x8470, 0x8491) || in(code, 0x849F, 0x84BE) ? 16 : 0;
    case 0x87:
        return in(code, 0x8740, 0x875D) || in(code, 0x875F, 0x8775) || in(code, 0x877E, 0x879C) ? 16 : 0;
    case 0x88:
        return code >= 0x889F ? 16 : 0;
    case 0x98:
        return in(code, 0x9873, 0x989E) ? 0 : 16;
    case 0xEA:
        return code <= 0xEAA4 ? 16 : 0;
    case 0xED:
        return 8;
    case 0xEE:
        if (code <= 0xEE9E) return 8;
        if (code == 0xEEED || code == 0xEEEE) return 0;
        return 16;
    case 0xFA:
        return code <= 0xFA5B ? 16 : 8;
    case 0xFB:
        return code <= 0xFBBA ? 8 : 16;
    case 0xFC:
        return code <= 0xFC4B ? 16 : 0;
    default:
        break;
    }
    if (in(lead, 0x89, 0x97) || in(lead, 0x99, 0x9F) || in(lead, 0xE0, 0xE9)) return 16;
    if (in(lead, 0xF0, 0xF9)) return 8;
    return 0;   // 0x85, 0x86, 0xEB, 0xEC, 0xEF
}

// Zero-initialised, so every index that no run or range fills (the codes below 0x20, for one)
// reads as 0, meaning not drawn.
uint8_t g_widths[kGlyphCount];
bool g_built = false;

void build() {
    // A room of 0x5F covers 0x20 to 0x7E, so 0x7F and 0x80 to 0x9F stay 0.
    fillRuns(g_widths + 0x20, 0x7F - 0x20, kAsciiRuns);
    fillRuns(g_widths + 0xA0, 0xE0 - 0xA0, kKanaRuns);
    // There are 60 lead rows. Indices 0 to 30 are lead bytes 0x81 to 0x9F, and 31 to 59 are 0xE0
    // to 0xFC, skipping 0xA0 to 0xDF; e.g. index 31 gives 31 + 0xC1 = 0xE0.
    for (int lead = 0; lead < 60; ++lead) {
        uint8_t* row = g_widths + kFirstDoubleByteGlyph + lead * kTrailCodes;
        const int leadByte = lead + (lead < 31 ? 0x81 : 0xC1);
        if (leadByte <= 0x83) {
            fillRuns(row, kTrailCodes, kLeadRuns[leadByte - 0x81]);
            continue;
        }
        for (int t = 0; t < kTrailCodes; ++t) {
            // Trail bytes skip 0x7F: t from 0 to 62 gives 0x40 to 0x7E, and t = 63 gives 0x80.
            const int trailByte = t + (t < 63 ? 0x40 : 0x41);
            row[t] = static_cast<uint8_t>(rangeWidth(leadByte << 8 | trailByte));
        }
    }
    // Set only after every row is filled; proportionalWidths checks it so the table is built once.
    g_built = true;
}

}  // namespace

// The first call builds the table, and later calls return the same static array.
const uint8_t* proportionalWidths() {
    if (!g_built) build();
    return g_widths;
}

}  // namespace koru
