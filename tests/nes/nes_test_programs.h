// Where the public NES test programs are, and small cartridge images built in the tests.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace koru::test {

// The folder of the public test programs (a build setting), or "" when it is not there.
inline std::string nesTestsFolder() {
    const std::string folder = KORU_NES_TESTS;
    std::ifstream probe(folder + "/nestest.nes", std::ios::binary);
    return probe ? folder : std::string();
}

inline std::vector<uint8_t> readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An iNES image with one 16 KB program bank (mirrored at $8000 and $C000) holding `code` at
// $C000, every vector pointing at $C000, and 8 KB of character ROM.
inline std::vector<uint8_t> nromImage(const std::vector<uint8_t>& code, uint8_t flags6 = 0, uint8_t flags7 = 0) {
    std::vector<uint8_t> image = {'N', 'E', 'S', 0x1A, 1, 1, flags6, flags7, 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> prg(0x4000, 0xEA);
    for (size_t i = 0; i < code.size() && i < prg.size(); ++i) prg[i] = code[i];
    for (size_t v = 0x3FFA; v < 0x4000; v += 2) {
        prg[v] = 0x00;
        prg[v + 1] = 0xC0;
    }
    if (flags6 & 0x04) image.insert(image.end(), 512, 0xFF);   // a trainer the loader must skip
    image.insert(image.end(), prg.begin(), prg.end());
    image.insert(image.end(), 0x2000, 0);
    return image;
}

}  // namespace koru::test

namespace koru::test {

// One of our own assembled test programs (tests/nes/programs), or empty when the assembler
// was not there at build time.
inline std::vector<uint8_t> ownProgram(const std::string& name) {
    const std::string folder = KORU_NES_PROGRAMS;
    if (folder.empty()) return {};
    return readFileBytes(folder + "/" + name + ".nes");
}

}  // namespace koru::test
