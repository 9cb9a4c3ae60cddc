// Readers of other tools' save files into one save folder record, and the .psu writer of
// such a record. Every size a file claims is checked against the bytes it has and the
// card's limits before anything is allocated for it.
#include "filer/saves.h"

#include "archive/crc32.h"
#include "archive/inflate.h"
#include "core/bytes.h"
#include "core/errors.h"
#include "filer/psu.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace koru {

namespace {

// ---- Shared pieces ----

DateTime readTime(const uint8_t* p) { return DateTime{p[0], p[1], p[2], p[3], p[4], p[5], le16(p + 6)}; }

// A fixed-size name field up to its first NUL (junk after it is ignored); false when the
// field holds no NUL and is longer than `most`.
bool fieldName(const uint8_t* field, size_t width, char* out, size_t most) {
    // Counts up to the first NUL or the whole width and writes n bytes plus a NUL, so `out` needs
    // room for `most` + 1 bytes. Example: a field "ABC\0xyz..." yields "ABC" and true, whatever
    // the junk after the NUL.
    size_t n = 0;
    while (n < width && field[n]) ++n;
    if (n > most) return false;
    std::memcpy(out, field, n);
    out[n] = '\0';
    return true;
}

// A file entry's card mode: the one the save holds when it is a plain file's, else the
// mode the card gives a new file.
uint16_t fileMode(uint32_t mode) {
    // Only the low 16 bits count. The mode is kept only with 0x8000 and 0x0010 set and 0x0020
    // clear; 0x0020 is the bit folderMode demands and readPsu skips, so a folder-like mode never
    // reaches a file.
    const uint16_t m = static_cast<uint16_t>(mode);
    return (m & 0x8000) && (m & 0x0010) && !(m & 0x0020) ? m : 0x8497;
}

// The folder counterpart of fileMode: the low 16 bits are kept when 0x8000 and 0x0020 are both
// set, else 0x8427, the mode saveWritePsu also gives its "." and ".." headers.
uint16_t folderMode(uint32_t mode) {
    const uint16_t m = static_cast<uint16_t>(mode);
    return (m & 0x8000) && (m & 0x0020) ? m : 0x8427;
}

// Adds a file, refusing a name that is not plain or that the save holds already, and
// keeping the whole save within kSaveMaxBytes. `data` lies inside the caller's buffer.
int addFile(SaveFolder& out, const char* name, uint16_t attr, const DateTime& created, const DateTime& modified,
            const uint8_t* data, size_t size, size_t* total) {
    // Every check runs before anything is added, so a refused file leaves `out` and `*total` as
    // they were; a duplicate name shares SAVE_ERR_COUNT with too many files.
    if (!savePlainName(name, kCardNameMax)) return SAVE_ERR_NAME;
    if (out.files.size() >= static_cast<size_t>(kSaveMaxFiles)) return SAVE_ERR_COUNT;
    for (const SaveFile& f : out.files)
        if (std::strcmp(f.name, name) == 0) return SAVE_ERR_COUNT;
    // Written as a subtraction so the sum cannot wrap: `*total` never exceeds kSaveMaxBytes,
    // because only sizes that passed this test are added to it.
    if (size > kSaveMaxBytes - *total) return SAVE_ERR_BIG;
    *total += size;
    SaveFile& f = out.files.emplace_back();
    std::memcpy(f.name, name, std::strlen(name) + 1);
    f.attr = attr;
    f.created = created;
    f.modified = modified;
    // The bytes are copied, so the record stays valid after the caller's file buffer is freed.
    f.data.assign(data, data + size);
    return 0;
}

// ---- .max: LZ77 with a 4096-byte window and adaptive arithmetic coding ----

constexpr int kLzWindow = 4096;
// With these values kLzSymbols is 256 + 58 = 314: literals 0 to 255, then symbol c >= 256 means a
// copy of c - 256 + 3 bytes, 3 to 60.
constexpr int kLzLongest = 60;
constexpr int kLzShortest = 3;            // a copy is at least this long
constexpr int kLzSymbols = 256 - kLzShortest + 1 + kLzLongest;   // literals, then copy lengths
// The coder works on 17-bit values: kWhole is 131072, and kHalf 65536 and kQuarter 32768 mark the
// splits that renormalising uses; kMostCount caps the adaptive total below a quarter of the
// interval.
constexpr uint32_t kQuarter = 1u << 15;
constexpr uint32_t kHalf = 2 * kQuarter;
constexpr uint32_t kThreeQuarters = 3 * kQuarter;
constexpr uint32_t kWhole = 4 * kQuarter;
constexpr uint32_t kMostCount = kQuarter - 1;

// Symbols are kept by frequency rank, rank 1 the most frequent, with freq never growing as rank
// rises; cum[k] sums the frequencies of ranks k+1 through kLzSymbols, so cum[0] is the total.
// valueOf maps a rank to its value, symbolOf a value to its rank.
struct LzModel {
    int symbolOf[kLzSymbols];
    int valueOf[kLzSymbols + 1];
    uint32_t freq[kLzSymbols + 1];
    uint32_t cum[kLzSymbols + 1];
    uint32_t posCum[kLzWindow + 1];

