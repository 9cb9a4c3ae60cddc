// The file commands of `koru`, run as a PC user would.
#include "tests/support/host_fixture.h"
#include "tests/support/tek_writer.h"
#include "tests/support/zip_builder.h"

#include <string>
#include <vector>

namespace koru {
namespace {

using test::HostFixture;
using test::runKoru;

class FileCommands : public HostFixture {
protected:
    test::RunResult koru(std::vector<std::string> args) {
        args.insert(args.begin(), {"--root", root_});
        return runKoru(args);
    }
};

TEST_F(FileCommands, EscapesFromADeviceFailWithAClearMessage) {
    writeHostFile("secret.txt", "outside");
    makeHostFolder("mass");
    makeHostFolder("host");
    const char* paths[] = {"mass:/../../etc/passwd", "mass:/../secret.txt", "host:/../secret.txt"};
    for (const char* p : paths) {
        SCOPED_TRACE(p);
        const auto r = koru({"cat", p});
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(std::string("koru cat: ") + p + ": access denied"), std::string::npos) << r.err;
    }
    const auto ls = koru({"ls", "mass:/../"});
    EXPECT_NE(ls.status, 0);
    EXPECT_NE(ls.err.find("access denied"), std::string::npos) << ls.err;
}

TEST_F(FileCommands, ListCopyMeasureRenameAndDelete) {
    writeHostFile("mass/DATA/a.txt", "hello");
    writeHostFile("mass/DATA/sub/b.txt", "world!");
    makeHostFolder("mc0");

    auto r = koru({"cat", "mass:/DATA/a.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "hello");

    r = koru({"ls", "mass:/DATA/"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("- 0000            5 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" a.txt\n"), std::string::npos);
    EXPECT_NE(r.out.find("d 0020            0 "), std::string::npos);
    EXPECT_NE(r.out.find(" sub/\n"), std::string::npos);

    r = koru({"du", "mass:/DATA"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "11\tmass:/DATA\n");

    r = koru({"cp", "mass:/DATA/", "mc0:/"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readHostFile("mc0/DATA/sub/b.txt"), "world!");
    r = koru({"cp", "mass:/DATA", "mc0:/"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("--overwrite"), std::string::npos);
    EXPECT_EQ(koru({"cp", "--overwrite", "mass:/DATA", "mc0:/"}).status, 0);

    r = koru({"ls", "-l", "mc0:/DATA/"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(" a.txt\n"), std::string::npos);

    EXPECT_EQ(koru({"mkdir", "mc0:/", "NEW"}).status, 0);
    r = koru({"mkdir", "mc0:/", "NEW"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("already exists"), std::string::npos);

    EXPECT_EQ(koru({"mv", "mc0:/NEW", "RENAMED"}).status, 0);
    EXPECT_TRUE(hostExists("mc0/RENAMED"));
    r = koru({"mv", "mass:/DATA/a.txt", "z.txt"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("rename failed"), std::string::npos);

    EXPECT_EQ(koru({"rm", "mc0:/DATA"}).status, 0);
    EXPECT_FALSE(hostExists("mc0/DATA"));
    r = koru({"rm", "mc0:/DATA"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("no such file or folder"), std::string::npos);
    EXPECT_EQ(koru({"cat"}).status, 2);
}

TEST_F(FileCommands, CatUnpacksGzipTekAndArchiveMembers) {
    const test::Bytes data = test::sampleData(20000, 8);
    const std::string plain(data.begin(), data.end());
    const test::Bytes gz = test::gzipWrap(test::zlibDeflate(data, 9), data);
    const test::TekBytes tek = test::tekEncode83(test::Bytes(data.begin(), data.begin() + 3000));
    writeHostFile("mass/a.gz", std::string(gz.begin(), gz.end()));
    writeHostFile("mass/a.tek", std::string(tek.begin(), tek.end()));
    test::ZipMember member;
    member.name = "dir/a.txt";
    member.data = data;
    test::ZipMember locked = member;
    locked.name = "locked.txt";
    locked.flags = 0x0001;
    const test::Bytes zip = test::buildZip({member, locked});
    writeHostFile("mass/a.zip", std::string(zip.begin(), zip.end()));

    EXPECT_EQ(koru({"cat", "--unpack", "mass:/a.gz"}).out, plain);
    EXPECT_EQ(koru({"cat", "--unpack", "mass:/a.tek"}).out, plain.substr(0, 3000));
    EXPECT_EQ(koru({"cat", "--unpack", "mass:/a.zip:/dir/a.txt"}).out, plain);
    EXPECT_EQ(koru({"cat", "mass:/a.gz"}).out, std::string(gz.begin(), gz.end()));   // as it lies
    auto r = koru({"cat", "--unpack", "mass:/a.zip:/locked.txt"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("encrypted members are not supported"), std::string::npos) << r.err;
    writeHostFile("mass/bad.gz", std::string(gz.begin(), gz.begin() + 100) + std::string(gz.end() - 8, gz.end()));
    r = koru({"cat", "--unpack", "mass:/bad.gz"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("cannot unpack"), std::string::npos) << r.err;
    r = koru({"ls", "mass:/a.zip:/dir/"});
    EXPECT_NE(r.out.find(" a.txt\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace koru
