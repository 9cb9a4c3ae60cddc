// Whole-program runs of the network download: `koru mkupdate` and `koru download`, and the
// tool's menu driven headless by a pad script from the home screen, against a server on
// 127.0.0.1 that the test runs.
#include "tests/support/host_fixture.h"
#include "tests/support/http_server.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace koru {
namespace {

namespace fs = std::filesystem;
using test::HttpServer;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string bytes(size_t size, uint32_t seed) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        out[i] = static_cast<char>(seed >> 16);
    }
    return out;
}

class NetDownloadRun : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = test::makeTempFolder();
        ASSERT_FALSE(dir_.empty());
        root_ = dir_ + "/root";
        ASSERT_NE(server_.port(), 0);
        // The network set started on this process's host, only to learn whether it has the device.
        for (const char* name : {platform::kModuleTcpIp, platform::kModuleNetAdapter, platform::kModuleResolver,
                                 platform::kModuleHttpClient}) {
            const std::string image = std::string("KIRX") + name + '\0';
            platform::loadModuleBuffer(image.data(), static_cast<int>(image.size()), 0, nullptr, nullptr);
        }
        const int fd = platform::open(server_.url("/").c_str(), platform::FIO_O_RDONLY);
        if (fd >= 0) platform::close(fd);
        if (fd == platform::ERR_NODEV) GTEST_SKIP() << "built without libcurl: no http device";
        write("mc0/BOOT/.keep", "");
        fs::remove(root_ + "/mc0/BOOT/.keep");
        write("host/pub/DATA.BIN", data_);
        write("host/pub/README.TXT", "Koru update notes\r\nversion 2: faster copies\r\n");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void write(const std::string& relative, const std::string& text) {
        const fs::path p = root_ + "/" + relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    test::RunResult koru(std::vector<std::string> args) {
        args.insert(args.begin(), {"--root", root_});
        return test::runKoru(args);
    }
    // The list for the files of host:/pub, published on the test's server.
    std::string publish() {
        const test::RunResult made = koru({"mkupdate", "host:/pub", server_.url("/pub")});
        EXPECT_EQ(made.status, 0) << made.err;
        server_.serve("/pub/DATA.BIN", data_);
        server_.serve("/pub/README.TXT", slurp(root_ + "/host/pub/README.TXT"));
        server_.serve("/koru_upd.ini", made.out);
        return made.out;
    }

    std::string dir_, root_;
    const std::string data_ = bytes(600 * 1024 + 3, 11);
    HttpServer server_;
};

TEST_F(NetDownloadRun, MkupdateListsEveryFileAndDownloadSavesItWhole) {
    const std::string list = publish();
    EXPECT_EQ(list.rfind("files=2\r\nfile0=0,614403,0x", 0), 0u) << list;
    EXPECT_NE(list.find("\"" + server_.url("/pub/DATA.BIN") + "\",\"DATA.BIN\""), std::string::npos);
    fs::create_directories(root_ + "/mass/dl");
    test::RunResult r = koru({"download", server_.url("/koru_upd.ini"), "0", "mass:/dl"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Download was completed. mass:/dl/DATA.BIN\n");
    EXPECT_TRUE(slurp(root_ + "/mass/dl/DATA.BIN") == data_);

    // The same record from a server that changed the file: refused, the saved copy stays.
    server_.serve("/pub/DATA.BIN", bytes(600 * 1024 + 3, 12));
    r = koru({"download", server_.url("/koru_upd.ini"), "0", "mass:/dl"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "koru: download: Verify was failed.\n");
    EXPECT_TRUE(slurp(root_ + "/mass/dl/DATA.BIN") == data_);

    // Cut short: failed with the error number, nothing under the name.
    server_.serve("/pub/DATA.BIN", data_, HttpServer::Mode::StopHalf);
    r = koru({"download", server_.url("/koru_upd.ini"), "0", "mc0:/BOOT/"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "koru: download: Download was failed. [-5]\n");
    EXPECT_TRUE(fs::is_empty(root_ + "/mc0/BOOT"));

    r = koru({"download", server_.url("/koru_upd.ini"), "2", "mass:/dl"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "koru: download: the list offers 2 files (0 to 1)\n");
    r = koru({"download", server_.url("/missing.ini"), "0", "mass:/dl"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "koru: download: Failed download the list. [-2]\n");
}

TEST_F(NetDownloadRun, MenuPreviewProgressAndExecute) {
    publish();
    write("mc0/SYS-CONF/KORU.INI", "cnf_version=3\r\nbutton2=\"\",0x00000800,\"MISC/NetworkDownload\"\r\n");
    const std::string shots = dir_ + "/";
    // R1 at home starts the tool. The menu; R1 to README.TXT and ○ on the first line
    // previews it; back, L1 to DATA.BIN, START to Execute, ○ and YES; a picture while it
    // downloads; the result.
    const std::string script = "30 -\n1 R1\n20 -\nshot " + shots + "menu.png\n" +
                               "1 R1\n2 -\n1 CIRCLE\n30 -\nshot " + shots + "preview.png\n1 TRIANGLE\n10 -\n" +
                               "1 L1\n2 -\n1 START\n2 -\n1 CIRCLE\n3 -\n1 CIRCLE\n40 -\nshot " + shots +
                               "progress.png\n900 -\nshot " + shots + "done.png\n1 CIRCLE\n5 -\n1 TRIANGLE\n20 -\nquit\n";
    std::ofstream(dir_ + "/pads") << script;
    const test::RunResult r = koru({"--headless", "--update-url", server_.url("/koru_upd.ini"), "--pads",
                                    dir_ + "/pads", "--log", dir_ + "/log"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string log = slurp(dir_ + "/log");
    EXPECT_NE(log.find("update: 2 files"), std::string::npos);
    EXPECT_NE(log.find("update: checkword: ok"), std::string::npos);
    EXPECT_TRUE(slurp(root_ + "/mc0/BOOT/DATA.BIN") == data_);
    for (const char* shot : {"menu.png", "preview.png", "progress.png", "done.png"}) {
        SCOPED_TRACE(shot);
        EXPECT_TRUE(fs::exists(shots + shot));
    }
}

}  // namespace
}  // namespace koru