    // Every symbol starts at frequency 1, value v at rank v + 1, so cum[k] = 314 - k; freq[0] = 0
    // is a sentinel no rank can equal, which stops update's upward search at rank 1.
    void start() {
        cum[kLzSymbols] = 0;
        for (int s = kLzSymbols; s >= 1; --s) {
            symbolOf[s - 1] = s;
            valueOf[s] = s - 1;
            freq[s] = 1;
            cum[s - 1] = cum[s] + 1;
        }
        freq[0] = 0;
        posCum[kLzWindow] = 0;
        // Positions use a fixed table: distance p weighs 10000 / (p + 201), integer-divided, so 49
        // for p = 0 and 2 for p = 4095, giving near copies wider slices; posCum[p] sums the
        // weights of p and every farther distance.
        for (int i = kLzWindow; i >= 1; --i) posCum[i - 1] = posCum[i] + 10000 / (i + 200);
    }

    void update(int s) {
        // Once the total reaches kMostCount every frequency is halved, rounding up so none falls
        // to 0, and cum is rebuilt from the last rank upward.
        if (cum[0] >= kMostCount) {
            uint32_t c = 0;
            for (int i = kLzSymbols; i > 0; --i) {
                cum[i] = c;
                freq[i] = (freq[i] + 1) >> 1;
                c += freq[i];
            }
            cum[0] = c;
        }
        // Climbs to the highest rank sharing s's frequency and swaps the two symbols there, so the
        // increment keeps frequencies non-increasing by rank; then cum[0] through cum[i-1], the
        // sums that include rank i, grow by one.
        int i = s;
        while (freq[i] == freq[i - 1]) --i;
        if (i < s) {
            const int a = valueOf[i], b = valueOf[s];
            valueOf[i] = b;
            valueOf[s] = a;
            symbolOf[a] = s;
            symbolOf[b] = i;
        }
        ++freq[i];
        while (--i >= 0) ++cum[i];
    }
};

class LzDecoder {
public:
    LzDecoder(const uint8_t* in, size_t size) : in_(in), size_(size) {}

    // Unpacks into `out` until it is full or the input is spent (with the few bits of
    // look-ahead the coder reads past its end). Returns the bytes written.
    size_t run(uint8_t* out, size_t want) {
        model_.start();
        // value_ takes the first 17 bits, the width of the interval; bits past the input read as
        // 0.
        for (int i = 0; i < kLzMore; ++i) value_ = 2 * value_ + bit();
        uint8_t window[kLzWindow];
        // The window starts as spaces and writing starts 60 bytes before its end, so a copy
        // reaching back before the first output byte yields spaces.
        std::memset(window, ' ', sizeof window);
        int r = kLzWindow - kLzLongest;
        size_t done = 0;
        while (done < want && !spent()) {
            const int c = decodeSymbol();
            if (c < 256) {
                out[done++] = static_cast<uint8_t>(c);
                window[r] = static_cast<uint8_t>(c);
                r = (r + 1) & (kLzWindow - 1);
                continue;
            }
            // The window size is a power of two, so the mask wraps indexes. Example: r = 10 and
            // distance 3 give from = 6; distance 0 is the byte just written. Copying byte by byte
            // lets a copy overlap its own output, so distance 0 with length 5 repeats the last
            // byte five times.
            const int from = (r - decodePosition() - 1) & (kLzWindow - 1);
            const int length = c - 256 + kLzShortest;
            // `done < want` cuts a copy short at the end of `out`, so output can never run past
            // the size the caller claimed.
            for (int k = 0; k < length && done < want; ++k) {
                const uint8_t b = window[(from + k) & (kLzWindow - 1)];
                out[done++] = b;
                window[r] = b;
                r = (r + 1) & (kLzWindow - 1);
            }
        }
        return done;
    }

private:
    static constexpr int kLzMore = 17;   // bits of the first code value

    // Up to 64 bits past the end are read as zeros for the coder's look-ahead; beyond that run
    // stops even when `out` is not full, and readMax turns the short count into SAVE_ERR_DATA.
    bool spent() const { return bitsRead_ > size_ * 8 + 64; }

    int bit() {
        const size_t at = bitsRead_ >> 3;
        const int b = at < size_ ? (in_[at] >> (7 - (bitsRead_ & 7))) & 1 : 0;
        ++bitsRead_;
        return b;
    }

    // While the interval lies wholly in the upper half, the middle half or the lower half, it is
    // shifted down and doubled along with value_, which takes one new input bit each time; it
    // stops once low_ is below kHalf and high_ above it without fitting the middle half.
    void narrow() {
        for (;;) {
            if (low_ >= kHalf) {
                value_ -= kHalf;
                low_ -= kHalf;
                high_ -= kHalf;
            } else if (low_ >= kQuarter && high_ <= kThreeQuarters) {
                value_ -= kQuarter;
                low_ -= kQuarter;
                high_ -= kQuarter;
            } else if (high_ > kHalf) {
                break;
            }
            low_ += low_;
            high_ += high_;
            value_ = 2 * value_ + bit();
        }
    }

    int decodeSymbol() {
        const uint32_t range = high_ - low_;
        // x places value_ on the model's 0 to cum[0] - 1 scale; the 64-bit product keeps (value_ -
        // low_ + 1) * cum[0] from wrapping.
        const uint32_t x = static_cast<uint32_t>((uint64_t{value_ - low_ + 1} * model_.cum[0] - 1) / range);
        int i = 1, j = kLzSymbols;
        // Finds the smallest rank i with cum[i] <= x; as cum falls with rank, that rank's slice
        // [cum[i], cum[i-1]) holds x.
        while (i < j) {
            const int k = (i + j) / 2;
            if (model_.cum[k] > x) i = k + 1;
            else j = k;
        }
        const int s = i;
        // high_ is derived from the old low_, so it must be set before low_ moves.
        high_ = low_ + static_cast<uint32_t>(uint64_t{range} * model_.cum[s - 1] / model_.cum[0]);
        low_ += static_cast<uint32_t>(uint64_t{range} * model_.cum[s] / model_.cum[0]);
        narrow();
        // The value is read before update, which may move the symbol to another rank.
        const int c = model_.valueOf[s];
        model_.update(s);
        return c;
    }

