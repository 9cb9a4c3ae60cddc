// Card image checker: walks a PS2 card image's superblock, allocation table and every
// folder, and reports damage (broken or cross-linked chains, sizes and entry counts their
// chains cannot hold, wrong "." entries) apart from lost clusters (in use but owned by no
// file, or past the end of a file's size). Optionally writes a repaired copy.
#pragma once

#include "core/medium.h"

#include <cstdint>
#include <string>
#include <vector>

namespace koru {

struct McCheckReport {
    bool readable = false;          // the superblock and allocation table could be read
    int damage = 0;                 // problems other than lost clusters
    uint32_t lost = 0;              // clusters in use that hold no file's data
    uint32_t allocCount = 0;        // allocatable clusters
    uint32_t freeClusters = 0;
    uint32_t clusterBytes = 0;
    uint32_t files = 0;
    uint32_t folders = 0;
    std::vector<std::string> problems;   // one line per finding, lost clusters included

    bool clean() const { return readable && damage == 0 && lost == 0; }
};

// Checks the card image `image`. With `repair` (a medium of the same size), writes a
// repaired copy there: lost clusters freed, broken and cross-linked chains cut at their
// last good cluster, sizes and counts made to fit their chains, "." entries corrected.
// `image` is never written. Returns 0 when the card is clean, 1 when anything was found,
// or a negative error when `repair` could not be written.
int mccheck(Medium& image, McCheckReport& report, Medium* repair = nullptr);

}  // namespace koru
