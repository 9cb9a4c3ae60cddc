/*
 * Tests the path helpers. These split nested archive or card-image paths and hdd0 partition paths,
 * read the memory card port from a path, match extensions, build paths by entering folders and
 * archives, step up a level, and refuse or truncate what does not fit. Each table row is checked
 * through SCOPED_TRACE so a failing path is named.
 */
#include "core/path.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace koru;

// The key keeps the image name and its colon, and the inner part is everything after it, which may
// be empty. Paths with only a device colon, or with none, are not nested.
TEST(Path, NestedFormsSplitAtTheLastColon) {
    struct {
        const char* path;
        bool nested;
        const char* key;
        const char* inner;
    } cases[] = {
        {"mass:/a.zip:/b/c.txt", true, "mass:/a.zip:", "/b/c.txt"},
        {"mass:/SAVE/CARD.vmc:/BADATA-SYSTEM/", true, "mass:/SAVE/CARD.vmc:", "/BADATA-SYSTEM/"},
        {"mass:/Mcd001.ps2:", true, "mass:/Mcd001.ps2:", ""},
        {"mc0:/BADATA/", false, "", ""},
        {"host:", false, "", ""},
        {"MISC/FileBrowser", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(isNested(c.path), c.nested);
        char key[256] = {}, inner[512] = {};
        EXPECT_EQ(splitNested(c.path, key, sizeof key, inner, sizeof inner), c.nested);
        if (c.nested) {
            EXPECT_STREQ(key, c.key);
            EXPECT_STREQ(inner, c.inner);
        }
    }
}

TEST(Path, ImagePathOf256CharactersIsRefused) {
    // "mass:/" is 6 characters, plus 249 gives 255 before the colon, which is accepted. With 250
    // the count is 256 and the split is refused, even though the 512-byte key buffer could hold
    // it.
    std::string image = "mass:/" + std::string(249, 'a') + ":";   // 255 characters before the colon
    std::string path = image + "/x";
    char key[512], inner[512];
    EXPECT_TRUE(splitNested(path.c_str(), key, sizeof key, inner, sizeof inner));
    std::string longer = "mass:/" + std::string(250, 'a') + ":/x";
    EXPECT_FALSE(splitNested(longer.c_str(), key, sizeof key, inner, sizeof inner));
}

// A valid partition path needs hdd0:/, a name, and a following slash. A bare "+PART" and the same
// shape on mass: are both refused.
TEST(Path, PartitionPaths) {
    struct {
        const char* path;
        bool valid;
        const char* name;
        const char* inner;
    } cases[] = {
        {"hdd0:/+PART/dir/f", true, "+PART", "/dir/f"},
        {"hdd0:/__common/", true, "__common", "/"},
        {"hdd0:/+PART", false, "", ""},
        {"hdd0:/", false, "", ""},
        {"mass:/+PART/x", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        char name[256] = {}, inner[512] = {};
        EXPECT_EQ(splitPartition(c.path, name, sizeof name, inner, sizeof inner), c.valid);
        if (c.valid) {
            EXPECT_STREQ(name, c.name);
            EXPECT_STREQ(inner, c.inner);
        }
    }
}

// splitMcPath needs mc or vmc followed by a port digit. "mc:" fails it, yet still counts for
// isMcPath. A card image nested under mc0 does split, but card-only features do not apply to it.
TEST(Path, MemoryCardPortsAndNames) {
    struct {
        const char* path;
        bool card;
        int port;
        const char* name;
        bool cardPath;   // card-only features apply
    } cases[] = {
        {"mc1:/BESLES-12345/", true, 1, "/BESLES-12345/", true},
        {"mc0:/", true, 0, "/", true},
        {"vmc3:/X/", true, 3, "/X/", true},
        {"mc:/SYS-CONF/USBD.IRX", false, 0, "", true},
        {"mass:/mc0.bin", false, 0, "", false},
        {"mass:/card.ps2:/X/", false, 0, "", false},
        {"mc0:/card.ps2:/X/", true, 0, "/card.ps2:/X/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        int port = -1;
        const char* name = nullptr;
        EXPECT_EQ(splitMcPath(c.path, &port, &name), c.card);
        if (c.card) {
            EXPECT_EQ(port, c.port);
            EXPECT_STREQ(name, c.name);
        }
        EXPECT_EQ(isMcPath(c.path), c.cardPath);
    }
}

// extension returns the last dot onward, or null if there is no dot. hasExtension ignores case,
// takes the name without its dot, matches only the whole extension, and matches an empty name to a
// file with no extension.
TEST(Path, Extensions) {
    EXPECT_EQ(extension("README"), nullptr);
    EXPECT_TRUE(hasExtension("README", ""));
    EXPECT_STREQ(extension("ARCHIVE.TAR.GZ"), ".GZ");
    EXPECT_TRUE(hasExtension("ARCHIVE.TAR.GZ", "gz"));
    EXPECT_TRUE(hasExtension("photo.Png", "PNG"));
    EXPECT_FALSE(hasExtension("photo.png", "PN"));
    EXPECT_FALSE(hasExtension("photo.pngx", "PNG"));
}

TEST(Path, JoiningAndGoingUp) {
    char path[512] = "mass:/";
    ASSERT_TRUE(enterFolder(path, sizeof path, "DIR"));
    EXPECT_STREQ(path, "mass:/DIR/");
    ASSERT_TRUE(enterArchive(path, sizeof path, "a.zip"));
    EXPECT_STREQ(path, "mass:/DIR/a.zip:/");
    ASSERT_TRUE(enterFolder(path, sizeof path, "b"));
    EXPECT_STREQ(path, "mass:/DIR/a.zip:/b/");

    struct {
        const char* from;
        bool up;
        const char* to;
    } cases[] = {
        {"mass:/DIR/a.zip:/b/", true, "mass:/DIR/a.zip:/"},
        {"mass:/DIR/a.zip:/", true, "mass:/DIR/"},
        {"mass:/Mcd001.ps2:", true, "mass:/"},
        {"mass:/DIR/", true, "mass:/"},
        {"mc0:/BADATA/", true, "mc0:/"},
        {"hdd0:/+OPL/APPS/", true, "hdd0:/+OPL/"},
        {"hdd0:/+OPL/", true, "hdd0:/"},
        {"mass:/", false, "mass:/"},
        {"host:", false, "host:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        char p[512];
        std::strcpy(p, c.from);
        EXPECT_EQ(goUp(p), c.up);
        EXPECT_STREQ(p, c.to);
    }
}

TEST(Path, JoiningRefusesWhatDoesNotFit) {
    // "mass:/" plus "0123456789" plus "/" plus the terminator needs 18 bytes, more than the 16
    // available, so the path is left untouched.
    char path[16] = "mass:/";
    EXPECT_FALSE(enterFolder(path, sizeof path, "0123456789"));
    EXPECT_STREQ(path, "mass:/");
    char out[8];
    // copyText fills the 8 bytes with 7 characters and the terminator, then reports false because
    // the text was cut.
    EXPECT_FALSE(copyText(out, sizeof out, "0123456789"));
    EXPECT_STREQ(out, "0123456");
}
