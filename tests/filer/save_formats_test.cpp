// Other tools' save files read into one save record: every format from its published
// layout, and damaged or hostile files refused.
#include "filer/saves.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/filer/save_builder.h"

namespace koru {
namespace {

using test::SaveItem;
using test::SaveModel;
using test::SaveTime;

// The items give one run-heavy 33688-byte icon for copies, control bytes in game data, an empty
// file, and distinct times and attributes per item, so mixed-up items show.
SaveModel sampleSave() {
    SaveModel model;
    model.items = {
        {"icon.sys", std::string(964, 'I'), 0x8497, {1, 2, 3, 4, 5, 2006}, {6, 7, 8, 9, 10, 2007}},
        {"icon.ico", std::string(33688, 'C'), 0x8417, {2, 3, 4, 5, 6, 2006}, {7, 8, 9, 10, 11, 2007}},
        {"BESLES-12345SAVE", "game data \x01\x02\x03", 0x8497, {3, 4, 5, 6, 7, 2006}, {8, 9, 10, 11, 12, 2007}},
        {"EMPTY", "", 0x8497, {4, 5, 6, 7, 8, 2006}, {9, 10, 11, 12, 1, 2008}},
    };
    return model;
}

int readBytes(const std::string& file, SaveFolder& out) {
    return saveRead(reinterpret_cast<const uint8_t*>(file.data()), file.size(), out);
}

// Only these six fields are compared.
bool sameTime(const DateTime& a, const SaveTime& b) {
    return a.second == b.second && a.minute == b.minute && a.hour == b.hour && a.day == b.day &&
           a.month == b.month && a.year == b.year;
}

struct FormatCase {
    const char* label;
    SaveFormat format;
    std::function<std::string(const SaveModel&)> build;
    // When false, the attributes and times are not checked at all.
    bool timed;   // the format holds times and attributes
};

// The table is shared with the hostile-file test. The literals-only .max checks the reader without
// copies.
const FormatCase kFormats[] = {
    {"max", SAVE_MAX, [](const SaveModel& s) { return test::maxFile(s); }, false},
    {"max of literals only", SAVE_MAX, [](const SaveModel& s) { return test::maxFile(s, true, false); }, false},
    {"cbs", SAVE_CBS, [](const SaveModel& s) { return test::cbsFile(s); }, true},
    {"sps", SAVE_SPS, [](const SaveModel& s) { return test::spsFile(s); }, true},
    {"psv", SAVE_PSV, [](const SaveModel& s) { return test::psvFile(s); }, true},
};

TEST(SaveFormats, EachFormatReadsNamesBytesTimesAndAttributes) {
    const SaveModel model = sampleSave();
    for (const auto& c : kFormats) {
        SCOPED_TRACE(c.label);
        const std::string file = c.build(model);
        EXPECT_EQ(saveFormatOf(reinterpret_cast<const uint8_t*>(file.data()), file.size()), c.format);
        SaveFolder save;
        // ASSERT returns from the whole test, so a format that fails to read hides every format
        // after it.
        ASSERT_EQ(readBytes(file, save), 0);
        EXPECT_EQ(save.format, c.format);
        EXPECT_FALSE(save.ps1);
        EXPECT_STREQ(save.name, model.name.c_str());
        EXPECT_EQ(save.timed, c.timed);
        if (c.timed) {
            EXPECT_EQ(save.attr, model.attr);
            EXPECT_TRUE(sameTime(save.created, model.created));
            EXPECT_TRUE(sameTime(save.modified, model.modified));
        }
        ASSERT_EQ(save.files.size(), model.items.size());
        for (size_t k = 0; k < model.items.size(); ++k) {
            const SaveFile& f = save.files[k];
            const SaveItem& it = model.items[k];
            EXPECT_STREQ(f.name, it.name.c_str());
            EXPECT_EQ(std::string(f.data.begin(), f.data.end()), it.data);
            if (c.timed) {
                EXPECT_EQ(f.attr, it.attr);
                EXPECT_TRUE(sameTime(f.created, it.created));
                EXPECT_TRUE(sameTime(f.modified, it.modified));
            }
        }
    }
}

// The .max fixture packs the runs of the sample with copies (smaller than its literals-only
// twin, which only copies make it), so the copy path of the reader is what reads it.
TEST(SaveFormats, MaxFixtureUsesCopies) {
    EXPECT_LT(test::maxFile(sampleSave()).size(), test::maxFile(sampleSave(), true, false).size());
}

TEST(SaveFormats, Ps1SavesFromPsvAndMcsAreOneFileOfWholeBlocks) {
    // Two blocks make 16384 bytes, which each reader must hand back as one file with the ps1 flag
    // set.
    const std::string blocks = test::ps1Blocks(2);
    const std::string files[] = {test::psvPs1File("BESLES-01234GAME", blocks),
                                 test::mcsFile("BESLES-01234GAME", blocks)};
    const SaveFormat formats[] = {SAVE_PSV, SAVE_MCS};
    for (int i = 0; i < 2; ++i) {
        SaveFolder save;
        ASSERT_EQ(readBytes(files[i], save), 0) << i;
        EXPECT_EQ(save.format, formats[i]);
        EXPECT_TRUE(save.ps1);
        EXPECT_STREQ(save.name, "BESLES-01234GAME");
        ASSERT_EQ(save.files.size(), 1u);
        EXPECT_EQ(std::string(save.files[0].data.begin(), save.files[0].data.end()), blocks);
    }
}

TEST(SaveFormats, PsuWrittenFromAnyFormatReadsBackTheSame) {
    const SaveModel model = sampleSave();
    SaveFolder save;
    ASSERT_EQ(readBytes(test::cbsFile(model), save), 0);
    // Padded to 1024, the files take 1024 (964 bytes), 33792 (33688), 1024 (the 13-byte game data)
    // and nothing for the empty file.
    std::vector<uint8_t> psu;
    ASSERT_EQ(saveWritePsu(save, psu), 0);
    // 512 + 6 x 512 headers and each file padded to 1024 bytes.
    EXPECT_EQ(psu.size(), 512u + 6 * 512 + 1024 + 33792 + 1024);
    SaveFolder again;
    // The written buffer is read straight back, so it must be detected as .psu from its bytes
    // alone.
    ASSERT_EQ(saveRead(psu.data(), psu.size(), again), 0);
    EXPECT_EQ(again.format, SAVE_PSU);
    ASSERT_EQ(again.files.size(), save.files.size());
    for (size_t k = 0; k < save.files.size(); ++k) {
        EXPECT_STREQ(again.files[k].name, save.files[k].name);
        EXPECT_EQ(again.files[k].data, save.files[k].data);
        EXPECT_EQ(again.files[k].attr, save.files[k].attr);
    }
}

// Every hostile case is refused whole: nothing of the save comes out.
TEST(SaveFormats, HostileAndDamagedFilesAreRefused) {
    // Items keep SaveItem's default times and attributes; only the names and data vary.
    auto with = [](std::vector<SaveItem> items, std::string name = "BESLES-12345SAVE") {
        SaveModel s;
        s.name = std::move(name);
        s.items = std::move(items);
        return s;
    };
    const SaveModel slash = with({{"../../etc", "x"}});
    const SaveModel dots = with({{"..", "x"}});
    const SaveModel backslash = with({{"a\\b", "x"}});
    const SaveModel twice = with({{"A", "x"}, {"A", "y"}});
    const SaveModel folderName = with({{"A", "x"}}, "..");
    // Forty bytes fit only the 64-byte names of .sps; the other builders cut the name to 32 bytes,
    // so it is tried only there.
    const SaveModel longName = with({{std::string(40, 'N'), "x"}});
    struct Case {
        const char* label;
        std::string file;
        int error;
    };
    std::vector<Case> cases;
    for (const auto& c : kFormats) {
        cases.push_back({c.label, c.build(slash), SAVE_ERR_NAME});
        cases.push_back({c.label, c.build(dots), SAVE_ERR_NAME});
        cases.push_back({c.label, c.build(backslash), SAVE_ERR_NAME});
        // A repeated name is expected as a count error, not a name error.
        cases.push_back({c.label, c.build(twice), SAVE_ERR_COUNT});
        cases.push_back({c.label, c.build(folderName), SAVE_ERR_NAME});
    }
    // Names longer than a card's 32 bytes: .sps holds 64-byte names.
    cases.push_back({"sps long name", test::spsFile(longName), SAVE_ERR_NAME});
    // Sizes past the end of the file.
    {
        std::string f = test::psvFile(sampleSave());
        // Offset 0xA0+16 is the first item's size field.
        test::put32(f, 0xA0 + 16, 0x7FFFFFFF);
        cases.push_back({"psv size past end", f, SAVE_ERR_SHORT});
        std::string g = test::spsFile(sampleSave());
        // One byte short of the body size stated before it.
        g.resize(g.size() - 1);
        cases.push_back({"sps cut", g, SAVE_ERR_SHORT});
        std::string h = test::cbsFile(sampleSave());
        // The packed size becomes the whole file length, which the 0x128-byte header before it
        // pushes past the end.
        test::put32(h, 16, static_cast<uint32_t>(h.size()));
        cases.push_back({"cbs packed size past end", h, SAVE_ERR_SHORT});
    }
    // Decompression bombs: unpacked sizes far beyond what the packed data or a card holds,
    // refused before anything is allocated for them.
    {
        std::string f = test::cbsFile(sampleSave());
        // Offset 12 holds the unpacked size; for .max below, 0x58 holds the unpacked length.
        test::put32(f, 12, 0x7FFFFFF0);
        cases.push_back({"cbs bomb", f, SAVE_ERR_BIG});
        std::string g = test::maxFile(sampleSave(), false);
        test::put32(g, 0x58, 0xFFFFFFF0);
        cases.push_back({"max bomb", g, SAVE_ERR_BIG});
    }
    // Damage: a .max whose CRC does not match, a .max cut short, a .cbs with flipped bits.
    {
        std::string f = test::maxFile(sampleSave());
        // Three bytes from the end lies inside the coded stream, which the stored CRC covers.
        f[f.size() - 3] ^= 0x40;
        cases.push_back({"max crc", f, SAVE_ERR_DATA});
        std::string g = test::maxFile(sampleSave(), false);
        g.resize(g.size() / 2);
        cases.push_back({"max cut", g, SAVE_ERR_DATA});
        std::string h = test::cbsFile(sampleSave());
        // This is the second byte of the ciphered data, just past the 0x128-byte header.
        h[0x128 + 1] ^= 0x55;
        cases.push_back({"cbs damaged", h, SAVE_ERR_DATA});
    }
    // PS1 saves that are not whole blocks.
    cases.push_back({"psv ps1 partial block", test::psvPs1File("BESLES-01234GAME", test::ps1Blocks(1) + "x"),
                     SAVE_ERR_KIND});
    cases.push_back({"mcs slash", test::mcsFile("A/B", test::ps1Blocks(1)), SAVE_ERR_NAME});
    cases.push_back({"not a save", std::string(4096, 'x'), SAVE_ERR_FORMAT});
    // Each case reads into a fresh record, and the files must stay empty whatever the error.
    for (const auto& c : cases) {
        SaveFolder save;
        EXPECT_EQ(readBytes(c.file, save), c.error) << c.label;
        EXPECT_TRUE(save.files.empty()) << c.label;
    }
}

// Seeds for the fuzz targets, written only when asked:
// KORU_WRITE_SAVE_SEEDS=tests/fuzz/corpus koru_filer_tests --gtest_filter=SaveFormats.Seeds
TEST(SaveFormats, Seeds) {
    const char* folder = std::getenv("KORU_WRITE_SAVE_SEEDS");
    // Without the variable the test is skipped, so ordinary runs write nothing.
    if (!folder) GTEST_SKIP() << "seeds are written only when asked";
    SaveModel small;
    small.items = {{"icon.sys", std::string(100, 'I')}, {"DATA", "some bytes"}};
    // Two seeds share the save_psv folder; n runs over all seeds, so they become seed3 and seed4
    // there and none is overwritten.
    const std::pair<const char*, std::string> seeds[] = {
        {"save_max", test::maxFile(small)},
        {"save_cbs", test::cbsFile(small)},
        {"save_sps", test::spsFile(small)},
        {"save_psv", test::psvFile(small)},
        {"save_psv", test::psvPs1File("BESLES-01234GAME", test::ps1Blocks(1))},
        {"save_mcs", test::mcsFile("BESLES-01234GAME", test::ps1Blocks(1))},
    };
    int n = 0;
    for (const auto& [target, bytes] : seeds) {
        const std::string dir = std::string(folder) + "/" + target;
        std::filesystem::create_directories(dir);
        // The temporary stream is opened in binary mode and closed at the end of the statement.
        std::ofstream(dir + "/seed" + std::to_string(n++), std::ios::binary) << bytes;
    }
}

}  // namespace
}  // namespace koru
