// NES cartridge images on arbitrary bytes: the header is read, and three seconds of the
// machine are run, either on the image itself when it is one, or on a cartridge built around
// the bytes (a board chosen by the first byte, the rest as program code), so that every
// board's registers and the processor meet random programs.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "nes/core/nes.h"

namespace {

void ignoreSound(void*, const int16_t*, int) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace koru::nes;
    constexpr int kFrames = 180;
    constexpr uint8_t kBoards[] = {0, 1, 2, 3, 4, 7, 66};
    CartInfo info;
    std::vector<uint8_t> image;
    if (parseCart(data, size, &info) == CART_OK) {
        image.assign(data, data + size);
    } else {
        if (size < 2) return 0;
        const uint8_t board = kBoards[data[0] % sizeof kBoards];
        const int prgBanks = 1 + (data[1] & 3);
        image = {'N', 'E', 'S', 0x1A, static_cast<uint8_t>(prgBanks), static_cast<uint8_t>((data[1] >> 2) & 1),
                 static_cast<uint8_t>((board & 0x0F) << 4 | ((data[1] >> 3) & 1)), static_cast<uint8_t>(board & 0xF0),
                 0, 0, 0, 0, 0, 0, 0, 0};
        const size_t romSize = prgBanks * 0x4000u + ((data[1] >> 2) & 1) * 0x2000u;
        for (size_t i = 0; i < romSize; ++i) image.push_back(size > 2 ? data[2 + i % (size - 2)] : 0);
    }
    auto m = std::make_unique<Machine>();
    *m = {};
    if (load(*m, image.data(), image.size()) != CART_OK) return 0;
    m->sound = ignoreSound;
    for (int frame = 0; frame < kFrames; ++frame) runFrame(*m, static_cast<uint8_t>(frame * 37), 0);
    return 0;
}
