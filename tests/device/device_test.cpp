// The device questions other units ask instead of reading device prefixes, and the table
// of MISC/ commands.
#include "device/device.h"

#include "device/misc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace koru {
namespace {

// Checks the path questions of device.h and the MISC/ command table of misc.h with table-driven
// cases, each wrapped in SCOPED_TRACE so that a failure names its path. For a path that runs into
// an archive or card image, such as cdfs:/a.zip:/dir/, deviceOf answers DEV_NESTED.
// holdingDeviceOf looks past that to the device whose file holds the image, and deviceAbilities is
// expected to follow that holding device. The MISC/ test walks kMiscCommands: the first
// kMiscListed rows are the shown list, and every row up to kMiscCommandRows must lead back to its
// own command.
TEST(Device, TheHoldingDeviceLooksThroughArchivesAndCardImages) {
    struct {
        const char* path;
        DeviceKind device;
        DeviceKind holding;
    } cases[] = {
        {"mc0:/BOOT/", DEV_MC, DEV_MC},
        {"vmc2:/", DEV_VMC, DEV_VMC},
        {"cdfs:/a.zip:/dir/", DEV_NESTED, DEV_CDFS},
        {"mass:/cards/x.bin:/SAVE/", DEV_NESTED, DEV_MASS},
        {"hdd0:/", DEV_HDD, DEV_HDD},
        {"MISC/CONFIG", DEV_MISC, DEV_MISC},
        {"", DEV_NONE, DEV_NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(deviceOf(c.path), c.device);
        EXPECT_EQ(holdingDeviceOf(c.path), c.holding);
    }
    // A null path is answered as DEV_NONE instead of being read.
    EXPECT_EQ(holdingDeviceOf(nullptr), DEV_NONE);
}

TEST(Device, AbilitiesFollowTheDeviceThatHoldsTheFolder) {
    struct {
        const char* path;
        DeviceAbilities can;   // cut, paste, remove, rename, new folder, export
    } cases[] = {
        {"mc0:/BOOT/", {true, true, true, false, true, true}},
        {"vmc0:/", {true, true, true, true, true, true}},
        {"hdd0:/+KORU/", {true, true, true, true, true, false}},
        {"cdfs:/", {false, false, false, false, false, false}},
        {"cdfs:/a.zip:/dir/", {false, false, false, false, false, false}},
        {"mass:/", {true, true, true, false, true, false}},
        {"host:/", {false, true, false, false, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const DeviceAbilities can = deviceAbilities(c.path);
        EXPECT_EQ(can.cut, c.can.cut);
        EXPECT_EQ(can.paste, c.can.paste);
        EXPECT_EQ(can.remove, c.can.remove);
        EXPECT_EQ(can.rename, c.can.rename);
        EXPECT_EQ(can.newFolder, c.can.newFolder);
        EXPECT_EQ(can.exportPsu, c.can.exportPsu);
    }
}

TEST(Device, PseudoFoldersAreKnownByTheirWholePath) {
    // Only the exact path hdd0:/ is the partition list and only MISC/ is the command list; one
    // folder deeper is an ordinary path.
    EXPECT_TRUE(isPartitionList("hdd0:/"));
    EXPECT_FALSE(isPartitionList("hdd0:/+KORU/"));
    EXPECT_TRUE(isCommandList("MISC/"));
    EXPECT_FALSE(isCommandList("MISC/CONFIG"));
    // MISC/ counts only at the very start, so a card folder named MISC is an ordinary card path.
    EXPECT_TRUE(isMiscPath("MISC/CONFIG"));
    EXPECT_FALSE(isMiscPath("mc0:/MISC/"));
    // mc:/ without a port number is the either-card form, while mc0:/ names a single card.
    EXPECT_TRUE(isEitherCardPath("mc:/SYS-CONF/"));
    EXPECT_FALSE(isEitherCardPath("mc0:/SYS-CONF/"));
}

TEST(Misc, EveryNameLeadsToItsCommandAndTheListShowsEachOnce) {
    std::set<std::string> listed;
    for (int i = 0; i < kMiscListed; ++i) {
        const MiscCommandRow& row = kMiscCommands[i];
        SCOPED_TRACE(row.path);
        // Each listed row must begin with MISC/, and miscCommandName must return the part of the
        // path after those 5 characters.
        EXPECT_EQ(std::strncmp(row.path, "MISC/", 5), 0);
        EXPECT_STREQ(miscCommandName(row), row.path + 5);
        // set::insert returns false in .second on a repeat, so a duplicated path fails here.
        EXPECT_TRUE(listed.insert(row.path).second);
    }
    EXPECT_STREQ(miscCommandName(kMiscCommands[0]), "FileBrowser");
    EXPECT_STREQ(miscCommandName(kMiscCommands[kMiscListed - 1]), "CONFIG");
    for (int i = 0; i < kMiscCommandRows; ++i) EXPECT_EQ(miscCommandOf(kMiscCommands[i].path), kMiscCommands[i].command);
    EXPECT_EQ(miscCommandOf("MISC/NSFPlayer"), MISC_NES_PLAYER);
    EXPECT_EQ(miscCommandOf("MISC/config"), -1);   // names are compared exactly
    // The bare folder and a null path name no command and both give -1.
    EXPECT_EQ(miscCommandOf("MISC/"), -1);
    EXPECT_EQ(miscCommandOf(nullptr), -1);
}

}  // namespace
}  // namespace koru
