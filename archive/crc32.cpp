// CRC-32 two ways: "slicing by 8" with tables built on first use (eight tables, each the
// one before advanced by a zero byte), and on x86-64 processors with carry-less multiply,
// folding 64 bytes a step and a Barrett reduction at the end. The processor is asked once.
#include "archive/crc32.h"

#include "platform/platform.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KORU_CRC_CLMUL 1
#include <immintrin.h>
#endif

namespace koru {

namespace {

struct CrcTable {
    uint32_t entries[8][256];
    bool built;
};
CrcTable g_crc;

void buildTable() {
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        g_crc.entries[0][n] = c;
    }
    for (int t = 1; t < 8; ++t)
        for (uint32_t n = 0; n < 256; ++n) {
            const uint32_t c = g_crc.entries[t - 1][n];
            g_crc.entries[t][n] = g_crc.entries[0][c & 0xFF] ^ (c >> 8);
        }
    g_crc.built = true;
}

// `c` is the running register (complemented CRC).
uint32_t sliceBy8(uint32_t c, const uint8_t* p, size_t length) {
    if (!g_crc.built) buildTable();
    const auto& t = g_crc.entries;
    for (; length >= 8; length -= 8, p += 8) {
        const uint32_t lo = c ^ (static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                 static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
        c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^ t[3][p[4]] ^
            t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    }
    for (; length > 0; --length, ++p) c = t[0][(c ^ *p) & 0xFF] ^ (c >> 8);
    return c;
}

#ifdef KORU_CRC_CLMUL
// Folding constants for the reflected polynomial: x^(k) mod P for the distances folded
// (512+32 / 512-32 bits for four lanes, 128+32 / 128-32 for one, 64 for the last step),
// then P and floor(x^64 / P) for the reduction.
constexpr uint64_t kFold4Lo = 0x154442bd4, kFold4Hi = 0x1c6e41596;
constexpr uint64_t kFold1Lo = 0x1751997d0, kFold1Hi = 0x0ccaa009e;
constexpr uint64_t kFold64 = 0x163cd6124;
constexpr uint64_t kPoly = 0x1db710641, kMu = 0x1f7011641;

__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i x, __m128i k, __m128i next) {
    const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
    const __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

// `length` is at least 64; returns the register after the whole multiple of 16 bytes,
// leaving the rest to the caller.
__attribute__((target("pclmul,sse4.1"))) uint32_t clmulBlocks(uint32_t c, const uint8_t* p, size_t length) {
    const auto load = [](const uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(c)));
    __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
    p += 64;
    length -= 64;
    const __m128i k4 = _mm_set_epi64x(static_cast<long long>(kFold4Hi), static_cast<long long>(kFold4Lo));
    for (; length >= 64; length -= 64, p += 64) {
        x0 = fold(x0, k4, load(p));
        x1 = fold(x1, k4, load(p + 16));
        x2 = fold(x2, k4, load(p + 32));
        x3 = fold(x3, k4, load(p + 48));
    }
    const __m128i k1 = _mm_set_epi64x(static_cast<long long>(kFold1Hi), static_cast<long long>(kFold1Lo));
    __m128i x = fold(x0, k1, x1);
    x = fold(x, k1, x2);
    x = fold(x, k1, x3);
    for (; length >= 16; length -= 16, p += 16) x = fold(x, k1, load(p));
    // 128 bits to 64, then to 32.
    x = _mm_xor_si128(_mm_clmulepi64_si128(x, k1, 0x10), _mm_srli_si128(x, 8));
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
    const __m128i k64 = _mm_set_epi64x(0, static_cast<long long>(kFold64));
    x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, mask32), k64, 0x00), _mm_srli_si128(x, 4));
    // Barrett reduction to the 32-bit register.
    const __m128i pm = _mm_set_epi64x(static_cast<long long>(kMu), static_cast<long long>(kPoly));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, mask32), pm, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), pm, 0x00);
    return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x, t), 1));
}

bool haveClmul() {
    static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return have;
}
#endif

}  // namespace

uint32_t crc32_update_sliced(uint32_t crc, const void* data, size_t length) {
    return ~sliceBy8(~crc, static_cast<const uint8_t*>(data), length);
}

uint32_t crc32_update(uint32_t crc, const void* data, size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    uint32_t c = ~crc;
#ifdef KORU_CRC_CLMUL
    if (length >= 64 && haveClmul()) {
        const size_t whole = length & ~static_cast<size_t>(15);
        c = clmulBlocks(c, p, whole);
        p += whole;
        length -= whole;
    }
#endif
    return ~sliceBy8(c, p, length);
}

}  // namespace koru
