// Raw inflate, gzip and CRC-32: the edge cases of the format, malformed streams, and round
// trips against streams made by zlib.
#include "archive/inflate.h"

#include "archive/crc32.h"
#include "archive/unpack.h"
#include "core/bytes.h"
#include "core/errors.h"
#include "platform/host/host.h"
#include "tests/support/deflate_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace koru {
namespace {

using test::BitWriter;
using test::Bytes;
using test::bytesOf;
using test::gzipWrap;
using test::sampleData;
using test::zlibDeflate;

// Decodes `in` into a heap buffer of exactly `outSize` bytes (so the sanitizer sees any
// write past it), from a heap copy of exactly the input's size.
struct Decoded {
    int result;
    Bytes out;
};
Decoded inflateInto(const Bytes& in, size_t outSize, int method = 8) {
    auto input = std::make_unique<uint8_t[]>(in.size() + 1);
    std::copy(in.begin(), in.end(), input.get());
    auto output = std::make_unique<uint8_t[]>(outSize + 1);
    const int r = inflate_buffer(output.get(), static_cast<int>(outSize), input.get(), static_cast<int>(in.size()), method);
    return {r, Bytes(output.get(), output.get() + outSize)};
}

class Inflate : public ::testing::Test {
protected:
    void SetUp() override { host::clearLog(); }
    bool logged(const std::string& text) const { return host::capturedLog().find(text) != std::string::npos; }
};

TEST_F(Inflate, EmptyStoredFinalBlockIntoEmptyOutputIsOk) {
    BitWriter w;
    w.stored(true, {});
    uint8_t out[1];
    const Bytes in = w.finish();
    EXPECT_EQ(inflate_buffer(out, 0, in.data(), static_cast<int>(in.size()), 8), 0);
    EXPECT_TRUE(logged("inflate: return=ok"));
}

// A run in steps gives what one run gives, wherever it pauses: inside Huffman blocks, at
// stored blocks, and on a stream cut short (the rest zero, the same result).
TEST_F(Inflate, ARunInStepsGivesWhatOneRunGives) {
    const Bytes data = sampleData(200000, 5);
    struct Case {
        const char* name;
        Bytes packed;
    };
    const Bytes zlibOnly = zlibDeflate(data, 6);
    const Case cases[] = {
        {"zlib level 6", zlibOnly},
        {"zlib level 1", zlibDeflate(data, 1)},
        {"stored", zlibDeflate(data, 0)},
        {"cut short", Bytes(zlibOnly.begin(), zlibOnly.begin() + static_cast<long>(zlibOnly.size() / 2))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes once(data.size()), stepped(data.size(), 0xEE);
        const int expected = inflate_buffer(once.data(), static_cast<int>(once.size()), c.packed.data(),
                                            static_cast<int>(c.packed.size()), 8);
        for (int step : {1, 700, 40000}) {
            inflate_reset();
            inflate_output(stepped.data(), static_cast<int>(stepped.size()));
            ASSERT_EQ(inflate_add(c.packed.data(), static_cast<int>(c.packed.size())), 0);
            inflate_method(8);
            ASSERT_EQ(inflate_start(), 0);
            int made = 0;
            for (int want = step;; want += step) {
                const int got = inflate_until(want);
                ASSERT_GE(got, made);
                made = got;
                if (got < want || got >= static_cast<int>(data.size())) break;   // stopped, or all there
            }
            EXPECT_EQ(inflate_end(), expected) << "step " << step;
            EXPECT_EQ(stepped, once) << "step " << step;
            inflate_reset();
        }
    }
    EXPECT_EQ(inflate_end(), -1);   // nothing started
}

TEST_F(Inflate, StoredBlockWithBadNlenFails) {
    BitWriter w;
    w.header(true, 0);
    w.alignToByte();
    w.bits(3, 16);
    w.bits(0x1234, 16);   // not ~3
    w.bits('a', 8);
    w.bits('b', 8);
    w.bits('c', 8);
    const Decoded d = inflateInto(w.finish(), 3);
    EXPECT_LT(d.result, 0);
    EXPECT_TRUE(logged("inflate: return=ng"));
}

TEST_F(Inflate, LengthCode285MeansOneThingInEachMethod) {
    // 'a', then code 285 at distance 1; for Deflate64 its 16 extra bits give 3 + 1000.
    BitWriter plain;
    plain.header(true, 1);
    plain.fixedLiteral('a');
    plain.fixedSymbol(285);
    plain.code(0, 5);   // distance code 0: 1
    plain.fixedEnd();
    const Decoded p = inflateInto(plain.finish(), 259, 8);
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.out, Bytes(259, 'a'));

    BitWriter d64;
    d64.header(true, 1);
    d64.fixedLiteral('a');
    d64.fixedSymbol(285);
    d64.bits(1000, 16);
    d64.code(0, 5);
    d64.fixedEnd();
    const Decoded d = inflateInto(d64.finish(), 1004, 9);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.out, Bytes(1004, 'a'));
}

