// NSF files on arbitrary bytes: the header is read, the music placed in its banks, and
// each of the first songs started and played for a second, so the init and play routines
// and the bank registers meet random programs.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "nes/core/nes.h"

namespace {

void ignoreSound(void*, const int16_t*, int) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace koru::nes;
    NsfInfo info;
    if (parseNsf(data, size, &info) != NSF_OK) return 0;
    const size_t romSize = nsfRomSize(info);
    if (romSize > (1u << 20)) return 0;
    std::vector<uint8_t> rom(romSize);
    auto m = std::make_unique<Machine>();
    *m = {};
    if (loadNsf(*m, data, size, rom.data(), rom.size()) != NSF_OK) return 0;
    m->sound = ignoreSound;
    for (int song = 0; song < info.songs && song < 3; ++song) {
        nsfStartSong(*m, song);
        for (int frame = 0; frame < 60; ++frame) nsfRunFrame(*m);
    }
    return 0;
}