    // Decodes like decodeSymbol over the fixed posCum table, which never adapts: distance p owns
    // [posCum[p+1], posCum[p]), and the search finds the smallest i with posCum[i] <= x, so p = i
    // - 1.
    int decodePosition() {
        const uint32_t range = high_ - low_;
        const uint32_t x = static_cast<uint32_t>((uint64_t{value_ - low_ + 1} * model_.posCum[0] - 1) / range);
        int i = 1, j = kLzWindow;
        while (i < j) {
            const int k = (i + j) / 2;
            if (model_.posCum[k] > x) i = k + 1;
            else j = k;
        }
        const int p = i - 1;
        high_ = low_ + static_cast<uint32_t>(uint64_t{range} * model_.posCum[p] / model_.posCum[0]);
        low_ += static_cast<uint32_t>(uint64_t{range} * model_.posCum[p + 1] / model_.posCum[0]);
        narrow();
        return p;
    }

    const uint8_t* in_;
    size_t size_;
    size_t bitsRead_ = 0;
    uint32_t low_ = 0, high_ = kWhole, value_ = 0;
    LzModel model_{};
};

constexpr char kMaxMagic[] = "Ps2PowerSave";
constexpr size_t kMaxHeader = 0x5C;        // the stream's own length word is its last field
constexpr size_t kMaxStream = 0x58;
constexpr size_t kMaxEntryHeader = 36;     // size, 32-byte name

// Layout: the magic in bytes 0 to 11, a CRC-32 at 12 (0 skips the check), the folder name at 16,
// the file count at 0x54, the unpacked length at 0x58, the packed stream from 0x5C. Unpacked, each
// file is a 4-byte length, a 32-byte name and its bytes.
int readMax(const uint8_t* data, size_t size, SaveFolder& out) {
    if (size < kMaxHeader || std::memcmp(data, kMaxMagic, 12) != 0) return SAVE_ERR_FORMAT;
    const uint32_t stored = le32(data + 12);
    if (stored != 0) {
        // The file's CRC-32 with its own four bytes taken as zero.
        static const uint8_t kZero[4] = {};
        uint32_t crc = crc32_update(0, data, 12);
        crc = crc32_update(crc, kZero, 4);
        crc = crc32_update(crc, data + 16, size - 16);
        if (crc != stored) return SAVE_ERR_DATA;
    }
    if (!fieldName(data + 16, 32, out.name, kCardNameMax) || !savePlainName(out.name, kCardNameMax))
        return SAVE_ERR_NAME;
    const uint32_t files = le32(data + 0x54);
    const uint32_t unpacked = le32(data + kMaxStream);
    if (files == 0 || files > static_cast<uint32_t>(kSaveMaxFiles)) return SAVE_ERR_COUNT;
    // The allocation is bounded before it is made: the files' bytes plus 36 header bytes and at
    // most 16 of padding per file, in 64 bits so files * 52 cannot wrap; at least one 36-byte
    // header per file must fit.
    if (unpacked > kSaveMaxBytes + files * uint64_t{kMaxEntryHeader + 16}) return SAVE_ERR_BIG;
    if (unpacked < files * kMaxEntryHeader) return SAVE_ERR_SHORT;
    std::unique_ptr<uint8_t[]> plain(new (std::nothrow) uint8_t[unpacked]);
    // Both buffers, the decoder with its model tables included, come from nothrow new, so a
    // shortage reports SAVE_ERR_BIG instead of throwing.
    auto decoder = std::unique_ptr<LzDecoder>(new (std::nothrow) LzDecoder(data + kMaxHeader, size - kMaxHeader));
    if (!plain || !decoder) return SAVE_ERR_BIG;
    if (decoder->run(plain.get(), unpacked) != unpacked) return SAVE_ERR_DATA;
    out.format = SAVE_MAX;
    ByteReader r(plain.get(), unpacked);
    size_t total = 0;
    for (uint32_t k = 0; k < files; ++k) {
        const uint32_t length = r.le32();
        const uint8_t* nameField = r.take(32);
        if (r.failed()) return SAVE_ERR_SHORT;
        char name[kCardNameMax + 1];
        if (!fieldName(nameField, 32, name, kCardNameMax)) return SAVE_ERR_NAME;
        const uint8_t* bytes = r.take(length);
        if (!bytes) return SAVE_ERR_SHORT;
        // Files get the mode 0x8497 and zeroed times; readMax never sets out.timed.
        if (const int e = addFile(out, name, 0x8497, DateTime{}, DateTime{}, bytes, length, &total); e < 0) return e;
        // Entries start 8 bytes before each 16-byte boundary; the last one's padding may be cut.
        const size_t at = r.position();
        // Example: an entry ending at 40 gives (40 + 8) % 16 = 0, so the next starts at 40; one
        // ending at 137 gets 15 bytes of padding and the next starts at 152. Clamping to
        // `unpacked` lets the last padding be cut.
        const size_t next = at + (16 - (at + 8) % 16) % 16;
        r.seek(next < unpacked ? next : unpacked);
    }
    return 0;
}

// ---- .cbs: a fixed-key stream cipher over zlib data ----

constexpr size_t kCbsHeader = 0x128;
constexpr size_t kCbsEntryHeader = 64;

// The cipher's starting state, as published.
constexpr uint8_t kCbsState[256] = {
    0x5f, 0x1f, 0x85, 0x6f, 0x31, 0xaa, 0x3b, 0x18, 0x21, 0xb9, 0xce, 0x1c, 0x07, 0x4c, 0x9c, 0xb4,
    0x81, 0xb8, 0xef, 0x98, 0x59, 0xae, 0xf9, 0x26, 0xe3, 0x80, 0xa3, 0x29, 0x2d, 0x73, 0x51, 0x62,
    0x7c, 0x64, 0x46, 0xf4, 0x34, 0x1a, 0xf6, 0xe1, 0xba, 0x3a, 0x0d, 0x82, 0x79, 0x0a, 0x5c, 0x16,
    0x71, 0x49, 0x8e, 0xac, 0x8c, 0x9f, 0x35, 0x19, 0x45, 0x94, 0x3f, 0x56, 0x0c, 0x91, 0x00, 0x0b,
    0xd7, 0xb0, 0xdd, 0x39, 0x66, 0xa1, 0x76, 0x52, 0x13, 0x57, 0xf3, 0xbb, 0x4e, 0xe5, 0xdc, 0xf0,
    0x65, 0x84, 0xb2, 0xd6, 0xdf, 0x15, 0x3c, 0x63, 0x1d, 0x89, 0x14, 0xbd, 0xd2, 0x36, 0xfe, 0xb1,
    0xca, 0x8b, 0xa4, 0xc6, 0x9e, 0x67, 0x47, 0x37, 0x42, 0x6d, 0x6a, 0x03, 0x92, 0x70, 0x05, 0x7d,
    0x96, 0x2f, 0x40, 0x90, 0xc4, 0xf1, 0x3e, 0x3d, 0x01, 0xf7, 0x68, 0x1e, 0xc3, 0xfc, 0x72, 0xb5,
    0x54, 0xcf, 0xe7, 0x41, 0xe4, 0x4d, 0x83, 0x55, 0x12, 0x22, 0x09, 0x78, 0xfa, 0xde, 0xa7, 0x06,
    0x08, 0x23, 0xbf, 0x0f, 0xcc, 0xc1, 0x97, 0x61, 0xc5, 0x4a, 0xe6, 0xa0, 0x11, 0xc2, 0xea, 0x74,
    0x02, 0x87, 0xd5, 0xd1, 0x9d, 0xb7, 0x7e, 0x38, 0x60, 0x53, 0x95, 0x8d, 0x25, 0x77, 0x10, 0x5e,
    0x9b, 0x7f, 0xd8, 0x6e, 0xda, 0xa2, 0x2e, 0x20, 0x4f, 0xcd, 0x8f, 0xcb, 0xbe, 0x5a, 0xe0, 0xed,
    0x2c, 0x9a, 0xd4, 0xe2, 0xaf, 0xd0, 0xa9, 0xe8, 0xad, 0x7a, 0xbc, 0xa8, 0xf2, 0xee, 0xeb, 0xf5,
    0xa6, 0x99, 0x28, 0x24, 0x6c, 0x2b, 0x75, 0x5d, 0xf8, 0xd3, 0x86, 0x17, 0xfb, 0xc0, 0x7b, 0xb3,
    0x58, 0xdb, 0xc7, 0x4b, 0xff, 0x04, 0x50, 0xe9, 0x88, 0x69, 0xc9, 0x2a, 0xab, 0xfd, 0x5b, 0x1b,
    0x8a, 0xd9, 0xec, 0x27, 0x44, 0x0e, 0x33, 0xc8, 0x6b, 0x93, 0x32, 0x48, 0xb6, 0x30, 0x43, 0xa5,
};

// Layout: magic "CFU\0", at 8 the packed data's offset, at 12 its unpacked length, at 16 its
// packed length, at 20 the folder name, at 52 and 60 the times, at 72 the folder mode.
int readCbs(const uint8_t* data, size_t size, SaveFolder& out) {
    if (size < kCbsHeader || std::memcmp(data, "CFU\0", 4) != 0) return SAVE_ERR_FORMAT;
    const uint32_t offset = le32(data + 8);
    const uint32_t unpacked = le32(data + 12);
    const uint32_t packed = le32(data + 16);
    // offset is checked against size first so size - offset cannot wrap; two packed bytes at least
    // are needed for the zlib header read below.
    if (offset < kCbsHeader || offset > size || packed > size - offset || packed < 2) return SAVE_ERR_SHORT;
    // A deflate byte gives at most kDeflateMaxRatio bytes: a larger claim is no honest stream.
    if (unpacked > kSaveMaxBytes + kSaveMaxFiles * kCbsEntryHeader || unpacked / kDeflateMaxRatio > packed)
        return SAVE_ERR_BIG;
    if (!fieldName(data + 20, 32, out.name, kCardNameMax) || !savePlainName(out.name, kCardNameMax))
        return SAVE_ERR_NAME;
    out.created = readTime(data + 52);
    out.modified = readTime(data + 60);
    out.attr = folderMode(le32(data + 72));
    out.timed = true;
    std::unique_ptr<uint8_t[]> stream(new (std::nothrow) uint8_t[packed]);
    // At least one byte is allocated; with unpacked = 0 inflating is skipped and the entry loop
    // finds nothing, so the result is SAVE_ERR_SHORT.
    std::unique_ptr<uint8_t[]> plain(new (std::nothrow) uint8_t[unpacked ? unpacked : 1]);
    if (!stream || !plain) return SAVE_ERR_BIG;
    uint8_t s[256];
    std::memcpy(s, kCbsState, sizeof s);
    uint8_t i = 0, j = 0;
    // Deciphers in one pass from a copy of the fixed state: i steps by one, j adds s[i], the two
    // entries swap, and s[s[i] + s[j]] is XORed into the byte, every index wrapping at 256 through
    // uint8_t.
    for (uint32_t k = 0; k < packed; ++k) {
        i = static_cast<uint8_t>(i + 1);
        j = static_cast<uint8_t>(j + s[i]);
        const uint8_t t = s[i];
        s[i] = s[j];
        s[j] = t;
        stream[k] = data[offset + k] ^ s[static_cast<uint8_t>(s[i] + s[j])];
    }
    // zlib wrapper: method 8, a check that divides by 31, no preset dictionary.
    const unsigned cmf = stream[0], flg = stream[1];
    // Checks the two-byte zlib header (method 8, window field at most 7, the 16-bit header
    // divisible by 31, no preset dictionary); inflating starts after those two bytes.
    if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || (cmf * 256 + flg) % 31 != 0 || (flg & 0x20)) return SAVE_ERR_DATA;
    if (unpacked > 0 && inflate_buffer(plain.get(), static_cast<int>(unpacked), stream.get() + 2,
                                       static_cast<int>(packed - 2), 8) != 0)
        return SAVE_ERR_DATA;
    out.format = SAVE_CBS;
    ByteReader r(plain.get(), unpacked);
    size_t total = 0;
    // An entry is a 64-byte header (times at 0 and 8, length at 16, mode at 20, name at 32) and
    // the file bytes; fewer than 64 trailing bytes are ignored.
    while (r.remaining() >= kCbsEntryHeader) {
        const uint8_t* h = r.take(kCbsEntryHeader);
        const uint32_t length = le32(h + 16);
        char name[kCardNameMax + 1];
        if (!fieldName(h + 32, 32, name, kCardNameMax)) return SAVE_ERR_NAME;
        const uint8_t* bytes = r.take(length);
        if (!bytes) return SAVE_ERR_SHORT;
        const int e = addFile(out, name, fileMode(le32(h + 20)), readTime(h), readTime(h + 8), bytes, length, &total);
        if (e < 0) return e;
    }
    return out.files.empty() ? SAVE_ERR_SHORT : 0;
}