TEST_F(Inflate, DistanceOneRepeatsTheLastByte) {
    BitWriter w;
    w.header(true, 1);
    w.fixedLiteral('x');
    w.fixedMatch(10, 1);
    w.fixedEnd();
    const Decoded d = inflateInto(w.finish(), 11);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.out, Bytes(11, 'x'));
}

TEST_F(Inflate, Deflate64ReachesBack65536AndCopiesLongMatches) {
    // 65,536 literals, then a match of 65,538 bytes from the very first byte (distance code 31).
    const Bytes head = sampleData(65536, 7);
    BitWriter w;
    w.header(true, 1);
    for (uint8_t b : head) w.fixedLiteral(b);
    w.fixedMatch(65538, 65536, true);
    w.fixedMatch(200, 3, true);
    w.fixedEnd();
    Bytes expected = head;
    for (size_t i = 0; i < 65538; ++i) expected.push_back(expected[i]);
    for (size_t i = 0; i < 200; ++i) expected.push_back(expected[expected.size() - 3]);
    const Decoded d = inflateInto(w.finish(), expected.size(), 9);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.out, expected);
}

TEST_F(Inflate, DistancesBeforeTheStartFail) {
    BitWriter w;
    w.header(true, 1);
    w.fixedLiteral('x');
    w.fixedMatch(3, 2);
    w.fixedEnd();
    EXPECT_LT(inflateInto(w.finish(), 4).result, 0);
}

TEST_F(Inflate, MatchPastTheOutputFailsButFillingItExactlyIsAccepted) {
    BitWriter w;
    w.header(false, 1);   // not final, and no end: the output fills first
    w.fixedLiteral('x');
    w.fixedMatch(10, 1);
    const Bytes in = w.finish();
    EXPECT_LT(inflateInto(in, 8).result, 0);       // the match would pass the limit
    host::clearLog();
    EXPECT_EQ(inflateInto(in, 11).result, 0);      // exactly full, no final block
    EXPECT_TRUE(logged("inflate: bfinal error!"));
}

TEST_F(Inflate, ShortStreamGivesTheMissingByteCount) {
    const Bytes data = sampleData(5000);
    const Bytes raw = zlibDeflate(data, 6);
    const Decoded d = inflateInto(raw, data.size() + 123);
    EXPECT_EQ(d.result, -123);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), d.out.begin()));
    EXPECT_EQ(d.out.back(), 0);   // bytes not written are zero
}

TEST_F(Inflate, TruncatedStreamsFailWithoutReadingPastTheirEnd) {
    const Bytes data = sampleData(3000, 3);
    for (int level : {0, 1, 9}) {
        const Bytes raw = zlibDeflate(data, level);
        for (size_t cut = 0; cut < raw.size(); cut += 1 + raw.size() / 97) {
            SCOPED_TRACE(cut);
            const Decoded d = inflateInto(Bytes(raw.begin(), raw.begin() + static_cast<long>(cut)), data.size());
            EXPECT_LT(d.result, 0);
            // What was decoded is the start of the data.
            const size_t good = data.size() - static_cast<size_t>(-d.result);
            EXPECT_TRUE(std::equal(data.begin(), data.begin() + static_cast<long>(good), d.out.begin()));
        }
    }
}

