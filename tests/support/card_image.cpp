/*
 * Test helpers that build memory-card images in memory and wrap a `Medium` to watch or disturb its
 * I/O. `formattedCard` runs `card_format` over an all-0xFF `MemoryMedium` and returns the bytes,
 * or an empty vector if formatting fails. `psxCard` builds a 128 KiB image of 128-byte frames, and
 * `psxAddSave` claims free frames of that image for a chained save. `CountingMedium` and
 * `RefusingMedium` forward to an inner medium while counting calls or returning `ERR_IO` on a
 * chosen call. `SparseMedium` keeps only the 4096-byte pieces that hold bytes other than 0xFF.
 */
#include "tests/support/card_image.h"

#include "core/bytes.h"
#include "core/errors.h"
#include "vmc/card_layout.h"
#include "vmc/vmc.h"

#include <algorithm>
#include <cstring>

namespace koru::test {

std::vector<uint8_t> formattedCard(uint32_t clusters, bool spare) {
    MemoryMedium m(std::vector<uint8_t>(static_cast<size_t>(card_image_bytes(clusters, spare)), 0xFF));
    // A fixed timestamp makes every formatted image byte-identical between runs.
    const platform::DateTime when{0, 5, 4, 3, 2, 1, 2024};
    if (card_format(m, clusters, spare, when) != 0) return {};
    return m.bytes();
}

namespace {
// Byte 127 holds the XOR of bytes 0..126, so any frame edit must be followed by this call, as
// `psxAddSave` does after relinking the previous frame.
void psxChecksum(uint8_t* frame) {
    uint8_t x = 0;
    for (int i = 0; i < 127; ++i) x ^= frame[i];
    frame[127] = x;
}
}  // namespace

std::vector<uint8_t> psxCard(size_t offset) {
    // `offset` zero bytes come before the card. Frame 0 is marked "MC", and frames 1..15 each get
    // state 0xA0 and link 0xFFFF at byte 8.
    std::vector<uint8_t> card(offset + 128 * 1024, 0);
    uint8_t* base = card.data() + offset;
    base[0] = 'M';
    base[1] = 'C';
    psxChecksum(base);
    for (int f = 1; f <= 15; ++f) {
        uint8_t* frame = base + f * 128;
        frame[0] = 0xA0;
        putLe16(frame + 8, 0xFFFF);
        psxChecksum(frame);
    }
    // The 4-byte tag only fits when the prefix is at least 4 bytes long.
    if (offset >= 4) {
        card[0] = 0x00;
        card[1] = 'P';
        card[2] = 'M';
        card[3] = 'V';
    }
    return card;
}

void psxAddSave(std::vector<uint8_t>& card, size_t offset, const std::string& name, int blocks, uint8_t fill) {
    uint8_t* base = card.data() + offset;
    int previous = -1;
    // Claims frames whose high nibble is 0xA0, in order. On a fresh card, 3 blocks take frames 1,
    // 2 and 3 with states 0x51, 0x52 and 0x53, and links 1, 2 and 0xFFFF. A one-block save gets
    // only 0x51, because `made == 0` is tested first.
    for (int f = 1, made = 0; f <= 15 && made < blocks; ++f) {
        uint8_t* frame = base + f * 128;
        if ((frame[0] & 0xF0) != 0xA0) continue;
        std::memset(frame, 0, 128);
        frame[0] = made == 0 ? 0x51 : (made == blocks - 1 ? 0x53 : 0x52);
        putLe16(frame + 8, 0xFFFF);
        if (made == 0) {
            putLe32(frame + 4, static_cast<uint32_t>(blocks) * 8192);
            std::memcpy(frame + 10, name.data(), name.size());
        }
        // Frame f's data block sits at f × 8192 bytes from the card's start.
        std::memset(base + f * 8192, fill, 8192);
        if (previous > 0) {
            putLe16(base + previous * 128 + 8, static_cast<uint16_t>(f - 1));
            psxChecksum(base + previous * 128);
        }
        psxChecksum(frame);
        previous = f;
        ++made;
    }
}

int mountCard(int slot, Medium& medium) {
    // Mounts only images that `is_vmc_file` accepts, and returns -1 otherwise.
    if (is_vmc_file("test", medium) == 0) return -1;
    return vmc_mount(slot, "test", &medium);
}

int CountingMedium::readAt(int64_t offset, void* buffer, int length) {
    ++reads;
    readOffsets.push_back(offset);
    return inner_.readAt(offset, buffer, length);
}

int CountingMedium::writeAt(int64_t offset, const void* buffer, int length) {
    // With `failAfter_` set to 2, two writes pass and every later one returns `ERR_IO` without
    // being counted.
    if (failAfter_ >= 0 && writes >= failAfter_) return ERR_IO;
    ++writes;
    bytesWritten += length;
    return inner_.writeAt(offset, buffer, length);
}

int RefusingMedium::writeAt(int64_t offset, const void* buffer, int length) {
    ++writes;
    // With `refuseWrite` set to 2, the first write passes and the second fails. After that the
    // counter stays 0 and writes pass again. Refused writes are still counted.
    if (refuseWrite > 0 && --refuseWrite == 0) return ERR_IO;
    return inner_.writeAt(offset, buffer, length);
}

int RefusingMedium::flush() {
    ++flushes;
    // Same one-shot countdown as `writeAt`, applied to flushes.
    if (refuseFlush > 0 && --refuseFlush == 0) return ERR_IO;
    return inner_.flush();
}

int SparseMedium::readAt(int64_t offset, void* buffer, int length) {
    if (offset < 0 || length < 0) return ERR_INVAL;
    // Reads past the end are clipped, and a read starting at or beyond the size returns 0.
    if (offset >= size_) return 0;
    if (length > size_ - offset) length = static_cast<int>(size_ - offset);
    auto* out = static_cast<uint8_t*>(buffer);
    // Splits reads at 4096-byte boundaries: offset 4000 with length 200 takes 96 bytes from piece
    // 0 and 104 from piece 1. Pieces never written read as 0xFF.
    for (int done = 0; done < length;) {
        const int64_t at = offset + done;
        const int64_t piece = at / 4096;
        const int within = static_cast<int>(at % 4096);
        const int n = std::min(length - done, 4096 - within);
        auto it = pieces_.find(piece);
        if (it == pieces_.end()) std::memset(out + done, 0xFF, static_cast<size_t>(n));
        else std::memcpy(out + done, it->second.data() + within, static_cast<size_t>(n));
        done += n;
    }
    return length;
}

int SparseMedium::writeAt(int64_t offset, const void* buffer, int length) {
    // A write must fit wholly inside the size, or nothing is stored.
    if (offset < 0 || length < 0 || offset + length > size_) return ERR_NOSPC;
    const auto* in = static_cast<const uint8_t*>(buffer);
    for (int done = 0; done < length;) {
        const int64_t at = offset + done;
        const int within = static_cast<int>(at % 4096);
        const int n = std::min(length - done, 4096 - within);
        // Erased bytes written over erased bytes need no memory.
        bool erased = true;
        for (int i = 0; i < n && erased; ++i) erased = in[done + i] == 0xFF;
        // Skipping is only allowed when no piece exists. An existing piece may hold other data and
        // must be overwritten.
        if (erased && !pieces_.count(at / 4096)) {
            done += n;
            continue;
        }
        auto& piece = pieces_[at / 4096];
        // A new piece starts all 0xFF, so the bytes outside this write still read as erased.
        if (piece.empty()) piece.assign(4096, 0xFF);
        std::memcpy(piece.data() + within, in + done, static_cast<size_t>(n));
        done += n;
    }
    return length;
}

}  // namespace koru::test
