// The memory-card request layer: real cards through the card service, virtual cards
// answered at once and handed out by the next mcSync.
#include "device/mcio.h"

#include "core/errors.h"
#include "device/fio.h"
#include "platform/host/host.h"
#include "tests/support/host_fixture.h"

#include <cstring>
#include <string>
#include <vector>

namespace koru {
namespace {

using test::HostFixture;

// Tests the card request calls of mcio.h, which start a request and leave its result to a later
// mcSync or mcWaitResult. With slot 0 the request goes to the card service over the fixture's mc0
// folder. With slot -1 the virtual card answers at once, writes its outputs before returning, and
// holds the result until the next mcSync hands it out. Each call and each sync is written to the
// host log.
class McIo : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        fioFinish();
        fioInit();
        mcSync(0, nullptr, nullptr);   // nothing left pending from an earlier test
        host::clearLog();
    }
    void TearDown() override {
        fioFinish();
        HostFixture::TearDown();
    }
};

TEST_F(McIo, RealCardRequestsAreLoggedAndWaitedFor) {
    makeHostFolder("mc0");
    int type = -1, freeKb = -1, format = -1, cmd = 0, result = 1;
    // mcGetInfo returns 0 for a started request. Type and free space are checked only after mcSync
    // reports one finished request (1) together with its command.
    EXPECT_EQ(koru::mcGetInfo(0, 0, &type, &freeKb, &format), 0);
    EXPECT_EQ(mcSync(0, &cmd, &result), 1);
    EXPECT_EQ(cmd, platform::MC_FUNC_GET_INFO);
    EXPECT_EQ(type, platform::MC_TYPE_PS2);
    EXPECT_GT(freeKb, 0);
    const std::string text = log();
    EXPECT_NE(text.find("mcGetInfo: port=0, slot=0, type="), std::string::npos);
    EXPECT_NE(text.find("mcSync: ret=1, cmd=1, result:"), std::string::npos);
    EXPECT_NE(text.find("mcSync: type=2, free=" + std::to_string(freeKb) + ", format="), std::string::npos);

    EXPECT_EQ(koru::mcMkDir(0, 0, "/SAVE"), 0);
    // mcWaitResult waits for the pending request and returns its result; making the same folder a
    // second time gives MC_ERR_EXISTS.
    EXPECT_EQ(mcWaitResult(), 0);
    EXPECT_EQ(koru::mcMkDir(0, 0, "/SAVE"), 0);
    EXPECT_EQ(mcWaitResult(), MC_ERR_EXISTS);
    EXPECT_NE(log().find("mcMkDir: port=0, slot=0, name=/SAVE\n"), std::string::npos);

    std::vector<platform::McTableEntry> table(4);
    // The table is first filled with 0x5A, so the check on table[1] shows that the call cleared
    // the entries it did not use.
    std::memset(table.data(), 0x5A, table.size() * sizeof table[0]);
    EXPECT_EQ(koru::mcGetDir(0, 0, "/*", 0, 4, table.data()), 0);
    // The listing's result is its entry count, here one for SAVE.
    EXPECT_EQ(mcWaitResult(), 1);
    EXPECT_STREQ(table[0].entryName, "SAVE");
    EXPECT_EQ(table[1].attrFile, 0);   // the unused rest was cleared first

    EXPECT_EQ(koru::mcRename(0, 0, "/SAVE", "/SAVE2"), 0);
    EXPECT_EQ(mcWaitResult(), 0);
    // Deleting the renamed folder removes it from the host folder as well.
    EXPECT_EQ(koru::mcDelete(0, 0, "/SAVE2/"), 0);
    EXPECT_EQ(mcWaitResult(), 0);
    EXPECT_FALSE(hostExists("mc0/SAVE2"));
}

TEST_F(McIo, VirtualCardResultsWaitForTheNextSync) {
    // No card image is mounted on card 1: the listing answers "not found" (-4).
    platform::McTableEntry table[2] = {};
    // The virtual listing returns 0 at once, and its result waits for the next mcSync.
    EXPECT_EQ(koru::mcGetDir(1, -1, "/SAVE/*", 0, 2, table), 0);
    EXPECT_NE(log().find("mcGetDir: port=1, slot=-1, name=/SAVE/*, mode=0, maxent=2, table="),
              std::string::npos);
    int cmd = 0, result = 0;
    EXPECT_EQ(mcSync(0, &cmd, &result), 1);
    EXPECT_EQ(cmd, platform::MC_FUNC_GET_DIR);
    EXPECT_EQ(result, MC_ERR_EXISTS);
    EXPECT_NE(log().find("X_mcSync: ret=1, result:-4\n"), std::string::npos);

    int type = 9, freeCount = 9, format = 9;
    // A null output is allowed. The other outputs are written before the call returns: with no
    // card image the type is MC_TYPE_NONE and 0 is free.
    EXPECT_EQ(koru::mcGetInfo(1, -1, &type, &freeCount, nullptr), 0);
    EXPECT_EQ(type, platform::MC_TYPE_NONE);
    EXPECT_EQ(freeCount, 0);
    EXPECT_EQ(format, 9);   // an absent output stays untouched
    EXPECT_NE(log().find("X_mcGetInfo: type=0, free=0, format=0\n"), std::string::npos);
    EXPECT_EQ(mcSync(0, &cmd, &result), 1);
    EXPECT_EQ(cmd, platform::MC_FUNC_GET_INFO);
    EXPECT_EQ(result, 0);

    struct {
        int (*call)(int, int);
        const char* line;
    } refused[] = {{koru::mcFormat, "mcFormat: port=0, slot=-1\n"},
                   {koru::mcUnformat, "mcUnformat: port=0, slot=-1\n"}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.line);
        host::clearLog();
        // Format and unformat on slot -1 return -1 at once and leave nothing pending, so the
        // following mcSync logs no X_mcSync line.
        EXPECT_EQ(c.call(0, -1), -1);
        EXPECT_NE(log().find(c.line), std::string::npos);
        mcSync(0, &cmd, &result);
        EXPECT_EQ(log().find("X_mcSync"), std::string::npos);   // nothing was pending
    }

    // The delete is accepted with 0 but its waited result is ERR_IO, and nmkdir on vmc0:/ returns
    // the same ERR_IO directly.
    EXPECT_EQ(koru::mcDelete(0, -1, "/A/"), 0);
    EXPECT_EQ(mcWaitResult(), ERR_IO);   // no card image there to remove from
    EXPECT_EQ(nmkdir("vmc0:/", "X"), ERR_IO);
    EXPECT_NE(log().find("X_mcMkDir: vmc0:/X\n"), std::string::npos);
}

}  // namespace
}  // namespace koru