TEST_F(Inflate, CodeSplitAcrossPiecesDecodesAsOneStream) {
    const Bytes data = sampleData(4000, 5);
    const Bytes raw = zlibDeflate(data, 9);
    Bytes out(data.size());
    for (size_t cut = 1; cut < raw.size(); cut += 7) {
        SCOPED_TRACE(cut);
        inflate_reset();
        inflate_output(out.data(), static_cast<int>(out.size()));
        ASSERT_EQ(inflate_add(raw.data(), static_cast<int>(cut)), 0);
        ASSERT_EQ(inflate_add(raw.data() + cut, static_cast<int>(raw.size() - cut)), 0);
        inflate_method(8);
        EXPECT_EQ(inflate_run(), 0);
        EXPECT_EQ(out, data);
    }
    // One byte a piece: more pieces than the state holds inside.
    inflate_reset();
    inflate_output(out.data(), static_cast<int>(out.size()));
    for (size_t i = 0; i < raw.size(); ++i) ASSERT_EQ(inflate_add(raw.data() + i, 1), 0);
    inflate_method(8);
    EXPECT_EQ(inflate_run(), 0);
    EXPECT_EQ(out, data);
    inflate_reset();
}

TEST_F(Inflate, RunWithoutOutputOrPiecesFails) {
    uint8_t out[4];
    inflate_reset();
    inflate_output(out, 4);
    EXPECT_EQ(inflate_run(), -1);
    inflate_reset();
    const uint8_t in[] = {0x03, 0x00};
    inflate_add(in, 2);
    EXPECT_EQ(inflate_run(), -1);
    inflate_reset();
}

// A dynamic block header: HLIT, HDIST, HCLEN, code-length code lengths in their order.
void dynamicHeader(BitWriter& w, int hlit, int hdist, const std::vector<int>& precodeLengths) {
    w.header(true, 2);
    w.bits(static_cast<uint32_t>(hlit - 257), 5);
    w.bits(static_cast<uint32_t>(hdist - 1), 5);
    w.bits(static_cast<uint32_t>(precodeLengths.size() - 4), 4);
    for (int len : precodeLengths) w.bits(static_cast<uint32_t>(len), 3);
}

TEST_F(Inflate, OverSubscribedCodeLengthsFail) {
    BitWriter w;
    dynamicHeader(w, 257, 1, {1, 1, 1, 1});   // three codes of one bit cannot exist
    w.bits(0, 32);
    EXPECT_LT(inflateInto(w.finish(), 4).result, 0);
    EXPECT_TRUE(logged("hufftree numbering error"));
}

// A dynamic block with an incomplete literal/length code: 'A' (0), 'B' (10), end (110),
// and 111 unused; one distance code of one bit.
BitWriter incompleteBlock() {
    BitWriter w;
    // Code-length alphabet: symbols 0..3 and 18 (order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1).
    // Lengths: 18 -> 2, 0 -> 2, 1 -> 2, 2 -> 3, 3 -> 3.
    dynamicHeader(w, 257, 1, {0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 3, 0, 2});
    // Canonical code-length code: 0=00, 1=01, 18=10, 2=110, 3=111.
    auto len1 = [&] { w.code(1, 2); };
    auto len2 = [&] { w.code(6, 3); };
    auto len3 = [&] { w.code(7, 3); };
    auto zeros = [&](int n) {   // 18: 11 + 7 bits zeros
        w.code(2, 2);
        w.bits(static_cast<uint32_t>(n - 11), 7);
    };
    zeros(65);                        // 0..64
    len1();                           // 'A' (65): 1 bit
    len2();                           // 'B' (66): 2 bits
    zeros(138);                       // 67..204
    zeros(51);                        // 205..255
    len3();                           // 256: 3 bits
    len1();                           // distance 0: 1 bit
    return w;
}

TEST_F(Inflate, IncompleteCodesDecodeUntilAnUnusedCodeAppears) {
    BitWriter good = incompleteBlock();
    good.code(0, 1);     // A
    good.code(2, 2);     // B
    good.code(6, 3);     // end
    const Decoded d = inflateInto(good.finish(), 2);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.out, bytesOf("AB"));

    BitWriter bad = incompleteBlock();
    bad.code(0, 1);      // A
    bad.code(7, 3);      // unused code
    EXPECT_EQ(inflateInto(bad.finish(), 2).result, -1);
}

