// tek decompression: files packed in the "OSASKCMP" container, variants 0x83 and 0x85
// (byte-oriented LZ) and 0x89 (range-coded LZ). All in memory: the caller reads the whole
// packed file and allocates the output of the size the header states.
#pragma once

#include <cstddef>
#include <cstdint>

namespace koru {

constexpr int kTekProbe = 32;   // bytes the size probe looks at

// Whether `data` starts with a tek header: a variant byte of 0x83, 0x85 or 0x89 and the
// 15-byte signature FF FF FF 01 00 00 00 "OSASKCMP".
bool is_tek(const void* data, size_t size);

// The unpacked size stated by a tek header in the first bytes of a file (up to kTekProbe),
// or -1 when they are not a tek header or the size does not fit an int.
int tek_getsize(const void* head, int size);

// Unpacks a whole tek file into `out` of `outSize` bytes (at least the stated size; only
// the stated size is written). 0 on success; -1 on any error: unknown variant, bad
// parameters, corrupt or short data, an output too small, or no memory for the model of
// variant 0x89. Never reads or writes outside the two buffers.
int tek_decomp(const void* in, int inSize, void* out, int outSize);

}  // namespace koru
