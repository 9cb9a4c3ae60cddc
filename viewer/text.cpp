// The text viewer: character-set detection, line counting, conversion to Shift-JIS and the
// view itself. Log prefixes "textdetect: ", "textcount: ".
#include "viewer/text.h"

#include "core/pads.h"
#include "display/draw.h"
#include "display/font.h"
#include "settings/message.h"
#include "platform/platform.h"
#include "viewer/viewer.h"

#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace koru {

// Generated at build time from the C library's CP932 converter (scripts/mksjis.cpp).
extern const uint16_t kSjisToUnicode[11280];

// The one nonzero starting value, 8, matches the tab width setTextViewSettings falls back to; the
// view's toggles change these fields in place, so a change lasts into later views.
TextViewSettings textViewSettings{0, 8, 0, 0};

namespace {

// Tab widths run from kTabWidthMin to kTabWidthMax; setTextViewSettings replaces any value outside
// with 8, and nextTabWidth wraps back to the minimum.
constexpr int kTabWidthMin = 2;
constexpr int kTabWidthMax = 12;
// clampView keeps the first shown column at most this limit minus the visible columns, so
// horizontal scrolling stops there.
constexpr int kColumnLimit = 0x4000;
// textViewColumns gives these columns to the text when numbers are hidden, and countLines adds
// them to the wrap width.
constexpr int kNumberColumns = 6;     // the line-number area when shown
constexpr int kBaseMargin = 11;       // text columns - 11 are shown (with numbers)

// ---- Character sets ----

struct CharsetName {
    int code;
    const char* name;
};
// The order of this table is the cycle nextCharset steps through: AUTO, ASCII, SJIS, EUCJP, JIS,
// UTF8 and back to AUTO. CS_BINARY, which textdetect can return, is not listed, so charsetName
// gives "?" for it.
constexpr CharsetName kCharsets[] = {
    {CS_AUTO, "AUTO"}, {CS_ASCII, "ASCII"}, {CS_SJIS, "SJIS"}, {CS_EUCJP, "EUCJP"}, {CS_JIS, "JIS"}, {CS_UTF8, "UTF8"},
};

// textdetect scores a lead byte followed by a trail byte as one two-byte Shift-JIS character;
// either test alone says nothing about a character.
bool isSjisLead(unsigned c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
bool isSjisTrail(unsigned c) { return c >= 0x40 && c <= 0xFC && c != 0x7F; }
// An EUC-JP two-byte character takes both bytes from this range; the JIS range is the printable
// 7-bit set that kanji-mode pairs are made of.
bool isEucByte(unsigned c) { return c >= 0xA1 && c <= 0xFE; }
bool isJisByte(unsigned c) { return c >= 0x21 && c <= 0x7E; }

// ---- ISO-2022-JP ----

enum JisMode { JIS_ASCII, JIS_ROMAN, JIS_KANA, JIS_KANJI };

// The mode switch at p (ESC sequences, SO, SI), shared by detection and conversion. Returns
// the bytes it takes (0: not a switch), the new mode, and its detection score.
struct JisSwitch {
    int length;
    int score;
};
// mode changes only when a switch is recognised. SO keeps the mode it leaves in saved so SI can
// return to it, and SI then resets saved to ASCII. Scores: 4 for the kanji and kana escapes, 3 for
// the ASCII and Roman ones, 2 for SO, and 2 or 1 for SI depending on whether the restored mode is
// double-byte or kana.
JisSwitch jisSwitch(const uint8_t* p, const uint8_t* end, JisMode& mode, JisMode& saved) {
    // Reads beyond the data give its last byte instead. Example: data ending in ESC '(' compares
    // '(' as the third byte, and no switch matches.
    auto at = [&](int k) -> unsigned { return p + k < end ? p[k] : end[-1]; };
    const unsigned c = p[0];
    if (c == 0x1B) {
        const unsigned a = at(1), b = at(2);
        if ((a == '$' || a == '&') && (b == '@' || b == 'B')) {
            mode = JIS_KANJI;
            return {3, 4};
        }
        if (a == '(' && b == 'B') {
            mode = JIS_ASCII;
            return {3, 3};
        }
        if (a == '(' && b == 'J') {
            mode = JIS_ROMAN;
            return {3, 3};
        }
        if (a == '(' && b == 'I') {
            mode = JIS_KANA;
            return {3, 4};
        }
        // An ESC with no recognised sequence after it is not a switch; the caller scores or copies
        // it as an ordinary byte.
        return {0, 0};
    }
    if (c == 0x0E) {
        saved = mode;
        mode = JIS_KANA;
        return {1, 2};
    }
    if (c == 0x0F) {
        mode = saved;
        saved = JIS_ASCII;
        return {1, (mode == JIS_KANA || mode == JIS_KANJI) ? 2 : 1};
    }
    return {0, 0};
}

// The JIS X 0208 row and cell (each 0 to 93) as a Shift-JIS pair.
int jisPair(char* out, unsigned first, unsigned second) {
    // Example: EUC bytes B0 A1 give first 15 and second 0, so n = 1410, lead 7 and trail 94, and
    // the pair written is 0x88, 0x9F (94 + 0x40 + 1).
    const unsigned n = first * 94 + second;
    // Each lead byte covers 188 cells, two rows. Leads 0 to 30 map to 0x81..0x9F and 31 up map
    // from 0xE0, skipping 0xA0..0xDF; a trail above 62 skips 0x7F.
    const unsigned lead = n / 188, trail = n % 188;
    out[0] = static_cast<char>(lead + (lead <= 30 ? 0x81 : 0xC1));
    out[1] = static_cast<char>(trail + 0x40 + (trail > 62 ? 1 : 0));
    return 2;
}

// ---- Unicode to Shift-JIS ----

uint16_t* g_unicodeTable = nullptr;

// Builds the reverse of kSjisToUnicode once, into a static table with one glyph code per 16-bit
// value. ASCII maps to itself, U+FF61..U+FF9F to the single bytes 0xA1..0xDF, and each double-byte
// entry to kFirstDoubleByteGlyph plus its index; everything else stays '?'.
void buildUnicodeTable() {
    static uint16_t table[0x10000];
    for (uint16_t& v : table) v = '?';
    for (int c = 0; c < 0x80; ++c) table[c] = static_cast<uint16_t>(c);
    for (int c = 0xFF61; c <= 0xFF9F; ++c) table[c] = static_cast<uint16_t>(c - 0xFF61 + 0xA1);
    for (int n = 0; n < 11280; ++n) {
        const uint16_t code = kSjisToUnicode[n];
        // Zero entries and surrogate values name no single character and are skipped.
        if (code == 0 || (code >= 0xD800 && code <= 0xDFFF)) continue;
        // When several double-byte codes give the same Unicode value, the first in table order
        // keeps the slot, since later ones find it already filled.
        if (table[code] == '?') table[code] = static_cast<uint16_t>(kFirstDoubleByteGlyph + n);
    }
    // Set only after the table is filled, so unicodeToSjis never reads a partial table.
    g_unicodeTable = table;
}

// One UTF-8 character at p: its value and length, or length 0 when the bytes there are not
// a valid, shortest form.
struct Utf8Char {
    uint32_t value;
    int length;
};
// Lead bytes 0x80..0xBF and 0xF8..0xFF are refused at once. Example: E2 82 AC builds 0x2, then
// 0x82, then 0x20AC, which is at least 0x800, giving {0x20AC, 3}. C0 80 builds 0, which is below
// 0x80, so it is refused as overlong.
Utf8Char decodeUtf8(const uint8_t* p, const uint8_t* end) {
    const unsigned c = p[0];
    if (c < 0x80) return {c, 1};
    int length;
    uint32_t value;
    uint32_t minimum;
    if (c >= 0xC0 && c <= 0xDF) {
        length = 2, value = c & 0x1F, minimum = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3, value = c & 0x0F, minimum = 0x800;
    } else if (c >= 0xF0 && c <= 0xF7) {
        length = 4, value = c & 0x07, minimum = 0x10000;
    } else {
        return {0, 0};
    }
    // A character cut off by the end of the data is refused rather than read past end.
    if (end - p < length) return {0, 0};
    for (int k = 1; k < length; ++k) {
        if ((p[k] & 0xC0) != 0x80) return {0, 0};
        value = value << 6 | (p[k] & 0x3F);
    }
    if (value < minimum) return {0, 0};
    // UTF-16 surrogate halves and values above U+10FFFF are refused as well.
    if (length == 3 && value >= 0xD800 && value <= 0xDFFF) return {0, 0};
    if (length == 4 && value > 0x10FFFF) return {0, 0};
    return {value, length};
}

}  // namespace

// Any code not in kCharsets gives "?".
const char* charsetName(int set) {
    for (const CharsetName& c : kCharsets)
        if (c.code == set) return c.name;
    return "?";
}

// An unknown set, CS_BINARY included, steps to CS_AUTO.
int nextCharset(int set) {
    constexpr int count = sizeof kCharsets / sizeof kCharsets[0];
    for (int i = 0; i < count; ++i)
        if (kCharsets[i].code == set) return kCharsets[(i + 1) % count].code;
    return CS_AUTO;
}

// ---- Detection ----

// Bytes that every candidate reads alike when it is between characters: printable ASCII
// but '<' (the thread score's pairs); and the bytes of the text score's pairs.
struct ByteClasses {
    // plain leaves out '<', so the fast path in textdetect never swallows a "<>" pair the thread
    // score must see.
    bool plain[256];
    // 1 for bytes 0x40..0x7E, the range txt looks for in two consecutive bytes.
    uint8_t pairing[256];
    constexpr ByteClasses() : plain(), pairing() {
        for (int c = 0x20; c <= 0x7E; ++c) plain[c] = c != '<';
        for (int c = 0x40; c <= 0x7E; ++c) pairing[c] = 1;
    }
};
// Filled at compile time by the constexpr constructor.
constexpr ByteClasses kClasses;

// Scores the data as each candidate set in one pass, with its own cursor per candidate so
// multi-byte characters are stepped over in each set's own way. Valid characters add and
// unexpected bytes subtract; the highest score wins, and kind comes from the side scores. Null or
// empty data leaves every score 0, and the tie rules then give CS_BINARY with TEXT_KIND_TEXT.
int textdetect(const uint8_t* data, size_t size, int* kind) {
    platform::dbgprintf("textdetect: detecting charset...");
    long asc = 0, sjis = 0, euc = 0, jis = 0, utf8 = 0, bin = 0, txt = 0, thread = 0;
    if (data && size > 0) {
        const uint8_t* const end = data + size;
        // Each Next pointer is the first byte that candidate has not yet consumed; a byte before
        // it is the second or third byte of a character already scored.
        const uint8_t* sjisNext = data;
        const uint8_t* eucNext = data;
        const uint8_t* jisNext = data;
        const uint8_t* utf8Next = data;
        // The JIS mode carries over from line to line across the whole data.
        JisMode mode = JIS_ASCII, saved = JIS_ASCII;
        // "<>" pairs seen on the current line, scored and reset at each LF.
        int pairs = 0;
        for (const uint8_t* p = data; p < end; ++p) {
            // A run of plain bytes with every candidate between characters (and JIS in a
            // mode where such a byte scores one) adds the same to each, so it is counted
            // in one go; its last byte is left to the full step, which sees the byte after.
            if (kClasses.plain[*p] && p >= sjisNext && p >= eucNext && p >= jisNext && p >= utf8Next &&
                (mode == JIS_ASCII || mode == JIS_ROMAN)) {
                const uint8_t* q = p;
                // txt's share of the run, kept apart from the per-line pairs above.
                long pairs = 0;
                // Example: "abc" then LF gives n = 3 and txt += 2 (ab, bc), and the LF gets the
                // full step.
                while (q + 1 < end && kClasses.plain[*q]) {
                    pairs += kClasses.pairing[q[0]] & kClasses.pairing[q[1]];
                    ++q;
                }
                const long n = q - p;
                asc += n;
                sjis += n;
                euc += n;
                jis += n;
                utf8 += n;
                txt += pairs;
                sjisNext = eucNext = jisNext = utf8Next = q;
                p = q;
                if (p >= end) break;
            }
            // Following bytes, clamped to the last byte of the data.
            const unsigned c = *p;
            // At the end the last byte stands in for its follower, so a pair test there compares
            // that byte with itself.
            const unsigned n1 = p + 1 < end ? p[1] : end[-1];
            const unsigned n2 = p + 2 < end ? p[2] : end[-1];

            // asc, bin, txt and the thread score look at every byte.
            if (c >= 0x01 && c <= 0x7F) ++asc;
            if ((c == 0xCD && n1 == 0xCD) || (c == 0xC4 && n1 == 0xC4)) asc += 4;
            if (c == 0x80 || c == 0xA0 || c >= 0xFD) asc += 2;
            // Every byte below 0x20 except tab, LF and CR, and 0xFF, counts as binary; NUL and
            // 0xFF add 5 in all.
            if (c <= 0x08 || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F) || c == 0xFF) ++bin;
            if (c == 0x00 || c == 0xFF) bin += 4;
            // Adjacent bytes both in 0x40..0x7E, such as two letters, raise txt, so ordinary prose
            // outweighs bin.
            if (c >= 0x40 && c <= 0x7E && n1 >= 0x40 && n1 <= 0x7E) ++txt;
            if (c == '<' && n1 == '>') ++pairs;
            if (c == '\n') {
                // A line with exactly four "<>" pairs adds 30 to the thread score and any other
                // line takes 5 off, so thread-like lines must dominate.
                thread += pairs == 4 ? 30 : -5;
                pairs = 0;
            }

            if (p >= sjisNext) {
                sjisNext = p + 1;
                // Single bytes are ASCII without NUL or 0xA1..0xDF; a valid lead and trail score 2
                // and consume both bytes; anything else, NUL included, costs 1.
                if ((c >= 0x01 && c <= 0x7F) || (c >= 0xA1 && c <= 0xDF)) {
                    ++sjis;
                } else if (isSjisLead(c) && isSjisTrail(n1)) {
                    sjis += 2;
                    sjisNext = p + 2;
                } else {
                    --sjis;
                }
            }

            if (p >= eucNext) {
                eucNext = p + 1;
                if (c >= 0x01 && c <= 0x7F) {
                    ++euc;
                } else if ((isEucByte(c) && isEucByte(n1)) || (c == 0x8E && n1 >= 0xA1 && n1 <= 0xDF)) {
                    euc += 2;
                    eucNext = p + 2;
                } else if (c == 0x8F && isEucByte(n1) && isEucByte(n2)) {
                    euc += 3;
                    eucNext = p + 3;
                } else {
                    --euc;
                }
            }

            if (p >= jisNext) {
                jisNext = p + 1;
                // A switch moves the shared mode and consumes its whole sequence before the next
                // byte is scored.
                const JisSwitch s = jisSwitch(p, end, mode, saved);
                if (s.length) {
                    jis += s.score;
                    jisNext = p + s.length;
                } else if (mode == JIS_ASCII) {
                    // In ASCII mode NUL, an unrecognised ESC or a high byte costs 2.
                    jis += (c >= 0x01 && c <= 0x7F && c != 0x1B) ? 1 : -2;
                } else if (mode == JIS_ROMAN) {
                    jis += (c < 0x80 || (c >= 0xA1 && c <= 0xDF)) ? 1 : -1;
                } else if (mode == JIS_KANA) {
                    jis += (c >= 0x21 && c <= 0x5F) ? 2 : 0;
                } else {
                    // Kanji mode takes bytes two at a time even when they do not form a pair, so
                    // later pairs stay aligned.
                    jis += (isJisByte(c) && isJisByte(n1)) ? 3 : -1;
                    jisNext = p + 2;
                }
            }

            if (p >= utf8Next) {
                utf8Next = p + 1;
                if (c >= 0x01 && c <= 0x7F) {
                    ++utf8;
                } else {
                    const Utf8Char u = decodeUtf8(p, end);
                    // decodeUtf8 gives length 1 only below 0x80, so here a valid character is 2 to
                    // 4 bytes; NUL and invalid bytes cost 1 and the next byte is tried.
                    if (u.length > 1) {
                        utf8 += u.length;
                        utf8Next = p + u.length;
                    } else {
                        --utf8;
                    }
                }
            }
        }
    }