TEST_F(Inflate, RepeatRunPastTheLengthsFails) {
    BitWriter r;
    dynamicHeader(r, 257, 1, {0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 3, 0, 2});
    for (int i = 0; i < 3; ++i) {   // 3 x 138 zeros > 258 lengths
        r.code(2, 2);
        r.bits(127, 7);
    }
    EXPECT_LT(inflateInto(r.finish(), 4).result, 0);
}

TEST_F(Inflate, AllZeroDistanceLengthsAreRefused) {
    BitWriter w;
    dynamicHeader(w, 257, 1, {0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 3, 0, 2});
    w.code(2, 2);
    w.bits(127, 7);   // 0..137
    w.code(2, 2);
    w.bits(107, 7);   // 138..255
    w.code(1, 2);     // 256: 1
    w.code(0, 2);     // distance 0: no code
    w.code(0, 1);     // end of block
    EXPECT_LT(inflateInto(w.finish(), 1).result, 0);
}

TEST_F(Inflate, RoundTripsZlibStreamsOfEveryLevelAndStrategy) {
    Bytes data = sampleData(200000, 11);
    // Runs and a stretch of noise, so that every block type and match kind appears.
    data.insert(data.end(), 70000, 'z');
    uint32_t x = 99;
    for (int i = 0; i < 30000; ++i) data.push_back(static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24));
    struct Case {
        int level;
        int strategy;
    } cases[] = {{0, Z_DEFAULT_STRATEGY}, {1, Z_DEFAULT_STRATEGY}, {2, Z_DEFAULT_STRATEGY}, {3, Z_DEFAULT_STRATEGY},
                 {4, Z_DEFAULT_STRATEGY}, {5, Z_DEFAULT_STRATEGY}, {6, Z_DEFAULT_STRATEGY}, {7, Z_DEFAULT_STRATEGY},
                 {8, Z_DEFAULT_STRATEGY}, {9, Z_DEFAULT_STRATEGY}, {6, Z_FILTERED},         {6, Z_HUFFMAN_ONLY},
                 {6, Z_RLE},              {6, Z_FIXED}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " strategy " << c.strategy);
        const Decoded d = inflateInto(zlibDeflate(data, c.level, c.strategy), data.size());
        EXPECT_EQ(d.result, 0);
        EXPECT_TRUE(d.out == data);
    }
}

TEST_F(Inflate, MatchesOfEveryShortDistanceAndManyLengthsCopyExactly) {
    // Word and pattern copies: every distance up to 48 with lengths around the copy sizes,
    // in both methods, far enough from the ends for the fast loop.
    const uint32_t lengths[] = {3, 4, 5, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 39, 40, 41, 48, 63, 64, 65, 100, 257, 258};
    for (int method : {8, 9}) {
        SCOPED_TRACE(method);
        Bytes expected = sampleData(64, 5);
        BitWriter w;
        w.header(true, 1);
        for (uint8_t b : expected) w.fixedLiteral(b);
        for (uint32_t distance = 1; distance <= 48; ++distance) {
            for (uint32_t length : lengths) {
                w.fixedMatch(length, distance, method == 9);
                for (uint32_t i = 0; i < length; ++i) expected.push_back(expected[expected.size() - distance]);
                // A literal between matches, so that each copy starts from new bytes.
                const uint8_t b = static_cast<uint8_t>(distance * 37 + length);
                w.fixedLiteral(b);
                expected.push_back(b);
            }
        }
        w.fixedEnd();
        const Decoded d = inflateInto(w.finish(), expected.size(), method);
        EXPECT_EQ(d.result, 0);
        EXPECT_TRUE(d.out == expected);
    }
}

TEST_F(Inflate, LongCodesThroughSubTablesRoundTrip) {
    // Byte values of very different frequencies make literal codes of up to 15 bits, past
    // what the first table look-up covers.
    Bytes data;
    uint32_t x = 7;
    for (int i = 0; i < 300000; ++i) {
        x = x * 1664525u + 1013904223u;
        data.push_back(static_cast<uint8_t>(__builtin_clz((x >> 8) | 1) * 11 + (x & 3)));
    }
    for (int strategy : {Z_HUFFMAN_ONLY, Z_DEFAULT_STRATEGY}) {
        SCOPED_TRACE(strategy);
        const Decoded d = inflateInto(zlibDeflate(data, 9, strategy), data.size());
        EXPECT_EQ(d.result, 0);
        EXPECT_TRUE(d.out == data);
    }
}

