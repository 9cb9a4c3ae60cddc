// tek unpacking: the size probe, the parameter checks, hand-built streams of each
// byte-oriented variant, and round trips through the test encoder for every variant and
// model of the range-coded one.
#include "archive/tek.h"

#include "tests/support/deflate_writer.h"
#include "tests/support/tek_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace koru {
namespace {

using test::Bytes;
using test::sampleData;
using test::tekHeader;
using test::tekNumber;
using test::tekParameters;

// Unpacks into a heap buffer of exactly the stated size, from a heap copy of exactly the input.
struct Unpacked {
    int result;
    Bytes out;
};
// Returns tek_decomp's status with the first outSize bytes of the output buffer. make_unique
// value-initializes arrays, so any byte the decoder never writes comes back as zero.
Unpacked unpack(const Bytes& in, size_t outSize) {
    auto input = std::make_unique<uint8_t[]>(in.size() + 1);
    std::copy(in.begin(), in.end(), input.get());
    auto output = std::make_unique<uint8_t[]>(outSize + 1);
    const int r = tek_decomp(input.get(), static_cast<int>(in.size()), output.get(), static_cast<int>(outSize));
    return {r, Bytes(output.get(), output.get() + outSize)};
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A valid 0x89 header makes tek_getsize return the stated size. Each of the two changes below
// yields -1, so the probe checks bytes past the first one as well.
TEST(Tek, SizeProbeReadsTheHeader) {
    Bytes h = tekHeader(0x89, 123456);
    h.resize(32);
    EXPECT_EQ(tek_getsize(h.data(), 32), 123456);
    h[0] = 0x81;   // the signature alone is not enough
    EXPECT_EQ(tek_getsize(h.data(), 32), -1);
    h[0] = 0x83;
    h[8] = 'o';
    EXPECT_EQ(tek_getsize(h.data(), 32), -1);
}

// With a stated size of zero, every variant returns 0 from the header alone, even though the
// stream holds no parameters or data.
TEST(Tek, EmptyOutputNeedsNoData) {
    for (uint8_t variant : {0x83, 0x85, 0x89}) {
        const Bytes h = tekHeader(variant, 0);
        uint8_t out[1];
        EXPECT_EQ(tek_decomp(h.data(), static_cast<int>(h.size()), out, 0), 0);
    }
}

// Seven bytes come out: the literal 'a', then two matches of length 3 at distance 1, each copying
// the byte before it, so 1 + 3 + 3 = 7.
TEST(Tek, Variant83ControlByteOfOneLiteralAndTwoMatches) {
    Bytes in = tekHeader(0x83, 7);
    tekParameters(in, 10);
    in.push_back(0x21);   // one literal, two matches
    in.push_back('a');
    in.push_back(0x21);   // length 2 + 1, distance (0 >> 1) + 1
    in.push_back(0x21);
    const Unpacked u = unpack(in, 7);
    EXPECT_EQ(u.result, 0);
    EXPECT_EQ(u.out, text("aaaaaaa"));
}

// Five bytes come out: the literal 'x' and one match of length 4 at distance 1, so 1 + 4 = 5.
TEST(Tek, Variant85DistanceCode13RepeatsTheLastByte) {
    Bytes in = tekHeader(0x85, 5);
    tekParameters(in, 10);
    in.push_back(0x03);   // bits: one literal, one match
    in.push_back('x');
    in.push_back(0x3D);   // distance code 13: distance 1; length 3 + 1
    const Unpacked u = unpack(in, 5);
    EXPECT_EQ(u.result, 0);
    EXPECT_EQ(u.out, text("xxxxx"));
}

// The valid flags value is (20 - 8) << 1 | 1. Each case changes one thing in it (setting bit 5,
// lowering the exponent to 9, or clearing bit 0), and the named variant must then return -1.
TEST(Tek, RefusesBadParameters) {
    struct {
        const char* what;
        uint8_t variant;
        int flags;
    } cases[] = {
        {"0x83 flag bit 5", 0x83, (20 - 8) << 1 | 1 | 0x20}, {"0x85 flag bit 5", 0x85, (20 - 8) << 1 | 1 | 0x20},
        {"0x89 flag bit 5", 0x89, (20 - 8) << 1 | 1 | 0x20}, {"0x83 window too small", 0x83, (9 - 8) << 1 | 1},
        {"0x85 window too small", 0x85, (9 - 8) << 1 | 1},   {"0x89 window too small", 0x89, (9 - 8) << 1 | 1},
        {"0x83 flag bit 0 clear", 0x83, (20 - 8) << 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes in = tekHeader(c.variant, 1000);
        tekNumber(in, static_cast<uint64_t>(c.flags));
        tekNumber(in, 0);
        in.insert(in.end(), {0x01, 0x5D, 0, 0, 0, 0, 0, 0, 0, 0});
        EXPECT_EQ(unpack(in, 1000).result, -1);
    }
    // A non-zero number after the flags.
    Bytes in = tekHeader(0x83, 1);
    // The flags are valid here, but the number after them is 3 rather than the 0 used above, and
    // that alone must make the stream fail.
    tekNumber(in, (20 - 8) << 1 | 1);
    tekNumber(in, 3);
    in.insert(in.end(), {0x01, 'a'});
    EXPECT_EQ(unpack(in, 1).result, -1);
}

// Data with runs, repeats near and far, and noise.
Bytes mixedData() {
    // The data is 8000 sample bytes, a run of 500 'r', a copy of bytes 100 to 1099 lying far back,
    // and 1000 noise bytes, 10500 in all.
    Bytes d = sampleData(8000, 21);
    d.insert(d.end(), 500, 'r');
    const Bytes again(d.begin() + 100, d.begin() + 1100);
    d.insert(d.end(), again.begin(), again.end());
    uint32_t x = 7;
    // The noise is the top byte of each step of a linear congruential generator, which gives bytes
    // with few repeats.
    for (int i = 0; i < 1000; ++i) d.push_back(static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24));
    return d;
}

// Each packed stream must report the original size through the probe, decode with status 0 to
// exactly the original bytes, and be shorter than the input.
TEST(Tek, RoundTripsEveryVariantAndModel) {
    const Bytes data = mixedData();
    struct {
        const char* what;
        Bytes packed;
    } cases[] = {
        {"0x83", test::tekEncode83(data)},
        {"0x85", test::tekEncode85(data)},
        {"0x89 standard", test::tekEncode89(data, test::TekModel(1))},
        {"0x89 standard lc0", test::tekEncode89(data, test::TekModel(1), 0)},
        {"0x89 second", test::tekEncode89(data, test::TekModel(5), 3 + 9 * 2)},
        {"0x89 given", test::tekEncode89(data, test::TekModel(9, 0x00))},
        {"0x89 given, spread literals and raised sets", test::tekEncode89(data, test::TekModel(9, 0x3F))},
        {"0x89 given, fixed set", test::tekEncode89(data, test::TekModel(9, 0x41))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tek_getsize(c.packed.data(), static_cast<int>(c.packed.size())), static_cast<int>(data.size()));
        const Unpacked u = unpack(c.packed, data.size());
        EXPECT_EQ(u.result, 0);
        EXPECT_TRUE(u.out == data);
        EXPECT_LT(c.packed.size(), data.size());
    }
}

// Each stream is cut at about fifty points from byte 17 on, stepping 1 + size / 50, and every cut
// must fail. So must the whole stream when the output is one byte short of the stated size.
TEST(Tek, DamagedStreamsFailWithinTheirBuffers) {
    const Bytes data = sampleData(4000, 2);
    for (const Bytes& packed : {test::tekEncode83(data), test::tekEncode85(data), test::tekEncode89(data, test::TekModel(1))}) {
        for (size_t cut = 17; cut < packed.size(); cut += 1 + packed.size() / 50) {
            SCOPED_TRACE(cut);
            EXPECT_EQ(unpack(Bytes(packed.begin(), packed.begin() + static_cast<long>(cut)), data.size()).result, -1);
        }
        EXPECT_EQ(unpack(packed, data.size() - 1).result, -1);   // output smaller than stated
    }
    // A range-coded stream whose first decision is a match.
    Bytes in = tekHeader(0x89, 10);
    tekNumber(in, (20 - 8) << 1 | 1);
    in.insert(in.end(), {0x01, 0x5D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(unpack(in, 10).result, -1);
}

}  // namespace
}  // namespace koru
