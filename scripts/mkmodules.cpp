// Build tool: writes one carried driver module image for the host console.
//   mkmodules <output> <module name> <pack: 0, 83, 85 or 89> <description>
// The image is "KIRX", the module's name and a zero byte (what the host console's module
// loader reads), then a short text about the driver it stands for and a table of bytes, so
// that it has the size and shape of a small file. With a pack variant the whole image is
// stored tek-packed, as the module loader must unpack it before starting it.
#include "tests/support/tek_writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: mkmodules OUTPUT NAME PACK DESCRIPTION\n");
        return 2;
    }
    const std::string name = argv[2];
    const int pack = std::atoi(argv[3]);
    koru::test::TekBytes image = {'K', 'I', 'R', 'X'};
    image.insert(image.end(), name.begin(), name.end());
    image.push_back(0);
    const std::string text = std::string("Koru host console driver module: ") + argv[4] +
                             ".\nThe host starts its service when this module is loaded; no code "
                             "of the I/O processor is held here.\n";
    image.insert(image.end(), text.begin(), text.end());
    for (int i = 0; i < 512; ++i) image.push_back(static_cast<uint8_t>(i % 64));

    koru::test::TekBytes out;
    switch (pack) {
    case 0: out = image; break;
    case 83: out = koru::test::tekEncode83(image); break;
    case 85: out = koru::test::tekEncode85(image); break;
    case 89: out = koru::test::tekEncode89(image, koru::test::TekModel(1)); break;
    default: std::fprintf(stderr, "mkmodules: unknown pack variant %s\n", argv[3]); return 2;
    }
    const std::string output = argv[1];
    const std::string temp = output + ".tmp";
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) {
        std::perror(temp.c_str());
        return 1;
    }
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    if (std::fclose(f) != 0 || !ok || std::rename(temp.c_str(), output.c_str()) != 0) {
        std::perror(output.c_str());
        std::remove(temp.c_str());
        return 1;
    }
    return 0;
}