// ---- .sps and .xps ----

constexpr char kSharkMagic[] = "SharkPortSave";
// 98 is the offset 90 of the modified time plus its 8 bytes, the last field read.
constexpr size_t kSharkEntryLeast = 98;   // the fields read: size, name, length, sectors, mode, times

// Layout: a length word 13, the 13-byte magic, 4 bytes skipped, three texts each after its own
// length word, one more length word, then the entry headers.
int readSps(const uint8_t* data, size_t size, SaveFolder& out) {
    ByteReader r(data, size);
    if (r.le32() != 13) return SAVE_ERR_FORMAT;
    const uint8_t* magic = r.take(13);
    if (!magic || std::memcmp(magic, kSharkMagic, 13) != 0) return SAVE_ERR_FORMAT;
    r.skip(4);
    for (int text = 0; text < 3; ++text) r.skip(r.le32());   // title, description, comment
    r.le32();                                                  // bytes that follow
    if (r.failed()) return SAVE_ERR_SHORT;
    // An entry header: its own size first, then the fields; `h` points at its start.
    auto entry = [&](const uint8_t*& h, uint32_t& length) {
        const uint16_t headerSize = r.le16();
        // headerSize counts its own two bytes, so taking headerSize - 2 leaves the reader at the
        // header's end and h steps back to its start; the minimum of 98 keeps every fixed offset
        // read inside the header.
        if (headerSize < kSharkEntryLeast || !r.take(headerSize - 2)) return false;
        h = r.data() + r.position() - headerSize;
        length = le32(h + 66);
        return true;
    };
    const uint8_t* top;
    uint32_t count;
    if (!entry(top, count)) return SAVE_ERR_SHORT;
    if (!fieldName(top + 2, 64, out.name, kCardNameMax) || !savePlainName(out.name, kCardNameMax))
        return SAVE_ERR_NAME;
    // The top header's length field holds a count two above the number of file entries that
    // follow; a count below 2 is malformed.
    if (count < 2 || count - 2 > static_cast<uint32_t>(kSaveMaxFiles)) return SAVE_ERR_COUNT;
    out.attr = folderMode(le32(top + 78));
    out.created = readTime(top + 82);
    out.modified = readTime(top + 90);
    out.timed = true;
    out.format = SAVE_SPS;
    size_t total = 0;
    for (uint32_t k = 0; k + 2 < count; ++k) {
        const uint8_t* h;
        uint32_t length;
        if (!entry(h, length)) return SAVE_ERR_SHORT;
        const uint16_t mode = static_cast<uint16_t>(le32(h + 78));
        // A mode folderMode would take as a folder's (0x8000 and 0x0020 both set) stops the read:
        // only files are taken into the record.
        if ((mode & 0x8020) == 0x8020) return SAVE_ERR_KIND;
        char name[kCardNameMax + 1];
        if (!fieldName(h + 2, 64, name, kCardNameMax)) return SAVE_ERR_NAME;
        const uint8_t* bytes = r.take(length);
        if (!bytes) return SAVE_ERR_SHORT;
        const int e = addFile(out, name, fileMode(mode), readTime(h + 82), readTime(h + 90), bytes, length, &total);
        if (e < 0) return e;
    }
    return 0;
}

