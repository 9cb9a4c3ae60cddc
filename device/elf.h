// The program check: whether a file is an executable the console can start.
#pragma once

namespace koru {

// 1 when the path opens through the device layer, is not empty, and its first 52 bytes are
// an ELF header of type 2 (executable); -1 otherwise.
int checkElf(const char* path);

}  // namespace koru