    // Later candidates win ties.
    int best = CS_SJIS;
    // SJIS starts as best. For printable ASCII text with LF ends every character-set score is
    // equal and bin is 0, so ASCII, the last of those in order, wins.
    long bestScore = sjis;
    const struct {
        int set;
        long score;
    } order[] = {{CS_EUCJP, euc}, {CS_UTF8, utf8}, {CS_JIS, jis}, {CS_ASCII, asc}, {CS_BINARY, bin}};
    for (const auto& o : order)
        if (o.score >= bestScore) {
            best = o.set;
            bestScore = o.score;
        }
    // Thread needs a score above both txt and bin; otherwise binary when bin exceeds txt, else
    // text.
    if (kind) *kind = (thread > txt && thread > bin) ? TEXT_KIND_THREAD : txt < bin ? TEXT_KIND_BINARY : TEXT_KIND_TEXT;
    platform::dbgprintf("textdetect:%d txt=%d,bin=%d,2ch=%d,\n\tasc=%d,sjis=%d,euc=%d,jis=%d,utf8=%d pts.\n", best,
                        static_cast<int>(txt), static_cast<int>(bin), static_cast<int>(thread), static_cast<int>(asc),
                        static_cast<int>(sjis), static_cast<int>(euc), static_cast<int>(jis), static_cast<int>(utf8));
    return best;
}