// ---- .psv ----

constexpr size_t kPsvHeader = 0x40;

// A PS1 save is 1 to 15 whole blocks; its name also names its one file, with mode 0x9417 and
// zeroed times, and `ps1` makes saveWritePsu refuse it.
int readPs1Blocks(SaveFolder& out, const char* name, const uint8_t* bytes, size_t length) {
    if (length == 0 || length % kPs1BlockBytes != 0 || length > size_t{15} * kPs1BlockBytes) return SAVE_ERR_KIND;
    if (!savePlainName(name, kPs1NameMax)) return SAVE_ERR_NAME;
    std::memcpy(out.name, name, std::strlen(name) + 1);
    out.ps1 = true;
    size_t total = 0;
    return addFile(out, name, 0x9417, DateTime{}, DateTime{}, bytes, length, &total);
}

int readPsv(const uint8_t* data, size_t size, SaveFolder& out) {
    if (size < kPsvHeader || std::memcmp(data, "\0VSP", 4) != 0) return SAVE_ERR_FORMAT;
    const uint32_t type = le32(data + 0x3C);
    out.format = SAVE_PSV;
    // Type 1 holds a PS1 save: at 0x40 its data length and start, at 0x64 a 20-byte code used as
    // the name. Type 2 holds a PS2 save; any other type is refused.
    if (type == 1) {
        ByteReader r(data, size);
        r.seek(kPsvHeader);
        const uint32_t length = r.le32();
        const uint32_t start = r.le32();
        r.seek(0x64);
        const uint8_t* code = r.take(20);
        if (r.failed()) return SAVE_ERR_SHORT;
        // start is checked against size first so size - start cannot wrap.
        if (start > size || length > size - start) return SAVE_ERR_SHORT;
        char name[kPs1NameMax + 1];
        if (!fieldName(code, 20, name, kPs1NameMax)) return SAVE_ERR_NAME;
        return readPs1Blocks(out, name, data + start, length);
    }
    if (type != 2) return SAVE_ERR_FORMAT;
    // Layout: the file count at 0x64, the folder record at 0x68 (times at +0 and +8, mode at +20,
    // name at +24), then from 0xA0 one 0x3C-byte record per file (times at 0 and 8, length at 16,
    // mode at 20, name at 24, data offset at 56).
    constexpr size_t kFilesAt = 0x64, kFolderAt = 0x68, kFirstFile = 0xA0, kFileInfo = 0x3C;
    if (size < kFirstFile) return SAVE_ERR_SHORT;
    const uint32_t files = le32(data + kFilesAt);
    if (files > static_cast<uint32_t>(kSaveMaxFiles)) return SAVE_ERR_COUNT;
    // In 64 bits so files * 0x3C cannot wrap; all file records must lie inside the file before any
    // is read.
    if (files * uint64_t{kFileInfo} > size - kFirstFile) return SAVE_ERR_SHORT;
    out.created = readTime(data + kFolderAt);
    out.modified = readTime(data + kFolderAt + 8);
    out.attr = folderMode(le32(data + kFolderAt + 20));
    if (!fieldName(data + kFolderAt + 24, 32, out.name, kCardNameMax) || !savePlainName(out.name, kCardNameMax))
        return SAVE_ERR_NAME;
    out.timed = true;
    size_t total = 0;
    for (uint32_t k = 0; k < files; ++k) {
        const uint8_t* info = data + kFirstFile + k * kFileInfo;
        const uint32_t length = le32(info + 16);
        const uint32_t at = le32(info + 56);
        const uint16_t mode = static_cast<uint16_t>(le32(info + 20));
        if ((mode & 0x8020) == 0x8020) return SAVE_ERR_KIND;
        if (at > size || length > size - at) return SAVE_ERR_SHORT;
        char name[kCardNameMax + 1];
        if (!fieldName(info + 24, 32, name, kCardNameMax)) return SAVE_ERR_NAME;
        const int e = addFile(out, name, fileMode(mode), readTime(info), readTime(info + 8), data + at, length, &total);
        if (e < 0) return e;
    }
    return 0;
}