TEST_F(Inflate, SmallOutputsNearTheBufferEnds) {
    for (size_t size : {1, 2, 7, 8, 9, 31, 32, 33, 257, 258, 259, 300, 301}) {
        SCOPED_TRACE(size);
        const Bytes data = sampleData(size, static_cast<uint32_t>(size));
        for (int level : {1, 9}) {
            const Decoded d = inflateInto(zlibDeflate(data, level), size);
            EXPECT_EQ(d.result, 0);
            EXPECT_EQ(d.out, data);
        }
    }
}

// ---- gzip ----

TEST(Gzdecode, DecodesWithEveryOptionalField) {
    const Bytes data = sampleData(10000, 2);
    test::GzipFields f;
    f.name = "CARD.BIN";
    f.comment = "a comment";
    f.extra = "xy\x04\0abcd";
    f.headerCrc = true;
    const Bytes gz = gzipWrap(zlibDeflate(data, 6), data, f);
    Bytes out(data.size());
    host::clearLog();
    EXPECT_EQ(gzdecode(out.data(), static_cast<int>(out.size()), gz.data(), static_cast<int>(gz.size())), 0);
    EXPECT_EQ(out, data);
    EXPECT_NE(host::capturedLog().find("gzdecode: found FLG.FNAME: CARD.BIN\n"), std::string::npos);
    EXPECT_EQ(gz_getsize(gz.data(), static_cast<int>(gz.size())), 10000);
}