// ---- Line counting ----

// The first CR or LF in [p, limit), or limit; sixteen bytes a step where the machine can.
static const uint8_t* findLineEnd(const uint8_t* p, const uint8_t* limit) {
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    for (; limit - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Each set bit of the mask is a CR or LF; the trailing-zero count of the mask is the
        // offset of the first.
        const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
        if (hits) return p + __builtin_ctz(static_cast<unsigned>(hits));
    }
#endif
    while (p < limit && *p != '\r' && *p != '\n') ++p;
    return p;
}

// Each line's start and length, its break bytes included, go into lines when non-null; a
// zero-length entry follows the last line, so lines needs maxLines + 1 entries. Example "a\r\nb":
// {0,3}, {3,1}, then {4,0}, returning 2. Empty data still gives one empty line.
int textcount(const uint8_t* data, size_t size, TextLine* lines, int wrap, int maxLines) {
    platform::dbgprintf("textcount: counting lines...");
    if (maxLines < 1) return 0;
    // A negative wrap means the screen width less the margin; 0 means no wrapping.
    if (wrap < 0) wrap = textColumns - kBaseMargin;
    if (wrap < 0) wrap = 0;
    if (!data) size = 0;
    const uint8_t* const end = data + size;
    const uint8_t* p = data;
    const uint8_t* start = data;
    int count = 0;
    bool aborted = false;
    auto endLine = [&](const uint8_t* next) {
        if (lines) lines[count] = {static_cast<uint32_t>(start - data), static_cast<uint32_t>(next - start)};
        ++count;
        start = next;
        if (count == maxLines) aborted = true;
    };
    while (p < end && !aborted) {
        if (wrap == 0) {
            // The common case: find the next line end without a length check.
            p = findLineEnd(p, end);
            if (p == end) break;
        } else {
            // The line also ends when its length reaches the width.
            const bool full = end - start >= wrap;
            const uint8_t* limit = full ? start + wrap : end;
            p = findLineEnd(p, limit);
            if (p == limit && full) {
                endLine(p);
                continue;
            }
            if (p == end) break;
        }
        const uint8_t c = *p++;
        // CR LF and LF CR each end one line, but CR CR or LF LF end two.
        if (p < end && (*p == '\r' || *p == '\n') && *p != c) ++p;
        endLine(p);
    }
    // When maxLines is reached the rest of the data is not listed and count equals maxLines.
    if (aborted) {
        platform::dbgprintf("textcount: abort the line count.");
    } else {
        if (lines) lines[count] = {static_cast<uint32_t>(start - data), static_cast<uint32_t>(end - start)};
        ++count;
        start = end;
    }
    if (lines) lines[count] = {static_cast<uint32_t>(start - data), 0};
    platform::dbgprintf("textcount: result is %d line(s).\n", count);
    return count;
}