// ---- .mcs: a PS1 directory frame, then the save's blocks ----

constexpr size_t kPs1Frame = 128;

// The first byte 0x51 is the mark saveAddToPs1Image gives a save's first frame; the save's first
// block, after the 128-byte frame, must begin "SC".
bool looksMcs(const uint8_t* data, size_t size) {
    return size >= kPs1Frame + 2 && data[0] == 0x51 && data[kPs1Frame] == 'S' &&
           data[kPs1Frame + 1] == 'C';
}

int readMcs(const uint8_t* data, size_t size, SaveFolder& out) {
    if (!looksMcs(data, size)) return SAVE_ERR_FORMAT;
    out.format = SAVE_MCS;
    char name[kPs1NameMax + 1];
    // The name field at byte 10, 21 bytes wide, is the one saveAddToPs1Image compares and writes.
    if (!fieldName(data + 10, 21, name, kPs1NameMax)) return SAVE_ERR_NAME;
    return readPs1Blocks(out, name, data + kPs1Frame, size - kPs1Frame);
}

// ---- .psu, from memory ----

int readPsu(const uint8_t* data, size_t size, SaveFolder& out) {
    // The folder header holds the mode at 0, the entry count at 4, the times at 8 and 24 and the
    // name at 64; entry headers use the same offsets, with the data length at 4.
    if (size < static_cast<size_t>(kPsuHeaderSize) || !psuHeaderTest(data)) return SAVE_ERR_FORMAT;
    const uint32_t count = le32(data + 4);
    if (count > static_cast<uint32_t>(kPsuMaxEntries)) return SAVE_ERR_COUNT;
    out.format = SAVE_PSU;
    out.attr = le16(data);
    out.created = readTime(data + 8);
    out.modified = readTime(data + 24);
    out.timed = true;
    if (!fieldName(data + 64, 32, out.name, kCardNameMax) || !savePlainName(out.name, kCardNameMax))
        return SAVE_ERR_NAME;
    ByteReader r(data, size);
    r.seek(kPsuHeaderSize);
    size_t total = 0;
    for (uint32_t k = 0; k < count; ++k) {
        const uint8_t* h = r.take(kPsuHeaderSize);
        if (!h) return SAVE_ERR_SHORT;
        const uint16_t attr = le16(h);
        // Such entries are passed over without taking any data bytes.
        if (attr & 0x0020) continue;   // "." and ".."
        const uint32_t length = le32(h + 4);
        char name[kCardNameMax + 1];
        if (!fieldName(h + 64, 32, name, kCardNameMax)) return SAVE_ERR_NAME;
        const uint8_t* bytes = r.take(length);
        if (!bytes) return SAVE_ERR_SHORT;
        const int e = addFile(out, name, attr, readTime(h + 8), readTime(h + 24), bytes, length, &total);
        if (e < 0) return e;
        // Data is padded to 1024 bytes: 1500 bytes take 548 of padding, 0 or 1024 take none; the
        // clamp lets the last entry's padding be cut.
        r.skip(std::min<size_t>((1024 - length % 1024) % 1024, r.remaining()));
    }
    return 0;
}