TEST(Gzdecode, RefusesHeadersItCannotRead) {
    const Bytes data = bytesOf("hello, card");
    const Bytes good = gzipWrap(zlibDeflate(data, 0), data);
    struct {
        const char* what;
        size_t at;
        uint8_t value;
    } cases[] = {{"first magic byte", 0, 0x1E}, {"second magic byte", 1, 0x8C}, {"method 7", 2, 7}, {"reserved flag", 3, 0x20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes in = good;
        in[c.at] = c.value;
        uint8_t out[11];
        EXPECT_EQ(gzdecode(out, sizeof out, in.data(), static_cast<int>(in.size())), -1);
        EXPECT_EQ(gz_getsize(in.data(), static_cast<int>(in.size())), -1);
    }
    uint8_t out[11];
    EXPECT_EQ(gzdecode(out, sizeof out, good.data(), 17), -1);   // 17 bytes are too few
    test::GzipFields longName;
    longName.name = std::string(40, 'n');
    Bytes cut = gzipWrap({}, {}, longName);
    cut.resize(30);   // the name runs past the data
    EXPECT_EQ(gzdecode(out, sizeof out, cut.data(), static_cast<int>(cut.size())), -1);
}

TEST(Gzdecode, WrongCrcStillDecodes) {
    const Bytes data = sampleData(999, 4);
    Bytes gz = gzipWrap(zlibDeflate(data, 9), data);
    gz[gz.size() - 8] ^= 0xFF;
    Bytes out(data.size());
    EXPECT_EQ(gzdecode(out.data(), static_cast<int>(out.size()), gz.data(), static_cast<int>(gz.size())), 0);
    EXPECT_EQ(out, data);
}

TEST(Gzdecode, Deflate64Method) {
    BitWriter w;
    w.header(true, 1);
    w.fixedLiteral('q');
    w.fixedMatch(5000, 1, true);
    w.fixedEnd();
    const Bytes data(5001, 'q');
    test::GzipFields f;
    f.method = 9;
    const Bytes gz = gzipWrap(w.finish(), data, f);
    Bytes out(data.size());
    EXPECT_EQ(gzdecode(out.data(), static_cast<int>(out.size()), gz.data(), static_cast<int>(gz.size())), 0);
    EXPECT_EQ(out, data);
}

TEST(GzGetsize, RefusesOneGibibyteAndMore) {
    // Stored blocks of over a megabyte: enough deflate data to expand to just under 1 GiB.
    const Bytes data = sampleData(1100000, 3);
    Bytes gz = gzipWrap(zlibDeflate(data, 0), data);
    const size_t n = gz.size();
    gz[n - 4] = 0xFF;
    gz[n - 3] = 0xFF;
    gz[n - 2] = 0xFF;
    gz[n - 1] = 0x3F;
    EXPECT_EQ(gz_getsize(gz.data(), static_cast<int>(n)), 0x3FFFFFFF);
    gz[n - 1] = 0x40;
    gz[n - 4] = gz[n - 3] = gz[n - 2] = 0;
    EXPECT_EQ(gz_getsize(gz.data(), static_cast<int>(n)), -1);
}

TEST(GzGetsize, RefusesSizesTheDeflateDataCannotReach) {
    // Ten megabytes of zeros pack about as tightly as deflate allows: still believed.
    const Bytes zeros(10 << 20, 0);
    const Bytes packed = gzipWrap(zlibDeflate(zeros, 9), zeros);
    EXPECT_EQ(gz_getsize(packed.data(), static_cast<int>(packed.size())), 10 << 20);
    // A damaged trailer on a 336-byte file claiming 836 MB, and the tightest claim refused.
    const Bytes data = sampleData(2000, 5);
    Bytes gz = gzipWrap(zlibDeflate(data, 9), data);
    gz.resize(336);
    putLe32(gz.data() + gz.size() - 4, 836u << 20);
    EXPECT_EQ(gz_getsize(gz.data(), static_cast<int>(gz.size())), -1);
    const uint32_t most = (336 - 10 - 8) * 1032;   // header of ten bytes, trailer of eight
    putLe32(gz.data() + gz.size() - 4, most);
    EXPECT_EQ(gz_getsize(gz.data(), static_cast<int>(gz.size())), static_cast<int>(most));
    putLe32(gz.data() + gz.size() - 4, most + 1);
    EXPECT_EQ(gz_getsize(gz.data(), static_cast<int>(gz.size())), -1);
    // Nothing is allocated for a stream that states more than the viewer's cap.
    uint8_t* out = nullptr;
    size_t outSize = 0;
    static int allocations;
    allocations = 0;
    auto counting = [](size_t n) -> void* { ++allocations; return std::malloc(n); };
    EXPECT_EQ(unpackWhole(gz.data(), gz.size(), &out, &outSize, counting, std::free), -1);
    EXPECT_EQ(allocations, 0);
    const Bytes big(kUnpackedMax, 0);
    const Bytes bigGz = gzipWrap(zlibDeflate(big, 9), big);
    EXPECT_EQ(unpackWhole(bigGz.data(), bigGz.size(), &out, &outSize, counting, std::free), ERR_FBIG);
    EXPECT_EQ(allocations, 0);
}

// ---- CRC-32 ----

TEST(Crc32, MatchesZlibOverEveryAlignmentAndLength) {
    const Bytes data = sampleData(3000, 8);
    EXPECT_EQ(crc32_buffer("123456789", 9), 0xCBF43926u);
    for (size_t start = 0; start < 9; ++start)
        for (size_t length : {0, 1, 7, 8, 9, 15, 16, 17, 2991}) {
            const uint32_t expected = static_cast<uint32_t>(::crc32(0, data.data() + start, static_cast<uInt>(length)));
            EXPECT_EQ(crc32_buffer(data.data() + start, length), expected);
        }
    // Extending a CRC over a second part gives the CRC of the whole.
    EXPECT_EQ(crc32_update(crc32_buffer(data.data(), 1000), data.data() + 1000, 2000), crc32_buffer(data.data(), 3000));
}

// The carry-less multiply form (taken from 64 bytes on where the processor has it) and the
// table form agree with zlib on every length up to 4 KB, from odd addresses and from a
// running CRC, so every fold, tail and reduction step is crossed.
TEST(Crc32, FoldedAndSlicedFormsAgreeOnEveryLength) {
    const Bytes data = sampleData(4096 + 16, 3);
    for (size_t start : {0, 1, 3, 8, 15})
        for (size_t length = 0; length <= 4096; ++length) {
            const uint8_t* p = data.data() + start;
            const uint32_t seed = static_cast<uint32_t>(length * 0x9E3779B1u);
            const uint32_t expected = static_cast<uint32_t>(::crc32(seed, p, static_cast<uInt>(length)));
            ASSERT_EQ(crc32_update(seed, p, length), expected) << "start " << start << " length " << length;
            ASSERT_EQ(crc32_update_sliced(seed, p, length), expected) << "start " << start << " length " << length;
        }
}

}  // namespace
}  // namespace koru