// ---- Conversions ----

int eucToSjis(char* out, const uint8_t* source, int size, int length) {
    // Null buffers or non-positive sizes give 0. Otherwise the result is the bytes written, at
    // most size, stopping before a two-byte character that would not fit.
    if (!out || !source || size <= 0 || length <= 0) return 0;
    const uint8_t* p = source;
    const uint8_t* const end = source + length;
    int n = 0;
    while (p < end && n < size) {
        const unsigned c = *p;
        // Reads beyond the data give 0, which fails every multi-byte test, so a cut-off character
        // is dropped a byte at a time.
        const unsigned c1 = p + 1 < end ? p[1] : 0;
        const unsigned c2 = p + 2 < end ? p[2] : 0;
        if (c < 0x80) {
            out[n++] = static_cast<char>(c);
            p += 1;
        } else if (c == 0x8E && c1 >= 0xA1 && c1 <= 0xDF) {
            out[n++] = static_cast<char>(c1);
            p += 2;
        } else if (c == 0x8F && isEucByte(c1) && isEucByte(c2)) {
            // JIS X 0212 has no Shift-JIS code: a middle dot stands in.
            if (n + 2 > size) break;
            out[n++] = static_cast<char>(0x81);
            out[n++] = static_cast<char>(0x45);
            p += 3;
        } else if (isEucByte(c) && isEucByte(c1)) {
            if (n + 2 > size) break;
            // EUC bytes start at 0xA1, so subtracting it gives the row and cell jisPair expects.
            n += jisPair(out + n, c - 0xA1, c1 - 0xA1);
            p += 2;
        } else {
            p += 1;   // dropped
        }
    }
    return n;
}