// Writes the byte order readTime reads, so a DateTime read from one save is written back
// unchanged.
void putTime(uint8_t* p, const DateTime& t) {
    p[0] = t.reserved;
    p[1] = t.second;
    p[2] = t.minute;
    p[3] = t.hour;
    p[4] = t.day;
    p[5] = t.month;
    putLe16(p + 6, t.year);
}

void putPsuHeader(uint8_t* p, uint16_t attr, uint32_t size, const DateTime& created, const DateTime& modified,
                  const char* name) {
    putLe16(p, attr);
    putLe32(p + 4, size);
    putTime(p + 8, created);
    putTime(p + 24, modified);
    // Copies at most kCardNameMax bytes and no NUL: the name ends only because the buffer is
    // zeroed, as saveWritePsu's assign leaves it.
    std::memcpy(p + 64, name, strnlen(name, kCardNameMax));
}

constexpr size_t kFrame = 128;

// A frame's last byte holds the XOR of its other 127 bytes.
uint8_t frameXor(const uint8_t* f) {
    uint8_t x = 0;
    for (size_t i = 0; i < kFrame - 1; ++i) x ^= f[i];
    return x;
}

}  // namespace

// Frames 1 to 15 lie in block 0 at b * 128, and frame b belongs to block b, whose data is at b *
// kPs1BlockBytes.
int saveAddToPs1Image(std::vector<uint8_t>& image, const SaveFolder& save, bool replace, const DateTime& now) {
    if (!save.ps1 || save.files.size() != 1 || image.size() != kPs1ImageBytes || image[0] != 'M' || image[1] != 'C')
        return SAVE_ERR_KIND;
    const std::vector<uint8_t>& data = save.files[0].data;
    const size_t blocks = data.size() / kPs1BlockBytes;
    if (blocks == 0 || blocks > 15 || data.size() % kPs1BlockBytes) return SAVE_ERR_KIND;
    auto frame = [&](size_t b) { return image.data() + b * kFrame; };
    // A save of the same name: refused, or its chain freed first (the image is written whole
    // afterwards, so the old save stays until the new image is in place).
    for (size_t b = 1; b <= 15; ++b) {
        uint8_t* f = frame(b);
        // A save starts at a frame marked 0x51 whose name field holds a NUL within 20 bytes and
        // equals save.name; with `replace` false the first match returns before the image is
        // changed.
        if (f[0] != 0x51 || strnlen(reinterpret_cast<const char*>(f + 10), 21) > 20 ||
            std::strcmp(reinterpret_cast<const char*>(f + 10), save.name) != 0)
            continue;
        if (!replace) return ERR_EXIST;
        size_t at = b;
        // Frees the chain: each frame with high nibble 5, as written below, gets high nibble A
        // with its low nibble kept and a new check byte. The link at byte 8 is the next frame
        // minus one, 0xFFFF ends it, and the range test and 15-hop cap stop a bad or circular
        // link.
        for (size_t hops = 0; at >= 1 && at <= 15 && hops < 15; ++hops) {
            uint8_t* g = frame(at);
            if ((g[0] & 0xF0) != 0x50) break;
            g[0] = static_cast<uint8_t>(0xA0 | (g[0] & 0x0F));
            g[kFrame - 1] = frameXor(g);
            const uint16_t link = le16(g + 8);
            if (link == 0xFFFF) break;
            at = size_t{link} + 1;
        }
    }
    size_t chosen[15];
    size_t found = 0;
    // Takes the lowest free frames, those just freed included, so the new save's blocks need not
    // be contiguous.
    for (size_t b = 1; b <= 15 && found < blocks; ++b)
        if ((frame(b)[0] & 0xF0) == 0xA0) chosen[found++] = b;
    if (found < blocks) return ERR_NOSPC;
    for (size_t i = 0; i < blocks; ++i) {
        const size_t b = chosen[i];
        std::memcpy(image.data() + b * kPs1BlockBytes, data.data() + i * kPs1BlockBytes, kPs1BlockBytes);
        uint8_t* f = frame(b);
        std::memset(f, 0, kFrame);
        // Example: three blocks on frames 2, 5 and 6 get marks 0x51, 0x52, 0x53 and links 4, 5,
        // 0xFFFF; a one-block save gets 0x51 and 0xFFFF.
        f[0] = i == 0 ? 0x51 : (i + 1 == blocks ? 0x53 : 0x52);
        putLe16(f + 8, i + 1 < blocks ? static_cast<uint16_t>(chosen[i + 1] - 1) : 0xFFFF);
        // Only the first frame holds the size, the name and the times; the others keep just their
        // mark, link and check byte.
        if (i == 0) {
            putLe32(f + 4, static_cast<uint32_t>(data.size()));
            std::memcpy(f + 10, save.name, std::strlen(save.name));
            putTime(f + 32, now);
            putTime(f + 48, now);
            putLe32(f + 56, static_cast<uint32_t>(data.size()));
            f[125] = 1;
        }
        f[kFrame - 1] = frameXor(f);
    }
    return 0;
}

