// INI text store: parsing, lookups, changes and writing back, on real files of a console root.
#include "settings/cnf.h"
#include "tests/support/tek_writer.h"

#include <string>

#include "platform/host/host.h"
#include "tests/support/host_fixture.h"

namespace koru {
namespace {

class Cnf : public test::HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        makeHostFolder("host");
        // The store must be initialised before each test; a result of 1 is taken as success.
        ASSERT_EQ(cnf_init(), 1);
    }
    void TearDown() override {
        cnf_free();
        // Each block the store allocated must be returned by cnf_free, so a test that leaves
        // memory held fails here, after its own checks.
        EXPECT_EQ(cnf_liveBlocks(), 0);
        HostFixture::TearDown();
    }
    // Loads text written as host:IN.INI.
    void load(const std::string& text) {
        writeHostFile("host/IN.INI", text);
        // The path "host:IN.INI" reaches the file written under host/ above, and a load that
        // succeeds returns 0.
        ASSERT_EQ(cnf_load("host:IN.INI"), 0);
    }
    // What cnf_save writes.
    std::string saved() {
        // The file is saved to OUT.INI and read back, so the result is exactly the bytes cnf_save
        // produced.
        EXPECT_EQ(cnf_save("host:OUT.INI"), 0);
        return readHostFile("host/OUT.INI");
    }
    static std::string get(const char* key, const char* def = "<none>") {
        char out[kCnfValueMax];
        int rc = cnf_get(key, out, def);
        return std::to_string(rc) + ":" + out;
    }
};

// The file is already in the form save writes: CRLF line ends and one blank line closing each
// section. Comments, unknown keys and a line that is not key=value all come back unchanged.
TEST_F(Cnf, CanonicalFileIsWrittenBackByteForByte) {
    const std::string text =
        "; top comment\r\n"
        "cnf_version=3\r\n"
        "unknown_key = kept as is\r\n"
        "#another comment\r\n"
        "\r\n"
        "; about the keyboard\r\n"
        "[kbd]\r\n"
        "history=abc\r\n"
        ": odd line\r\n"
        "\r\n"
        "[other]\r\n"
        "x = 1\r\n"
        "\r\n";
    load(text);
    EXPECT_EQ(saved(), text);
}

TEST_F(Cnf, OnlyTheKeysSetOrDeletedChange) {
    load("a=1\r\n; note\r\nb = two\r\nc=3\r\n\r\n[s]\r\na=section a\r\n\r\n");
    // Changing a key that exists returns 0. Deleting returns 1 the first time and -3 once the key
    // is gone, and all the other lines stay as they were.
    EXPECT_EQ(cnf_set("a", "9"), 0);
    EXPECT_EQ(cnf_delete("c"), 1);
    EXPECT_EQ(cnf_delete("c"), -3);
    EXPECT_EQ(saved(), "a=9\r\n; note\r\nb = two\r\n\r\n[s]\r\na=section a\r\n\r\n");
}