// The mode starts as ASCII on every call, so each line convertLine hands over is read from ASCII
// mode again.
int jisToSjis(char* out, const uint8_t* source, int size, int length) {
    if (!out || !source || size <= 0 || length <= 0) return 0;
    const uint8_t* p = source;
    const uint8_t* const end = source + length;
    JisMode mode = JIS_ASCII, saved = JIS_ASCII;
    int n = 0;
    while (p < end && n < size) {
        const JisSwitch s = jisSwitch(p, end, mode, saved);
        if (s.length) {
            p += s.length;
            continue;
        }
        const unsigned c = *p;
        if (mode == JIS_KANJI && isJisByte(c)) {
            if (p + 1 < end && isJisByte(p[1])) {
                if (n + 2 > size) break;
                // Kanji bytes start at 0x21, so each less 0x21 is the row and cell.
                n += jisPair(out + n, c - 0x21, p[1] - 0x21);
                p += 2;
            } else {
                p += 1;   // half a pair: dropped
            }
            continue;
        }
        p += 1;
        // Kana mode sets the high bit: 0x21 becomes 0xA1 and 0x5F becomes 0xDF. Bytes from 0x80 up
        // are dropped in every mode except Roman.
        if (mode == JIS_KANA && c >= 0x21 && c <= 0x5F)
            out[n++] = static_cast<char>(c | 0x80);
        else if (mode == JIS_ROMAN || (c < 0x80 && c != 0x1B && (mode == JIS_ASCII || c < 0x21)))
            out[n++] = static_cast<char>(c);   // control bytes pass in kana and kanji mode too
    }
    return n;
}

// Values above U+FFFF give '?'. The result is a single byte value or kFirstDoubleByteGlyph plus an
// index into kSjisToUnicode.
int unicodeToSjis(uint32_t code) {
    if (code > 0xFFFF) return '?';
    if (!g_unicodeTable) buildUnicodeTable();
    return g_unicodeTable[code];
}

// Codes outside 0..kGlyphCount and single-byte codes with no character give 0.
uint32_t sjisToUnicode(int glyph) {
    if (glyph < 0 || glyph >= kGlyphCount) return 0;
    if (glyph >= kFirstDoubleByteGlyph) return kSjisToUnicode[glyph - kFirstDoubleByteGlyph];
    if (glyph < 0x80) return static_cast<uint32_t>(glyph);
    if (glyph >= 0xA1 && glyph <= 0xDF) return static_cast<uint32_t>(0xFF61 + glyph - 0xA1);
    return 0;
}

// Invalid bytes become one '?' each; NUL and the byte-order mark U+FEFF are dropped.
int utf8ToSjis(char* out, const uint8_t* source, int size, int length) {
    if (!out || !source || size <= 0 || length <= 0) return 0;
    const uint8_t* p = source;
    const uint8_t* const end = source + length;
    int n = 0;
    while (p < end && n < size) {
        const Utf8Char u = decodeUtf8(p, end);
        if (u.length == 0) {
            out[n++] = '?';
            p += 1;
            continue;
        }
        p += u.length;
        if (u.value == 0 || u.value == 0xFEFF) continue;
        const int code = unicodeToSjis(u.value);
        // Unmapped characters arrive here as '?' and are written as one byte.
        if (code < kFirstDoubleByteGlyph) {
            out[n++] = static_cast<char>(code);
            continue;
        }
        if (n + 2 > size) break;
        const int index = code - kFirstDoubleByteGlyph;
        // The same lead and trail split as jisPair, taken from the glyph's index into
        // kSjisToUnicode.
        const int lead = index / 188, trail = index % 188;
        out[n++] = static_cast<char>(lead + (lead > 30 ? 0xC1 : 0x81));
        out[n++] = static_cast<char>(trail + 0x40 + (trail > 62 ? 1 : 0));
    }
    return n;
}