bool savePlainName(const char* name, size_t most) {
    // Reads at most `most` + 1 bytes, enough to tell that a name is too long without scanning all
    // of it.
    const size_t n = strnlen(name, most + 1);
    if (n == 0 || n > most || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
    }
    return true;
}

SaveFormat saveFormatOf(const uint8_t* data, size_t size) {
    // Checked in this order with the loosest test, .mcs and its three fixed bytes, last, so a file
    // passing an earlier test is read as that format; each size minimum matches its reader's first
    // check.
    if (size >= kMaxHeader && std::memcmp(data, kMaxMagic, 12) == 0) return SAVE_MAX;
    if (size >= kCbsHeader && std::memcmp(data, "CFU\0", 4) == 0) return SAVE_CBS;
    if (size >= 17 && le32(data) == 13 && std::memcmp(data + 4, kSharkMagic, 13) == 0) return SAVE_SPS;
    if (size >= kPsvHeader && std::memcmp(data, "\0VSP", 4) == 0) return SAVE_PSV;
    if (size >= static_cast<size_t>(kPsuHeaderSize) && psuHeaderTest(data)) return SAVE_PSU;
    if (looksMcs(data, size)) return SAVE_MCS;
    return SAVE_UNKNOWN;
}

const char* saveFormatName(SaveFormat format) {
    switch (format) {
        case SAVE_PSU: return ".psu";
        case SAVE_MAX: return ".max";
        case SAVE_CBS: return ".cbs";
        case SAVE_SPS: return ".sps";
        case SAVE_PSV: return ".psv";
        case SAVE_MCS: return ".mcs";
        default: return "unknown";
    }
}

int saveRead(const uint8_t* data, size_t size, SaveFolder& out) {
    // out is reset before reading and again on failure, so a caller never sees a half-filled
    // record.
    out = SaveFolder{};
    int r;
    switch (saveFormatOf(data, size)) {
        case SAVE_MAX: r = readMax(data, size, out); break;
        case SAVE_CBS: r = readCbs(data, size, out); break;
        case SAVE_SPS: r = readSps(data, size, out); break;
        case SAVE_PSV: r = readPsv(data, size, out); break;
        case SAVE_MCS: r = readMcs(data, size, out); break;
        case SAVE_PSU: r = readPsu(data, size, out); break;
        default: r = SAVE_ERR_FORMAT; break;
    }
    if (r < 0) out = SaveFolder{};
    return r;
}

int saveWritePsu(const SaveFolder& save, std::vector<uint8_t>& out) {
    // count is the entries after the folder header: "." and ".." plus each file. Example: files of
    // 100 and 2000 bytes give count 4, 512 * 5 = 2560 header bytes, plus 1024 + 2048 of data, 5632
    // in all.
    const size_t count = save.files.size() + 2;
    uint64_t total = kPsuHeaderSize * (uint64_t{count} + 1);
    for (const SaveFile& f : save.files) total += ((uint64_t{f.data.size()} + 1023) & ~uint64_t{1023});
    // The zero fill from assign supplies the data padding and ends the names putPsuHeader copies
    // without a NUL.
    if (save.ps1 || total > kSaveMaxBytes * 2) return SAVE_ERR_BIG;
    out.assign(static_cast<size_t>(total), 0);
    uint8_t* p = out.data();
    putPsuHeader(p, save.attr, static_cast<uint32_t>(count), save.created, save.modified, save.name);
    p += kPsuHeaderSize;
    putPsuHeader(p, 0x8427, 0, save.created, save.modified, ".");
    p += kPsuHeaderSize;
    // ".." differs from "." only in its zeroed modified time.
    putPsuHeader(p, 0x8427, 0, save.created, DateTime{}, "..");
    p += kPsuHeaderSize;
    for (const SaveFile& f : save.files) {
        putPsuHeader(p, f.attr, static_cast<uint32_t>(f.data.size()), f.created, f.modified, f.name);
        p += kPsuHeaderSize;
        if (!f.data.empty()) std::memcpy(p, f.data.data(), f.data.size());
        p += (f.data.size() + 1023) & ~size_t{1023};
    }
    return 0;
}

}  // namespace koru