// The key is split from the value at the first '='. One space on each side of '=' belongs to the
// separator and any further spaces are kept: "wide  =  value" gives the key "wide " and the value
// " value". Lookups are case-sensitive.
TEST_F(Cnf, SplitsKeysAndValuesAsWritten) {
    load(
        "key = value\n"
        "tight=value\n"
        "wide  =  value\n"
        "=starts with equals\n"
        "noequals\n"
        "empty=\n"
        "two=a=b\n"
        "Case=upper\n");
    struct {
        const char* key;
        std::string expected;
    } cases[] = {
        {"key", "0:value"},    {"tight", "0:value"},      {"wide ", "0: value"}, {"wide", "-3:<none>"},
        {"", "-3:<none>"},     {"noequals", "-3:<none>"}, {"empty", "0:"},       {"two", "0:a=b"},
        {"case", "-3:<none>"}, {"Case", "0:upper"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(get(c.key), c.expected);
    }
    // The line starting with "=" is kept as an unparsed line.
    EXPECT_NE(saved().find("=starts with equals\r\n"), std::string::npos);
}

TEST_F(Cnf, LineEndsOfEveryKind) {
    // The text uses CR, LF, CRLF and LF CR line ends, a blank line and a last line with no line
    // end. The expected output shows every line written back with CRLF, the blank line not kept in
    // place and one blank line added at the end.
    load("a=1\rb=2\nc=3\r\nd=4\n\re=5\n\nf=6");
    for (const char* k : {"a", "b", "c", "d", "e", "f"}) {
        SCOPED_TRACE(k);
        EXPECT_EQ(get(k).substr(0, 2), "0:");
    }
    EXPECT_EQ(saved(), "a=1\r\nb=2\r\nc=3\r\nd=4\r\ne=5\r\nf=6\r\n\r\n");
}

TEST_F(Cnf, CommentsDirectlyAboveAHeaderMoveWithIt) {
    load(
        "; global comment\n"
        "g=1\n"
        "; stays global (blank line follows)\n"
        "\n"
        "; belongs to [s]\n"
        "# also [s]\n"
        "[s]\n"
        "k=v\n"
        "; inside s\n"
        "\n"
        "late=global after blank\n");
    // A comment with a blank line after it stays global. The global key after the section's blank
    // line is written with the other global lines, before the section and the comments that sit
    // just above its header.
    EXPECT_EQ(
        saved(),
        "; global comment\r\ng=1\r\n; stays global (blank line follows)\r\nlate=global after blank\r\n\r\n"
        "; belongs to [s]\r\n# also [s]\r\n[s]\r\nk=v\r\n; inside s\r\n\r\n");
    // Keys after a blank line inside a section are global.
    EXPECT_EQ(get("late"), "0:global after blank");
    // Selecting a section that exists returns 0, and from then on lookups see only that section's
    // keys.
    EXPECT_EQ(cnf_section("s"), 0);
    EXPECT_EQ(get("late"), "-3:<none>");
    EXPECT_EQ(get("k"), "0:v");
}

TEST_F(Cnf, SetKeepsOrChangesSpacing) {
    load("tight=long value\nspaced = long value\ngrow=x\ngrowspaced = x\n");
    // A value that is changed keeps the line's own spacing around '=', whether it gets shorter or
    // longer. A new key returns 1 and is written "k=v" unless cnf_spacing is given a value with
    // bit 0 set, in which case it is written "k = v".
    EXPECT_EQ(cnf_set("tight", "short"), 0);
    EXPECT_EQ(cnf_set("spaced", "short"), 0);
    EXPECT_EQ(cnf_set("grow", "much longer"), 0);
    EXPECT_EQ(cnf_set("growspaced", "much longer"), 0);
    EXPECT_EQ(cnf_set("added0", "v"), 1);
    cnf_spacing(1);
    EXPECT_EQ(cnf_set("added1", "v"), 1);
    cnf_spacing(2);  // only bit 0 counts
    EXPECT_EQ(cnf_set("added2", "v"), 1);
    EXPECT_EQ(get("grow"), "0:much longer");
    EXPECT_EQ(saved(),
              "tight=short\r\nspaced = short\r\ngrow=much longer\r\ngrowspaced = much longer\r\n"
              "added0=v\r\nadded1 = v\r\nadded2=v\r\n\r\n");
    // Shrinking a grown (owned) line again works in place.
    EXPECT_EQ(cnf_set("grow", "y"), 0);
    EXPECT_EQ(get("grow"), "0:y");
}

TEST_F(Cnf, ValueOnTheLastLineWithoutLineEnd) {
    load("a=1\nlast=abc");
    EXPECT_EQ(cnf_set("last", "xyz"), 0);  // same length: terminator goes past the text
    EXPECT_EQ(get("last"), "0:xyz");
    // A line end is added to the last line on save, and the global part is closed with a blank
    // line.
    EXPECT_EQ(saved(), "a=1\r\nlast=xyz\r\n\r\n");
}

TEST_F(Cnf, SectionsSelectAndAdd) {
    load("g=global\n\n[one]\ng=in one\n");
    EXPECT_EQ(cnf_section("one"), 0);
    EXPECT_EQ(get("g"), "0:in one");
    // A section that does not exist returns 1 and is created. Selecting it a second time returns
    // 0, and new sections are written after the existing ones.
    EXPECT_EQ(cnf_section("two"), 1);
    EXPECT_EQ(cnf_set("k", "v"), 1);
    EXPECT_EQ(cnf_section("two"), 0);
    EXPECT_EQ(get("k"), "0:v");
    // Passing nullptr goes back to the global keys, so the k in [two] is no longer visible.
    EXPECT_EQ(cnf_section(nullptr), 0);
    EXPECT_EQ(get("g"), "0:global");
    EXPECT_EQ(get("k"), "-3:<none>");
    EXPECT_EQ(saved(), "g=global\r\n\r\n[one]\r\ng=in one\r\n\r\n[two]\r\nk=v\r\n\r\n");
}

TEST_F(Cnf, EmptyStoreWritesOneEmptyLine) {
    // Without a load, the store starts empty and a new global key returns 1.
    EXPECT_EQ(cnf_set("only", "global"), 1);
    EXPECT_EQ(saved(), "only=global\r\n\r\n");
}

TEST_F(Cnf, EverythingFailsWhenNotInitialised) {
    // After cnf_free, each call returns -1, even the load of a file that exists, and no file is
    // created by the save.
    cnf_free();
    char out[kCnfValueMax] = "x";
    writeHostFile("host/IN.INI", "a=1\n");
    EXPECT_EQ(cnf_load("host:IN.INI"), -1);
    EXPECT_EQ(cnf_save("host:OUT.INI"), -1);
    EXPECT_EQ(cnf_get("a", out, "d"), -1);
    EXPECT_EQ(cnf_set("a", "1"), -1);
    EXPECT_EQ(cnf_delete("a"), -1);
    EXPECT_EQ(cnf_section("s"), -1);
    EXPECT_FALSE(hostExists("host/OUT.INI"));
    cnf_free();  // twice is harmless
    // The store is initialised again, so TearDown frees it just as in every other test.
    ASSERT_EQ(cnf_init(), 1);
}

TEST_F(Cnf, MissingFileAndUncreatableTarget) {
    // A file that cannot be read returns -1, but the store can still be used. A save into a folder
    // that does not exist, or onto an unknown device, also returns -1.
    EXPECT_EQ(cnf_load("host:NOPE.INI"), -1);
    EXPECT_EQ(cnf_set("a", "1"), 1);
    EXPECT_EQ(cnf_save("host:NO/SUCH/FOLDER/OUT.INI"), -1);
    EXPECT_EQ(cnf_save("nodevice:OUT.INI"), -1);
}

TEST_F(Cnf, TableHoldsAtMost4096Lines) {
    std::string text;
    // The text has 4100 lines "k0=0" to "k4099=4099". Only the first 4096, k0 to k4095, fit in the
    // table.
    for (int i = 0; i < 4100; ++i) text += "k" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    load(text);
    EXPECT_EQ(get("k4095"), "0:4095");
    EXPECT_EQ(get("k4096"), "-3:<none>");
    EXPECT_EQ(cnf_set("k1", "changed"), 0);  // changing still works
    // With the table full, a new key or a new section returns -4, while a key already in the table
    // can still be changed in place.
    EXPECT_EQ(cnf_set("new", "v"), -4);
    EXPECT_EQ(cnf_section("new"), -4);
    // The file was read in part: saving it would lose its other lines, so nothing is written.
    EXPECT_TRUE(cnf_cut());
    EXPECT_EQ(cnf_save("host:IN.INI"), -1);
    EXPECT_EQ(readHostFile("host/IN.INI"), text);
    // A file that fits the table exactly is whole.
    std::string exact;
    // With exactly 4096 lines nothing is dropped, so cnf_cut is false and the save writes the
    // file.
    for (int i = 0; i < 4096; ++i) exact += "k" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    load(exact);
    EXPECT_FALSE(cnf_cut());
    EXPECT_NE(saved().find("k4095=4095\r\n\r\n"), std::string::npos);
}

TEST_F(Cnf, ValuesAreCutToTheBuffer) {
    load("long=" + std::string(600, 'v') + "\n");
    char out[kCnfValueMax];
    EXPECT_EQ(cnf_get("long", out, ""), 0);
    // With a buffer of size kCnfValueMax, the 600-character value comes back as 511 characters,
    // leaving room for the terminator.
    EXPECT_EQ(std::string(out), std::string(511, 'v'));
    char small[8];
    // The fourth argument gives the buffer size. Size 8 returns 7 characters plus the terminator,
    // and a default copied for an absent key is cut in the same way, so "default text" becomes
    // "default".
    EXPECT_EQ(cnf_get("long", small, "", sizeof small), 0);
    EXPECT_EQ(std::string(small), "vvvvvvv");
    EXPECT_EQ(cnf_get("absent", small, "default text", sizeof small), -3);
    EXPECT_EQ(std::string(small), "default");
}

TEST_F(Cnf, AValueCannotStartANewLine) {
    // The value is cut at its first line break, so the text after it never becomes a key of its
    // own.
    EXPECT_EQ(cnf_set("title", "one\r\ninjected=1"), 1);
    EXPECT_EQ(saved(), "title=one\r\n\r\n");
}

TEST_F(Cnf, TekFileLoadsUnpacked) {
    const std::string ini = "[s]\ncolor=12\nname=packed settings, packed settings\n";
    // The INI text is packed by the test's tek writer, and the load must unpack it and read it
    // like plain text.
    const test::TekBytes packed = test::tekEncode89(test::TekBytes(ini.begin(), ini.end()), test::TekModel(1));
    writeHostFile("host/PACKED.INI", std::string(packed.begin(), packed.end()));
    EXPECT_EQ(cnf_load("host:PACKED.INI"), 0);
    EXPECT_EQ(cnf_section("s"), 0);
    EXPECT_EQ(get("name"), "0:packed settings, packed settings");
}

TEST_F(Cnf, BrokenTekFileIsRefusedCleanly) {
    // This 18-byte header is not a file the loader can unpack.
    std::string tek("\x83\xFF\xFF\xFF\x01\x00\x00\x00OSASKCMP\x15\x01", 18);
    load("a=1\n");
    writeHostFile("host/TEK.INI", tek);
    // The failed load returns -1 and clears what was loaded before, but the store stays
    // initialised, so adding a key afterwards returns 1.
    EXPECT_EQ(cnf_load("host:TEK.INI"), -1);
    EXPECT_EQ(get("a"), "-3:<none>");  // the store is empty, still initialised
    EXPECT_EQ(cnf_set("b", "2"), 1);
}

TEST_F(Cnf, OutOfMemoryLeavesTheStoreSound) {
    load("a=1\n");
    host::clearLog();
    // One host allocation is made to fail. Growing a value and adding a key then both return -3,
    // log the failure, and leave the old value in place and no new key.
    host::failAllocation(1);
    EXPECT_EQ(cnf_set("a", "longer value"), -3);
    host::failAllocation(1);
    EXPECT_EQ(cnf_set("c", "new"), -3);
    EXPECT_NE(log().find("cnf: malloc failed"), std::string::npos);
    EXPECT_EQ(get("a"), "0:1");
    EXPECT_EQ(get("c"), "-3:<none>");

    host::failAllocation(1);
    // A failed allocation during a load returns -1 and empties the store, which can still be used
    // afterwards. Calling failAllocation(0) clears the injected failure before TearDown.
    EXPECT_EQ(cnf_load("host:IN.INI"), -1);
    EXPECT_EQ(get("a"), "-3:<none>");
    EXPECT_EQ(cnf_set("z", "1"), 1);
    host::failAllocation(0);
}

TEST_F(Cnf, AllocationsAreLoggedAndReturned) {
    host::clearLog();
    load("a=1\n");
    // The first set grows the line into a new block. The second set replaces that block, so both a
    // malloc and a free are logged.
    EXPECT_EQ(cnf_set("a", "much longer"), 0);
    EXPECT_EQ(cnf_set("a", "longer still, owned text replaced"), 0);
    EXPECT_NE(log().find("cnf: malloc vaild (ofs: "), std::string::npos);
    EXPECT_NE(log().find("cnf: free vaild (ofs: "), std::string::npos);
    cnf_free();
    EXPECT_EQ(cnf_liveBlocks(), 0);
}

TEST_F(Cnf, TextIsWhatSaveWrites) {
    load("; c\nk = v\n\n[s]\nx=1\n");
    // A null buffer of size 0 returns the length needed. The second call fills a buffer of that
    // length and returns the same count.
    const int n = cnf_text(nullptr, 0);
    std::string text(static_cast<size_t>(n), '\0');
    EXPECT_EQ(cnf_text(text.data(), n), n);
    EXPECT_EQ(text, saved());
}

}  // namespace
}  // namespace koru
