// The save reader on arbitrary bytes, shared by the targets of each save format (each has
// its own seeds). Whatever it takes must come out with plain names within a card's limits
// and go through a .psu image and back; a refusal leaves nothing behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "filer/saves.h"

inline int fuzzSaveRead(const uint8_t* data, size_t size) {
    using namespace koru;
    SaveFolder save;
    const int r = saveRead(data, size, save);
    if (r < 0) {
        if (!save.files.empty()) abort();
        return 0;
    }
    if (!savePlainName(save.name, kCardNameMax) || save.files.size() > static_cast<size_t>(kSaveMaxFiles)) abort();
    size_t total = 0;
    for (const SaveFile& f : save.files) {
        if (!savePlainName(f.name, kCardNameMax)) abort();
        total += f.data.size();
    }
    if (total > kSaveMaxBytes) abort();
    if (!save.ps1) {
        std::vector<uint8_t> psu;
        if (saveWritePsu(save, psu) != 0) abort();
        SaveFolder again;
        if (saveRead(psu.data(), psu.size(), again) != 0 || again.files.size() != save.files.size()) abort();
    }
    return 0;
}
