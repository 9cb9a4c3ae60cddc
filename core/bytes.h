// Little- and big-endian loads, a bounds-checked byte reader and overflow-checked size
// arithmetic: what every parser of outside data (settings, fonts, images, archives, card
// images) reads through, so a short or hostile input can never reach past its buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace koru {

// ---- Loads and stores at a pointer (no bounds: the caller has checked the length) ----

inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t le64(const uint8_t* p) { return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32; }
inline uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}
inline void putLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void putLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void putBe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// ---- Overflow-checked size arithmetic: false when the result does not fit ----

template <typename T>
inline bool checkedAdd(T a, T b, T* out) { return !__builtin_add_overflow(a, b, out); }
template <typename T>
inline bool checkedMul(T a, T b, T* out) { return !__builtin_mul_overflow(a, b, out); }
// a * b + c
template <typename T>
inline bool checkedMulAdd(T a, T b, T c, T* out) {
    T product;
    return checkedMul(a, b, &product) && checkedAdd(product, c, out);
}

// ---- Bounds-checked reader ----

// Reads a buffer front to back. Past the end every load yields 0 and the reader remembers
// that it ran out (`failed()`), so a parser can read a whole record and check once.
class ByteReader {
public:
    ByteReader() = default;
    ByteReader(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}

    size_t size() const { return size_; }
    size_t position() const { return pos_; }
    size_t remaining() const { return pos_ < size_ ? size_ - pos_ : 0; }
    bool failed() const { return failed_; }
    bool atEnd() const { return pos_ >= size_; }
    const uint8_t* data() const { return data_; }
    // Pointer to the next `n` bytes, or null (and failed) when fewer remain.
    const uint8_t* take(size_t n) {
        if (n > remaining()) return fail();
        const uint8_t* p = data_ + pos_;
        pos_ += n;
        return p;
    }
    // Moves to an absolute offset; past the end fails.
    bool seek(size_t offset) {
        if (offset > size_) {
            failed_ = true;
            return false;
        }
        pos_ = offset;
        return true;
    }
    bool skip(size_t n) { return take(n) != nullptr || n == 0; }

    uint8_t u8() {
        const uint8_t* p = take(1);
        return p ? *p : 0;
    }
    uint16_t le16() {
        const uint8_t* p = take(2);
        return p ? koru::le16(p) : 0;
    }
    uint32_t le32() {
        const uint8_t* p = take(4);
        return p ? koru::le32(p) : 0;
    }
    uint64_t le64() {
        const uint8_t* p = take(8);
        return p ? koru::le64(p) : 0;
    }
    uint16_t be16() {
        const uint8_t* p = take(2);
        return p ? koru::be16(p) : 0;
    }
    uint32_t be32() {
        const uint8_t* p = take(4);
        return p ? koru::be32(p) : 0;
    }
    // Copies `n` bytes out; past the end the copy is zero-filled and the reader fails.
    bool copy(void* out, size_t n) {
        const uint8_t* p = take(n);
        if (p) std::memcpy(out, p, n);
        else if (n) std::memset(out, 0, n);
        return p != nullptr || n == 0;
    }
    // Byte at an absolute offset without moving; 0 past the end.
    uint8_t at(size_t offset) const { return offset < size_ ? data_[offset] : 0; }

private:
    const uint8_t* fail() {
        failed_ = true;
        pos_ = size_;
        return nullptr;
    }
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t pos_ = 0;
    bool failed_ = false;
};

}  // namespace koru