// Converts one source line to Shift-JIS, drops NUL bytes and expands tabs, writing at most
// kLineExpandMax characters and a terminating zero into out. Bytes beyond kLineBufferSize are
// ignored. The conversion buffer is static and shared by every call.
int convertLine(char* out, const uint8_t* line, size_t length, int set, int tabWidth) {
    static char converted[kLineBufferSize];
    if (!out) return 0;
    out[0] = 0;
    if (!line) return 0;
    const int in = length > static_cast<size_t>(kLineBufferSize) ? kLineBufferSize : static_cast<int>(length);
    int n;
    switch (set) {
    case CS_EUCJP:
        n = eucToSjis(converted, line, kLineBufferSize, in);
        break;
    case CS_JIS:
        n = jisToSjis(converted, line, kLineBufferSize, in);
        break;
    case CS_UTF8:
        n = utf8ToSjis(converted, line, kLineBufferSize, in);
        break;
    default:
        // ASCII, SJIS, binary and any other set are copied as they are.
        std::memcpy(converted, line, static_cast<size_t>(in));
        n = in;
        break;
    }
    if (tabWidth < 1) tabWidth = 1;
    int o = 0;
    for (int i = 0; i < n && o < kLineExpandMax; ++i) {
        const char c = converted[i];
        if (c == 0) continue;
        out[o++] = c;
        // Example, tab width 4: "ab\tc" gives 'a', 'b', the tab byte at column 2, a space at 3 and
        // 'c' at 4; the tab byte itself stays in the output.
        if (c == '\t')
            while (o % tabWidth != 0 && o < kLineExpandMax) out[o++] = ' ';
    }
    out[o] = 0;
    return o;
}

// ---- The view ----

void setTextViewSettings(int lineNumbers, int tabWidth, int marks, int wrap) {
    // Flags are normalised to 0 or 1 so the view's ^= 1 toggles flip them cleanly.
    textViewSettings.lineNumbers = lineNumbers ? 1 : 0;
    textViewSettings.tabWidth = (tabWidth >= kTabWidthMin && tabWidth <= kTabWidthMax) ? tabWidth : 8;
    textViewSettings.marks = marks ? 1 : 0;
    textViewSettings.wrap = wrap ? 1 : 0;
}

