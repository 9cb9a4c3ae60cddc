// Card images for tests: formatted PS2 images in memory, PS1 images, and media that count
// or refuse writes, so tests can mount cards without files and simulate interruptions.
#pragma once

#include "core/medium.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace koru::test {

// A freshly formatted PS2 card of `clusters` 1 KB clusters (8192 = 8 MB).
std::vector<uint8_t> formattedCard(uint32_t clusters = 8192, bool spare = true);

// A PS1 card: header frame, 15 free directory frames; `offset` bytes of header in front.
std::vector<uint8_t> psxCard(size_t offset = 0);
// Writes a save of `blocks` blocks named `name` into a PS1 card built by psxCard.
void psxAddSave(std::vector<uint8_t>& card, size_t offset, const std::string& name, int blocks, uint8_t fill);

// Detects and mounts `medium` on card slot `slot` as the device layer would. The slot, or -1.
int mountCard(int slot, Medium& medium);

// A medium over another that counts reads and writes and, once `failAfter` writes have
// gone through, refuses every further write (as a device that lost power would).
class CountingMedium final : public Medium {
public:
    explicit CountingMedium(Medium& inner, int64_t failAfter = -1) : inner_(inner), failAfter_(failAfter) {}
    int64_t size() override { return inner_.size(); }
    int readAt(int64_t offset, void* buffer, int length) override;
    int writeAt(int64_t offset, const void* buffer, int length) override;
    bool writable() const override { return inner_.writable(); }

    int64_t writes = 0;
    int64_t bytesWritten = 0;
    int64_t reads = 0;
    std::vector<int64_t> readOffsets;

private:
    Medium& inner_;
    int64_t failAfter_;
};

// A medium over another that counts writes and flushes and refuses one of each: the
// `refuseWrite`-th write and the `refuseFlush`-th flush from now (1 = the next; 0 none), as
// a device that drops a single write would. Everything else goes through.
class RefusingMedium final : public Medium {
public:
    explicit RefusingMedium(Medium& inner) : inner_(inner) {}
    int64_t size() override { return inner_.size(); }
    int readAt(int64_t offset, void* buffer, int length) override { return inner_.readAt(offset, buffer, length); }
    int writeAt(int64_t offset, const void* buffer, int length) override;
    int flush() override;
    bool writable() const override { return inner_.writable(); }

    int writes = 0;
    int flushes = 0;
    int refuseWrite = 0;
    int refuseFlush = 0;

private:
    Medium& inner_;
};

// A large medium whose bytes are 0xFF until written; only written 4 KB pieces take memory.
class SparseMedium final : public Medium {
public:
    explicit SparseMedium(int64_t size) : size_(size) {}
    int64_t size() override { return size_; }
    int readAt(int64_t offset, void* buffer, int length) override;
    int writeAt(int64_t offset, const void* buffer, int length) override;
    bool writable() const override { return true; }

private:
    int64_t size_;
    std::map<int64_t, std::vector<uint8_t>> pieces_;
};

}  // namespace koru::test
