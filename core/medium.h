// The storage a card image or a ZIP archive lives on: read and write at an offset, and a
// size. The device layer hands one to the card-image file system and the ZIP device, so
// neither needs to know which device the image file sits on; tests and fuzz targets hand
// them a buffer in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace koru {

class Medium {
public:
    virtual ~Medium() = default;
    // Bytes of the image.
    virtual int64_t size() = 0;
    // Reads up to `length` bytes at `offset`. Bytes read (fewer only at the end), or a
    // negative console error.
    virtual int readAt(int64_t offset, void* buffer, int length) = 0;
    // Writes `length` bytes at `offset`. Bytes written, or a negative console error
    // (-30 on a read-only medium).
    virtual int writeAt(int64_t offset, const void* buffer, int length) = 0;
    // Makes every write so far durable. 0 or a negative error.
    virtual int flush() { return 0; }
    virtual bool writable() const = 0;
};

// A medium over bytes in memory (tests, fuzz targets, images already loaded). Writes stay
// inside the buffer's size.
class MemoryMedium final : public Medium {
public:
    explicit MemoryMedium(std::vector<uint8_t> bytes, bool writable = true)
        : bytes_(static_cast<std::vector<uint8_t>&&>(bytes)), writable_(writable) {}
    MemoryMedium(const void* data, size_t size, bool writable = false)
        : bytes_(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size),
          writable_(writable) {}

    int64_t size() override { return static_cast<int64_t>(bytes_.size()); }
    int readAt(int64_t offset, void* buffer, int length) override;
    int writeAt(int64_t offset, const void* buffer, int length) override;
    bool writable() const override { return writable_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    bool writable_;
};

}  // namespace koru