namespace {

// Line numbers are hidden while wrapping, whatever the setting.
bool numbersShown() { return textViewSettings.lineNumbers && !textViewSettings.wrap; }
int baseColumns() { return textColumns - kBaseMargin; }

// Fills the 32-entry table drawString gets: control byte c maps to '@' + c, except tab, LF and CR,
// which show marks only with the setting on and blanks otherwise.
void setMarks(TextView& v) {
    for (int c = 0; c < 32; ++c) v.marks[c] = static_cast<uint8_t>('@' + c);
    const bool on = textViewSettings.marks != 0;
    v.marks[9] = on ? '>' : ' ';
    v.marks[10] = on ? 'v' : ' ';
    v.marks[13] = on ? '<' : ' ';
}

int countLines(TextView& v) {
    // Wrapping hides numbers, so the wrap width equals textViewColumns(): 80 text columns give 69
    // + 6 = 75 bytes a line. A width of 0 or less turns wrapping off.
    const int wrap = textViewSettings.wrap ? baseColumns() + kNumberColumns : 0;
    v.lineCount = textcount(v.data, v.size, v.lines, wrap > 0 ? wrap : 0, kTextMaxLines);
    return v.lineCount;
}

// CS_AUTO shows the detected set.
int effectiveSet(const TextView& v) { return v.charset == CS_AUTO ? v.detected : v.charset; }

// The top is clamped to the last full page and then to 0, so text shorter than the screen starts
// at its first line; wrapping pins the column to 0.
void clampView(TextView& v) {
    const int rows = textViewRows();
    const int maxTop = v.lineCount - rows;
    if (v.top > maxTop) v.top = maxTop;
    if (v.top < 0) v.top = 0;
    const int maxColumn = kColumnLimit - textViewColumns();
    if (v.column > maxColumn) v.column = maxColumn;
    if (v.column < 0 || textViewSettings.wrap) v.column = 0;
}

void nextTabWidth() {
    // Steps by 2 and returns to kTabWidthMin once the width is kTabWidthMax or more: 8, 10, 12, 2,
    // 4.
    textViewSettings.tabWidth = textViewSettings.tabWidth >= kTabWidthMax ? kTabWidthMin : textViewSettings.tabWidth + 2;
}

// The part of a converted line from column `first` that fits `count` columns; a double-byte
// character cut by the left edge becomes a blank, one cut by the right edge is left out.
void cutColumns(const char* line, int length, int first, int count, char* out) {
    // A byte and its follower that sjisGlyphIndex accepts take two columns, anything else one.
    // Example first 1, count 3: a pair at columns 0-1 gives a blank, and a pair starting at column
    // 3 would end at 5 and is dropped.
    int column = 0, o = 0;
    for (int i = 0; i < length && column < first + count;) {
        const auto c = static_cast<unsigned char>(line[i]);
        const int width = (i + 1 < length && sjisGlyphIndex(c, static_cast<unsigned char>(line[i + 1])) >= 0) ? 2 : 1;
        if (column + width > first) {
            if (column < first) {
                out[o++] = ' ';
            } else if (column + width <= first + count) {
                for (int k = 0; k < width; ++k) out[o++] = line[i + k];
            }
        }
        column += width;
        i += width;
    }
    out[o] = 0;
}

constexpr char kCircle[] = "\x81\x9B";
constexpr char kTriangle[] = "\x81\xA2";
constexpr char kCross[] = "\x81\x7E";
constexpr char kSquare[] = "\x81\xA0";

// A box 29 characters by 6 lines, centred, listing each key used with L2, the chosen character set
// and the wrap state.
void drawHelp(const TextView& v) {
    const int width = 29 * charPitch;
    const int height = 6 * linePitch;
    const int x1 = (screen.width - width) / 2;
    const int y1 = (screen.height - height) / 2;
    drawBox(x1, y1, x1 + width, y1 + height, backgroundColour(), frameColour());
    char text[5][160];
    std::snprintf(text[0], sizeof text[0], "%s:%s", kCircle, message(MSG_LINE_NUMBER_COUNT));
    std::snprintf(text[1], sizeof text[1], "%s:%s [%s]", kTriangle, message(MSG_CHARACTOR_SET), charsetName(v.charset));
    std::snprintf(text[2], sizeof text[2], "%s:%s", kCross, message(MSG_FLICKER_CONTROL_82));
    std::snprintf(text[3], sizeof text[3], "%s:%s", kSquare, message(MSG_TAB_SPACE_MODE));
    std::snprintf(text[4], sizeof text[4], "R2:%s [%s]", message(MSG_AUTO_NEW_LINE_MODE), message(textViewSettings.wrap ? MSG_ON : MSG_OFF_381));
    for (int i = 0; i < 5; ++i)
        drawString(text[i], x1 + charPitch, y1 + linePitch / 2 + i * linePitch, normalTextColour());
}

// Redraws the screen: up to textViewRows() lines from v.top, each converted into v.lineBuffer and
// cut to the visible columns, or in ascii-art mode drawn with drawMarkupString shifted left by the
// column. Frame, status with tab width, scroll bar and help follow.
void drawPage(TextView& v) {
    clearScreen(backgroundColour());
    const int rows = textViewRows();
    const int columns = textViewColumns();
    const bool numbers = numbersShown();
    const int numberShift = numbers ? kNumberColumns * charPitch : 0;
    const int y0 = topOffset + 3 * linePitch;
    const int set = effectiveSet(v);
    // ASCII and binary text draws a byte a character; every other set is Shift-JIS by now.
    const int mode = (set == CS_ASCII || set == CS_BINARY) ? TEXT_SINGLE_BYTE : TEXT_SJIS;
    uint32_t palette[10];
    for (uint32_t& c : palette) c = normalTextColour();
    palette[2] = highlightTextColour();
    static char cut[kLineBufferSize];

    for (int r = 0; r < rows && v.top + r < v.lineCount; ++r) {
        const int lineIndex = v.top + r;
        const int y = y0 + r * linePitch;
        if (numbers) {
            char number[16];
            std::snprintf(number, sizeof number, "%7d", lineIndex + 1);
            drawString(number, TEXT_SINGLE_BYTE, 0, y, normalTextColour(), highlightTextColour(), nullptr, 0);
        }
        const TextLine& line = v.lines[lineIndex];
        const int length = convertLine(v.lineBuffer, v.data + line.start, line.length, set, textViewSettings.tabWidth);
        if (v.asciiArt) {
            drawMarkupString(v.lineBuffer, 2 * charPitch + numberShift - v.column * charPitch, y, palette,
                             charPitch + numberShift, (baseColumns() + 8) * charPitch, proportionalWidths());
        } else {
            cutColumns(v.lineBuffer, length, v.column, columns, cut);
            drawString(cut, mode, 2 * charPitch + numberShift, y, normalTextColour(), highlightTextColour(), v.marks,
                       0);
        }
    }
    if (numbers) {
        // The divider lies between the seven-digit numbers and the text, which begins two pitches
        // after the number area.
        const int x = charPitch * 15 / 2;
        drawLine(x, y0, x, y0 + rows * linePitch, frameColour());
    }
    char status[160];
    std::snprintf(status, sizeof status, message(MSG_COUNT_TAB_D_EXIT), textViewSettings.tabWidth);
    drawScreenFrame(v.title, status);
    // The scroll bar appears only when the lines do not fit.
    if (v.lineCount > rows) {
        const int x = (baseColumns() + 8) * charPitch;
        drawScrollBar(x, y0, x + charPitch, y0 + rows * linePitch, frameColour(), v.top, rows, v.lineCount);
    }
    if (v.help) drawHelp(v);
}

// Keys with L2 held: the first that applies.
bool actSecond(TextView& v, uint16_t fresh) {
    // A branch may leave the top or column out of range; textViewStep's clampView corrects it, so
    // L2+Down on a short file sets a negative top that becomes 0.
    if (fresh & PAD_CIRCLE) {
        textViewSettings.lineNumbers ^= 1;
    } else if (fresh & PAD_CROSS) {
        setFlickerControl(!screen.flickerControl);
    } else if (fresh & PAD_SQUARE) {
        nextTabWidth();
    } else if (fresh & PAD_TRIANGLE) {
        v.charset = nextCharset(v.charset);
    } else if (fresh & PAD_UP) {
        v.top = 0;
    } else if (fresh & PAD_DOWN) {
        v.top = v.lineCount - textViewRows();
    } else if (fresh & PAD_LEFT) {
        v.column = 0;
    } else if (fresh & PAD_RIGHT) {
        v.column += textViewColumns() - 1;
    } else if (fresh & PAD_L1) {
        v.column -= textViewColumns();
    } else if (fresh & PAD_R1) {
        v.column += textViewColumns();
    } else if (fresh & PAD_R2) {
        textViewSettings.wrap ^= 1;
        // Wrapping moves where lines end, so the lines are counted again at once.
        countLines(v);
    } else {
        return false;
    }
    return true;
}

}  // namespace

