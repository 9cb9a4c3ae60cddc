#include "ui/padnames.h"

#include "core/pads.h"
#include "core/path.h"

#include <cstring>

namespace koru {

namespace {

// Button names of a combination, in the order the label lists them.
const struct {
    uint16_t bit;
    const char* name;
} kButtonNames[] = {
    {PAD_CIRCLE, "+\x81\x9B"},   // ○
    {PAD_CROSS, "+\x81\x7E"},    // ×
    {PAD_SQUARE, "+\x81\xA0"},   // □
    {PAD_TRIANGLE, "+\x81\xA2"}, // △
    {PAD_L1, "+L1"},     {PAD_R1, "+R1"},     {PAD_L2, "+L2"},
    {PAD_R2, "+R2"},     {PAD_L3, "+L3"},     {PAD_R3, "+R3"},
    {PAD_START, "+START"}, {PAD_SELECT, "+SELECT"},
};

// a + b into out, cut to fit.
void append(char* out, size_t size, const char* text) {
    const size_t used = std::strlen(out);
    if (used + 1 < size) copyText(out + used, size - used, text);
}

}  // namespace

void padNames(uint32_t pad, char* out, size_t size) {
    char names[80] = "";
    for (const auto& b : kButtonNames)
        if (pad & b.bit) append(names, sizeof names, b.name);
    copyText(out, size, names[0] ? names + 1 : names);
}

}  // namespace koru
