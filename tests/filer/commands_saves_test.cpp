// save-import, save-export, several saves in one psu-export, and the card image commands
// (card info, card convert), run as a PC user would.
#include "filer/saves.h"
#include "tests/filer/save_builder.h"
#include "tests/support/card_image.h"
#include "tests/support/host_fixture.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace koru {
namespace {

using test::HostFixture;
using test::runKoru;
using test::SaveModel;

// Fixture that runs the koru command line inside the fixture's host folder and reads saves back
// through a .psu export, so every test sees the program's own output.
class SaveFileCommands : public HostFixture {
protected:
    // Puts "--root" and root_ first so every device path (mass:, mc0:) resolves under this test's
    // host folder. The vector is taken by value, so the caller's list is not changed.
    test::RunResult koru(std::vector<std::string> args) {
        args.insert(args.begin(), {"--root", root_});
        return runKoru(args);
    }
    // Every file of the save `folder` of a card, through a .psu export: names, bytes,
    // attributes and both times.
    SaveFolder exported(const std::string& saveFolder, const std::string& name) {
        // psu-export needs the target folder to exist. --overwrite lets a later call for the same
        // save replace the .psu from an earlier call.
        makeHostFolder("mass/OUT");
        auto r = koru({"psu-export", "--overwrite", saveFolder, "mass:/OUT"});
        EXPECT_EQ(r.status, 0) << r.err;
        // The .psu is named after the save's folder, so `name` must be that folder's last
        // component. For example, "mass:/card.ps2:/BESLES-00001MAX" gives
        // mass/OUT/BESLES-00001MAX.psu.
        const std::string psu = readHostFile("mass/OUT/" + name + ".psu");
        SaveFolder save;
        // Parses with the same saveRead the program uses. On failure the EXPECT records it and the
        // test goes on with whatever `save` holds.
        EXPECT_EQ(saveRead(reinterpret_cast<const uint8_t*>(psu.data()), psu.size(), save), 0);
        return save;
    }
};

// The save every test builds: a 964-byte icon.sys, a 5000-byte DATA and an empty file. Each file
// has its own attribute value and its own created and modified times, so a mix-up between files or
// fields shows in the comparisons.
SaveModel model(const std::string& name) {
    SaveModel s;
    s.name = name;
    s.items = {
        {"icon.sys", std::string(964, 'I'), 0x8497, {1, 2, 3, 4, 5, 2006}, {6, 7, 8, 9, 10, 2007}},
        {"DATA", std::string(5000, 'd'), 0x8417, {2, 3, 4, 5, 6, 2006}, {7, 8, 9, 10, 11, 2007}},
        {"EMPTY", "", 0x8497, {3, 4, 5, 6, 7, 2006}, {8, 9, 10, 11, 12, 2007}},
    };
    return s;
}

// DateTime and test::SaveTime are different types, so they are compared field by field, second
// through year. Any other field of DateTime is ignored.
bool sameTime(const DateTime& a, const test::SaveTime& b) {
    return a.second == b.second && a.minute == b.minute && a.hour == b.hour && a.day == b.day &&
           a.month == b.month && a.year == b.year;
}

TEST_F(SaveFileCommands, EachFormatImportsIntoACardImageByteForByteWithItsTimes) {
    // `timed` is false only for .max, so for that format only names and bytes are compared, not
    // attributes or times.
    struct Case {
        const char* file;
        std::string bytes;
        std::string name;
        bool timed;
    };
    const std::vector<Case> cases = {
        {"in.max", test::maxFile(model("BESLES-00001MAX")), "BESLES-00001MAX", false},
        {"in.cbs", test::cbsFile(model("BESLES-00002CBS")), "BESLES-00002CBS", true},
        {"in.sps", test::spsFile(model("BESLES-00003SPS")), "BESLES-00003SPS", true},
        {"in.psv", test::psvFile(model("BESLES-00004PSV")), "BESLES-00004PSV", true},
    };
    // mkcard needs the mass folder to exist before it creates the image.
    makeHostFolder("mass");
    ASSERT_EQ(koru({"mkcard", "mass:/card.ps2"}).status, 0);
    for (const Case& c : cases) {
        // Tags every failure in this pass with the input file's name.
        SCOPED_TRACE(c.file);
        writeHostFile(std::string("mass/") + c.file, c.bytes);
        auto r = koru({"save-import", std::string("mass:/") + c.file, "mass:/card.ps2"});
        ASSERT_EQ(r.status, 0) << r.err;
        // The printed path is the imported save folder inside the image, in the form image:/NAME/.
        EXPECT_EQ(r.out, "mass:/card.ps2:/" + c.name + "/\n");
        const SaveModel want = model(c.name);
        // Reads the save back through psu-export, so this check covers what the import stored as
        // well as what the export writes.
        const SaveFolder got = exported("mass:/card.ps2:/" + c.name, c.name);
        EXPECT_STREQ(got.name, c.name.c_str());
        if (c.timed) {
            EXPECT_TRUE(sameTime(got.created, want.created));
            EXPECT_TRUE(sameTime(got.modified, want.modified));
        }
        // ASSERT ends the case before got.files could be indexed out of range. Files must come
        // back in the model's order.
        ASSERT_EQ(got.files.size(), want.items.size());
        for (size_t k = 0; k < want.items.size(); ++k) {
            EXPECT_STREQ(got.files[k].name, want.items[k].name.c_str());
            EXPECT_EQ(std::string(got.files[k].data.begin(), got.files[k].data.end()), want.items[k].data);
            if (c.timed) {
                EXPECT_EQ(got.files[k].attr, want.items[k].attr);
                EXPECT_TRUE(sameTime(got.files[k].created, want.items[k].created));
                EXPECT_TRUE(sameTime(got.files[k].modified, want.items[k].modified));
            }
        }
    }
    // After all four imports, mccheck must find the image's file system consistent.
    auto r = koru({"mccheck", "mass:/card.ps2"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The same again is refused without --overwrite and replaces with it.
    r = koru({"save-import", "mass:/in.cbs", "mass:/card.ps2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--overwrite"), std::string::npos) << r.err;
    r = koru({"save-import", "--overwrite", "mass:/in.cbs", "mass:/card.ps2"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The card must still check clean after a save was replaced in place.
    EXPECT_EQ(koru({"mccheck", "mass:/card.ps2"}).status, 0);
}

// Into a card; into a PC folder only where a whole save can be renamed into place, which
// USB folders cannot: refused there with nothing left behind.
TEST_F(SaveFileCommands, ManyFilesImportIntoACardAndNotHalfIntoAFolder) {
    // Host devices are folders, so mc0 stands for the first card.
    makeHostFolder("mc0");
    makeHostFolder("mass/SAVES");
    writeHostFile("mass/a.max", test::maxFile(model("SAVE-A")));
    writeHostFile("mass/b.sps", test::spsFile(model("SAVE-B")));
    // Several source files and one destination: each save is imported in the order given, and one
    // line is printed for each.
    auto r = koru({"save-import", "mass:/a.max", "mass:/b.sps", "mc0:"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "mc0:/SAVE-A/\nmc0:/SAVE-B/\n");
    // SAVE-B's DATA appears as a host file holding the model's 5000 bytes.
    EXPECT_EQ(readHostFile("mc0/SAVE-B/DATA"), std::string(5000, 'd'));
    // A USB folder cannot take a whole save by rename, so the import is refused. The empty ls
    // output shows that nothing was half written.
    r = koru({"save-import", "mass:/a.max", "mass:/SAVES"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot rename"), std::string::npos) << r.err;
    EXPECT_EQ(koru({"ls", "mass:/SAVES"}).out, "");
}

TEST_F(SaveFileCommands, Ps1SavesGoIntoPs1CardImagesWhole) {
    // A PS1 card image, written to the host as mass/ps1.mcd.
    const std::vector<uint8_t> card = test::psxCard();
    writeHostFile("mass/ps1.mcd", std::string(card.begin(), card.end()));
    // The two-block payload is kept so cat's output can be compared with it.
    const std::string blocks = test::ps1Blocks(2);
    writeHostFile("mass/a.mcs", test::mcsFile("BESLES-01234GAME", blocks));
    writeHostFile("mass/b.psv", test::psvPs1File("BESLES-05678GAME", test::ps1Blocks(3)));
    auto r = koru({"save-import", "mass:/a.mcs", "mass:/b.psv", "mass:/ps1.mcd"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Unlike PS2 saves, the PS1 paths have no trailing slash: each save is one entry that cat
    // reads as a whole.
    EXPECT_EQ(r.out, "mass:/ps1.mcd:/BESLES-01234GAME\nmass:/ps1.mcd:/BESLES-05678GAME\n");
    r = koru({"cat", "mass:/ps1.mcd:/BESLES-01234GAME"});
    EXPECT_EQ(r.out, blocks);
    r = koru({"cat", "mass:/ps1.mcd:/BESLES-05678GAME"});
    EXPECT_EQ(r.out, test::ps1Blocks(3));
    r = koru({"card", "info", "--json", "mass:/ps1.mcd"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"kind\":\"ps1\""), std::string::npos) << r.out;
    // 10 clusters are free after the two imports. The 11-block save below is just over that.
    EXPECT_NE(r.out.find("\"free_clusters\":10,"), std::string::npos) << r.out;
    // Refused: again without --overwrite, a PS1 save into a PS2 card, more blocks than free.
    const std::string before = readHostFile("mass/ps1.mcd");
    EXPECT_EQ(koru({"save-import", "mass:/a.mcs", "mass:/ps1.mcd"}).status, 1);
    makeHostFolder("mc0");
    // mc0: is a PS2 card. The message must say that a PS1 save needs a PS1 card image.
    r = koru({"save-import", "mass:/a.mcs", "mc0:"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("PS1 card image"), std::string::npos) << r.err;
    // 11 blocks against the 10 free reported above.
    writeHostFile("mass/big.mcs", test::mcsFile("BIG", test::ps1Blocks(11)));
    EXPECT_EQ(koru({"save-import", "mass:/big.mcs", "mass:/ps1.mcd"}).status, 1);
    EXPECT_EQ(readHostFile("mass/ps1.mcd"), before);
    // Replacing frees the old blocks first.
    r = koru({"save-import", "--overwrite", "mass:/a.mcs", "mass:/ps1.mcd"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The replaced save reads back as the same two blocks.
    EXPECT_EQ(koru({"cat", "mass:/ps1.mcd:/BESLES-01234GAME"}).out, blocks);
}

// Hostile save files change nothing anywhere: the card stays byte for byte as it was and
// nothing lands beside it.
TEST_F(SaveFileCommands, HostileFilesWriteNothing) {
    makeHostFolder("mass");
    ASSERT_EQ(koru({"mkcard", "mass:/card.ps2"}).status, 0);
    SaveModel escape = model("SAVE");
    // Adds a file whose name climbs two folders out of the save.
    escape.items.push_back({"../../ESCAPE", "x"});
    SaveModel longName = model("SAVE");
    // Adds a file with a 40-character name.
    longName.items.push_back({std::string(40, 'L'), "x"});
    std::string cut = test::psvFile(model("SAVE"));
    // A .psv file with its last 100 bytes cut off.
    cut.resize(cut.size() - 100);
    std::string bomb = test::cbsFile(model("SAVE"));
    // Sets the 32-bit value at offset 12 of a valid .cbs file to 0x7FFFFFF0, which is 2147483632,
    // just under 2^31.
    test::put32(bomb, 12, 0x7FFFFFF0);
    const std::pair<const char*, std::string> files[] = {
        {"escape.cbs", test::cbsFile(escape)}, {"escape.psv", test::psvFile(escape)},
        {"long.sps", test::spsFile(longName)}, {"cut.psv", cut},
        {"bomb.cbs", bomb},
    };
    // One snapshot serves every hostile file: after each refusal, the card must still equal it.
    const std::string before = readHostFile("mass/card.ps2");
    for (const auto& [name, bytes] : files) {
        // The inputs sit in mass/in, apart from the card image.
        writeHostFile(std::string("mass/in/") + name, bytes);
        auto r = koru({"save-import", std::string("mass:/in/") + name, "mass:/card.ps2"});
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(readHostFile("mass/card.ps2"), before) << name;
    }
    // After all the attempts, no ESCAPE may appear in the USB root listing or at the host root.
    auto r = koru({"ls", "mass:/"});
    EXPECT_EQ(r.out.find("ESCAPE"), std::string::npos) << r.out;
    EXPECT_FALSE(hostExists("ESCAPE"));
}

TEST_F(SaveFileCommands, SaveExportWritesPsuAndSaysWhyNotMax) {
    writeHostFile("mass/in.cbs", test::cbsFile(model("SAVE-C")));
    makeHostFolder("mass/OUT");
    // --format psu names the output after the save folder inside the .cbs file.
    auto r = koru({"save-export", "--format", "psu", "mass:/in.cbs", "mass:/OUT"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "mass:/OUT/SAVE-C.psu\n");
    const std::string psu = readHostFile("mass/OUT/SAVE-C.psu");
    SaveFolder save;
    ASSERT_EQ(saveRead(reinterpret_cast<const uint8_t*>(psu.data()), psu.size(), save), 0);
    // All three model files come back, the empty one included.
    EXPECT_EQ(save.files.size(), 3u);
    // The same export again is refused, because SAVE-C.psu exists and --overwrite is absent.
    EXPECT_EQ(koru({"save-export", "--format", "psu", "mass:/in.cbs", "mass:/OUT"}).status, 1);
    r = koru({"save-export", "--format", "max", "mass:/in.cbs", "mass:/OUT"});
    EXPECT_EQ(r.status, 1);
    // .max is refused, and the message mentions attributes as the reason.
    EXPECT_NE(r.err.find("attributes"), std::string::npos) << r.err;
}

TEST_F(SaveFileCommands, PsuExportTakesSeveralSaves) {
    makeHostFolder("mc0");
    for (const char* name : {"SAVE-1", "SAVE-2", "SAVE-3"}) {
        writeHostFile(std::string("mass/") + name + ".sps", test::spsFile(model(name)));
        // Each of the three saves is imported onto mc0 before the export.
        ASSERT_EQ(koru({"save-import", std::string("mass:/") + name + ".sps", "mc0:"}).status, 0);
    }
    makeHostFolder("mass/OUT");
    auto r = koru({"psu-export", "mc0:/SAVE-1", "mc0:/SAVE-2", "mc0:/SAVE-3", "mass:/OUT"});
    ASSERT_EQ(r.status, 0) << r.err;
    // One .psu per save, printed in argument order.
    EXPECT_EQ(r.out, "mass:/OUT/SAVE-1.psu\nmass:/OUT/SAVE-2.psu\nmass:/OUT/SAVE-3.psu\n");
    // One missing save fails alone; the others are written.
    r = koru({"psu-export", "--overwrite", "mc0:/SAVE-1", "mc0:/NONE", "mc0:/SAVE-3", "mass:/OUT"});
    EXPECT_EQ(r.status, 1);
    // The failure sets status 1 but stops only NONE: the other two paths are still printed.
    EXPECT_EQ(r.out, "mass:/OUT/SAVE-1.psu\nmass:/OUT/SAVE-3.psu\n");
}

// The three ECC bytes of each 128-byte chunk, from the published table of column and line
// parities.
std::string eccOf(const uint8_t* page) {
    // Bit b of a byte's code is the parity of that byte ANDed with kMasks[b]. kMasks[3] is zero,
    // so bit 3 is always 0.
    static const uint8_t kMasks[7] = {0x55, 0x33, 0x0F, 0x00, 0xAA, 0xCC, 0xF0};
    // __builtin_popcount is a GCC/Clang builtin; & 1 gives 1 when the count of set bits is odd.
    auto parity = [](unsigned v) { return __builtin_popcount(v) & 1; };
    std::string out;
    // A 512-byte page is handled as four 128-byte chunks of 3 bytes each, which makes the 12 bytes
    // compared per page in the test below.
    for (int chunk = 0; chunk < 4; ++chunk) {
        const uint8_t* p = page + chunk * 128;
        uint8_t columns = 0, lineOdd = 0, lineEven = 0;
        for (int i = 0; i < 128; ++i) {
            uint8_t e = 0;
            for (int b = 0; b < 7; ++b) e |= static_cast<uint8_t>(parity(p[i] & kMasks[b]) << b);
            e |= static_cast<uint8_t>(parity(p[i]) << 7);
            // `columns` XORs together the codes of all 128 bytes.
            columns ^= e;
            // Bit 7 marks a byte with an odd count of set bits. Only such bytes fold their index
            // i, and its complement, into the two line values. If byte 5 alone were odd, lineEven
            // would be 5 and lineOdd would be ~5, which is 0xFA.
            if (e & 0x80) {
                lineOdd ^= static_cast<uint8_t>(~i);
                lineEven ^= static_cast<uint8_t>(i);
            }
        }
        // Each value is inverted and then masked. An index below 128 fits in 7 bits, hence 0x7F.
        // For an all-zero chunk, or an all-0xFF one, every code is 0, so the three bytes are 0x77,
        // 0x7F and 0x7F.
        out += static_cast<char>(~columns & 0x77);
        out += static_cast<char>(~lineOdd & 0x7F);
        out += static_cast<char>(~lineEven & 0x7F);
    }
    return out;
}

TEST_F(SaveFileCommands, CardConvertRoundTripsAndWritesRightEcc) {
    makeHostFolder("mass");
    // As the checks below show, mkcard writes 528-byte pages: 512 data bytes followed by a 16-byte
    // spare area.
    ASSERT_EQ(koru({"mkcard", "mass:/ecc.ps2"}).status, 0);
    writeHostFile("mass/in.cbs", test::cbsFile(model("SAVE-E")));
    ASSERT_EQ(koru({"save-import", "mass:/in.cbs", "mass:/ecc.ps2"}).status, 0);
    // Strips the spare areas into a plain image.
    auto r = koru({"card", "convert", "mass:/ecc.ps2", "mass:/plain.ps2", "--no-ecc"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string ecc = readHostFile("mass/ecc.ps2"), plain = readHostFile("mass/plain.ps2");
    // 8650752 bytes are 16384 pages of 528 bytes, so the plain image must hold 16384 × 512 =
    // 8388608 bytes.
    ASSERT_EQ(plain.size(), ecc.size() / 528 * 512);
    // Samples every 997th page to keep the test short. The data half of each sampled page must be
    // unchanged.
    for (size_t p = 0; p < plain.size() / 512; p += 997)
        ASSERT_EQ(plain.compare(p * 512, 512, ecc, p * 528, 512), 0) << p;
    r = koru({"card", "convert", "mass:/plain.ps2", "mass:/again.ps2", "--ecc"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string again = readHostFile("mass/again.ps2");
    // Rebuilding the spare areas must give back mkcard's image byte for byte, including the data
    // the save import wrote.
    EXPECT_TRUE(again == ecc);
    r = koru({"card", "convert", "mass:/again.ps2", "mass:/plain2.ps2", "--no-ecc"});
    EXPECT_TRUE(readHostFile("mass/plain2.ps2") == plain);
    // Every page's spare area: its ECC bytes, then 0xFF.
    for (size_t p = 0; p < again.size() / 528; ++p) {
        const auto* page = reinterpret_cast<const uint8_t*>(again.data() + p * 528);
        ASSERT_EQ(again.compare(p * 528 + 512, 12, eccOf(page)), 0) << "page " << p;
        ASSERT_EQ(again.compare(p * 528 + 524, 4, "\xFF\xFF\xFF\xFF"), 0) << "page " << p;
    }
    // The image without spare areas still passes mccheck.
    EXPECT_EQ(koru({"mccheck", "mass:/plain.ps2"}).status, 0);
    r = koru({"card", "info", "mass:/plain.ps2"});
    EXPECT_NE(r.out.find("spare areas: no"), std::string::npos) << r.out;
    r = koru({"card", "info", "--json", "mass:/again.ps2"});
    // size is the full 528-byte-page image, 16384 × 528.
    EXPECT_NE(r.out.find("\"kind\":\"ps2\",\"size\":8650752,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"spare_areas\":true,\"clean\":true}"), std::string::npos) << r.out;
    // Never over the input, not even under another name of it; never over another file
    // without --overwrite.
    std::filesystem::create_hard_link(hostPath("mass/plain.ps2"), hostPath("mass/link.ps2"));
    r = koru({"card", "convert", "--overwrite", "mass:/plain.ps2", "mass:/link.ps2", "--ecc"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("input card itself"), std::string::npos) << r.err;
    // The refused convert must not have touched the input through the link.
    EXPECT_TRUE(readHostFile("mass/plain.ps2") == plain);
    // again.ps2 exists, so this run, without --overwrite, must be refused.
    r = koru({"card", "convert", "mass:/plain.ps2", "mass:/again.ps2", "--ecc"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--overwrite"), std::string::npos);
    // The refusal leaves no KORU~ entry in the USB folder.
    EXPECT_FALSE(hostExists("mass/KORU~"));
}

}  // namespace
}  // namespace koru