// textViewStep pages by one row less than this, keeping a line of overlap.
int textViewRows() { return textRows - 6; }

// Hiding line numbers gives their six columns to the text.
int textViewColumns() { return baseColumns() + (numbersShown() ? 0 : kNumberColumns); }

// Resets v first, so textViewClose frees only what was allocated. Returns 0, TEXTVIEW_NO_MEMORY or
// TEXTVIEW_THREAD; in the last two cases the view is already closed.
int textViewOpen(TextView& v, const char* title, const uint8_t* data, size_t size) {
    v = {};
    v.title = title ? title : "";
    v.data = data;
    v.size = data ? size : 0;
    // One entry more than kTextMaxLines for the zero-length entry textcount writes after the last
    // line.
    v.lines = static_cast<TextLine*>(viewerMalloc(sizeof(TextLine) * (kTextMaxLines + 1)));
    v.lineBuffer = static_cast<char*>(viewerMalloc(kLineBufferSize));
    if (!v.lines || !v.lineBuffer) {
        textViewClose(v);
        return TEXTVIEW_NO_MEMORY;
    }
    countLines(v);
    // Detection reads all the data, however many lines were counted.
    v.detected = textdetect(v.data, v.size, &v.kind);
    v.charset = CS_AUTO;
    setMarks(v);
    // A thread file (or L1 held) goes to the thread-file viewer, unless R2 alone is held.
    const uint16_t held = pads.pressed;
    // R2 held alone keeps a thread file here; with L1 also held the thread viewer is chosen.
    const bool keepHere = (held & PAD_R2) && !(held & PAD_L1);
    if ((v.kind == TEXT_KIND_THREAD || (held & PAD_L1)) && !keepHere) {
        textViewClose(v);
        return TEXTVIEW_THREAD;
    }
    setRedraw();
    return 0;
}

// Returns 0 when the user leaves with triangle, cross or select without L2, else 1. Unlike L2
// keys, several plain keys pressed in one frame all act.
int textViewStep(TextView& v) {
    readPads();
    const uint16_t fresh = pads.fresh;
    const bool second = (pads.pressed & PAD_L2) != 0;
    bool changed = false;
    // The help box shows exactly while L2 is held; a change either way redraws.
    if (second != (v.help != 0)) {
        v.help = second;
        changed = true;
    }
    if (second) {
        changed |= actSecond(v, fresh);
    } else if (fresh) {
        if (fresh & (PAD_TRIANGLE | PAD_CROSS | PAD_SELECT)) return 0;
        const int page = textViewRows() - 1;
        if (fresh & PAD_UP) --v.top;
        if (fresh & PAD_DOWN) ++v.top;
        // Left and right move a page, one row less than the screen.
        if (fresh & PAD_LEFT) v.top -= page;
        if (fresh & PAD_RIGHT) v.top += page;
        if (fresh & PAD_L1) v.column -= 4;
        if (fresh & PAD_R1) v.column += 4;
        if (fresh & PAD_CIRCLE) textViewSettings.lineNumbers ^= 1;
        if (fresh & PAD_SQUARE) nextTabWidth();
        if (fresh & PAD_START) {
            textViewSettings.marks ^= 1;
            setMarks(v);
        }
        // R2 alone toggles ascii-art drawing; with L2 it toggles wrapping.
        if (fresh & PAD_R2) v.asciiArt ^= 1;
        changed = true;
    }
    // Runs every frame, so no handler above checks bounds.
    clampView(v);
    if (changed) setRedraw();
    if (needRedraw()) drawPage(v);
    present();
    return 1;
}

// Pointers are cleared, so a second call frees nothing.
void textViewClose(TextView& v) {
    if (v.lines) viewerFree(v.lines);
    if (v.lineBuffer) viewerFree(v.lineBuffer);
    v.lines = nullptr;
    v.lineBuffer = nullptr;
}

// The first parameter is unused and the path is the title. A negative open result is returned as
// is; otherwise frames run until textViewStep gives 0, and a redraw is requested for the screen
// underneath.
int textView(int, const char* path, const uint8_t* data, size_t size) {
    TextView view;
    const int opened = textViewOpen(view, path, data, size);
    if (opened < 0) return opened;
    while (textViewStep(view)) {
    }
    textViewClose(view);
    setRedraw();
    return TEXTVIEW_DONE;
}

}  // namespace koru
