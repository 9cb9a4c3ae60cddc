// The network download tool and the host's http device, against a server on 127.0.0.1 that
// the test runs itself: lists, transfers with and without a length, a server that stops
// half-way, the checks before a file is saved, where it is saved, and the menu with △.
#include "tools/netupdate.h"

#include "core/boot.h"
#include "core/path.h"
#include "device/fio.h"
#include "device/modules.h"
#include "platform/host/host.h"
#include "platform/host/internal.h"
#include "platform/platform.h"
#include "settings/message.h"
#include "screens/ipconfig.h"
#include "settings/settings.h"
#include "tests/support/host_fixture.h"
#include "tests/support/http_server.h"
#include "tools/netupdate_sha256.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace koru {
namespace {

namespace fs = std::filesystem;
using test::HttpServer;

// Bytes that no two tests share by accident.
std::string bytes(size_t size, uint32_t seed) {
    // A linear congruential step feeds bits 16 to 23 of each new state into the byte. For seed 1,
    // the state becomes 1103527590, which shifted right by 16 is 16838, giving a byte of 0xC6.
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        out[i] = static_cast<char>(seed >> 16);
    }
    return out;
}

// Runs checkWord over the string's bytes, the same input the tool checks after a download.
uint32_t wordOf(const std::string& data) {
    return checkWord(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

std::string digestOf(const std::string& data) {
    // The 64 hex characters plus the terminating NUL fit exactly in 65 bytes.
    char hex[65];
    sha256Hex(reinterpret_cast<const uint8_t*>(data.data()), data.size(), hex);
    return hex;
}

// One `file%d` line as the list holds it.
std::string record(int n, const std::string& url, const std::string& name, int64_t check,
                   const std::string& sha = "") {
    char head[64];
    std::snprintf(head, sizeof head, "file%d=0,0,%lld,", n, static_cast<long long>(check));
    std::string line = head + ("\"" + url + "\",\"" + name + "\",\"English " + name + "\",\"Japanese\"");
    if (!sha.empty()) line += ",\"" + sha + "\"";
    return line + "\r\n";
}

// ---- The list, the check word and the digest ----

class UpdateListText : public test::HostFixture {};

// parseUpdateList returns the number of records read, starting at file0 and stopping at the first
// missing index. The files= value only limits this. It returns -1 when the text is not a list,
// including when its keys appear only inside a [section].
TEST_F(UpdateListText, ReadsTheRecordsItHasKeysFor) {
    const struct {
        const char* what;
        std::string text;
        int count;
    } cases[] = {
        {"three claimed, two given", "files=3\r\n" + record(0, "http://a/0", "A.BIN", 1) + record(1, "http://a/1", "B", -1), 2},
        {"a gap ends the list", "files=3\r\n" + record(0, "http://a/0", "A.BIN", 1) + record(2, "http://a/2", "C", 1), 1},
        {"no files", "files=0\r\n" + record(0, "http://a/0", "A.BIN", 1), 0},
        {"a huge count", "files=99999999999\r\n" + record(0, "http://a/0", "A.BIN", 1), 1},
        {"not a list", "hello\r\n", -1},
        {"keys in a section only", "[x]\r\nfiles=1\r\n" + record(0, "http://a/0", "A", 1), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateList list{};
        EXPECT_EQ(parseUpdateList(c.text.data(), c.text.size(), list), c.count);
        // After a failed or empty parse, the list must still report a count of 0.
        EXPECT_EQ(list.count, c.count > 0 ? c.count : 0);
        // Freed in every case, including those where parsing failed.
        freeUpdateList(list);
    }
}

TEST_F(UpdateListText, RecordFieldsAndTheOptionalDigest) {
    // The hand-written second record puts 4096 in the second field as the size hint and -1 as "no
    // check word". A doubled quote inside quotes stands for one quote character.
    const std::string text = "files=2\r\n" + record(0, "http://h:81/a b.elf", "A.ELF", 0x89ABCDEF, std::string(64, 'f')) +
                             "file1=7,4096,-1,\"http://h/x\",\"X\",\"say \"\"hi\"\"\",\"\"\r\n";
    UpdateList list{};
    ASSERT_EQ(parseUpdateList(text.data(), text.size(), list), 2);
    EXPECT_STREQ(list.records[0].url, "http://h:81/a b.elf");
    EXPECT_STREQ(list.records[0].name, "A.ELF");
    // record prints 0x89ABCDEF as 2309737967. The cast compares its low 32 bits.
    EXPECT_EQ(static_cast<uint32_t>(list.records[0].checkWord), 0x89ABCDEFu);
    EXPECT_EQ(std::string(list.records[0].sha256), std::string(64, 'f'));
    EXPECT_EQ(list.records[1].sizeHint, 4096);
    EXPECT_EQ(list.records[1].checkWord, kNoCheckWord);
    EXPECT_STREQ(list.records[1].english, "say \"hi\"");
    EXPECT_STREQ(list.records[1].sha256, "");
    freeUpdateList(list);
}

// The cases pin these facts: a 4-byte group is read little-endian, with 'A' (0x41) as the lowest
// byte. Empty input yields the start value. The second and fourth cases fix how a 1 to 3 byte
// remainder combines with the start value and the multiplier.
TEST(CheckWord, StartValueAndWords) {
    const struct {
        std::string data;
        uint32_t word;
    } cases[] = {
        {"", kCheckWordStart},
        {"\x01\x02\x03", 0x030201u},
        {"ABCD", kCheckWordStart * kCheckWordMultiplier + 0x44434241u},
        {"ABCD\x05", 5u * kCheckWordMultiplier + 0x44434241u},
    };
    for (const auto& c : cases) {
        // The trace shows the size rather than the data, because the data holds bytes that cannot
        // be printed.
        SCOPED_TRACE(c.data.size());
        EXPECT_EQ(wordOf(c.data), c.word);
    }
}

// The 56-byte message needs a second padded block. A million 'a' is exactly 15625 blocks of 64
// bytes.
TEST(Sha256, KnownDigests) {
    EXPECT_EQ(digestOf(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(digestOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 56 bytes: the length no longer fits the first padded block.
    EXPECT_EQ(digestOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(digestOf(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// ---- Transfers over the http device ----

class NetDownload : public test::SystemFixture {
protected:
    void SetUp() override {
        SystemFixture::SetUp();
        // If the base fixture already failed fatally, the network is not started.
        if (HasFatalFailure()) return;
        ASSERT_NE(server_.port(), 0);
        makeHostFolder("mass/dl");
        startDownloadNetwork();
        server_.serve("/probe", "");
        // Opening a URL returns ERR_NODEV when the build has no http device, so every test in this
        // fixture is skipped. Any other result means the device exists.
        const int h = nopen(server_.url("/probe").c_str(), platform::FIO_O_RDONLY);
        if (h == platform::ERR_NODEV) GTEST_SKIP() << "built without libcurl: no http device";
        nclose(h);
    }
    void TearDown() override {
        // The list URLs are cleared so that a later test does not inherit this test's server.
        setUpdateListUrls(nullptr, nullptr);
        SystemFixture::TearDown();
    }
    // The network's modules gone, as after an I/O-processor reset.
    void stopNetwork() {
        // The module set is cleared first, then the I/O processor reset is simulated, then any
        // http handles still open are closed.
        resetModuleSet();
        host::modulesIopReset();
        host::httpCloseAll();
    }
    // Tests that change the proxy settings call this before fetching, so the client module starts
    // again.
    void restartNetwork() {
        stopNetwork();
        startDownloadNetwork();
    }
    // Downloads `path` of the server: the bytes, or the negative result in `result`.
    std::string fetch(const std::string& url, int& result, int sizeHint = 0) {
        uint8_t* data = nullptr;
        // On success, result is the byte count and data is a buffer that must be freed with
        // platform::release. On failure, data stays null and the returned string is empty.
        result = downloadToMemory(url.c_str(), sizeHint, &data);
        std::string out;
        if (data) {
            out.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(result));
            platform::release(data);
        }
        return out;
    }
    // Entries of a host folder under the root.
    std::vector<std::string> entries(const std::string& relative) {
        std::vector<std::string> out;
        // Directory order is unspecified, so tests compare only lists that are empty or hold one
        // entry.
        for (const auto& e : fs::directory_iterator(hostPath(relative))) out.push_back(e.path().filename().string());
        return out;
    }
    HttpServer server_;
};

TEST_F(NetDownload, TheDeviceExistsOnlyWhileTheClientModuleRuns) {
    server_.serve("/a", "abc");
    stopNetwork();
    // With the client module stopped, the http device is gone and opening a URL gives ERR_NODEV.
    EXPECT_EQ(nopen(server_.url("/a").c_str(), platform::FIO_O_RDONLY), platform::ERR_NODEV);
    startDownloadNetwork();
    const int h = nopen(server_.url("/a").c_str(), platform::FIO_O_RDONLY);
    ASSERT_GT(h, 0);
    // Seeking to the end (whence 2) returns the body length, 3 for "abc".
    EXPECT_EQ(nlseek(h, 0, 2), 3);
    nclose(h);
    // The http device does not open for writing.
    EXPECT_LT(nopen(server_.url("/a").c_str(), platform::FIO_O_WRONLY | platform::FIO_O_CREAT), 0);
}

TEST_F(NetDownload, TransfersKeepExactlyTheBytesTheServerSent) {
    const struct {
        const char* what;
        HttpServer::Mode mode;
        size_t size;
        int hint;
        int result;   // 0: the bytes, else this error
    } cases[] = {
        {"with a length", HttpServer::Mode::Whole, 70001, 0, 0},
        {"without a length, past the first block", HttpServer::Mode::NoLength, 3 * 128 * 1024 + 77, 0, 0},
        {"without a length, a small size hint", HttpServer::Mode::NoLength, 5000, 100, 0},
        {"without a length, nothing", HttpServer::Mode::NoLength, 0, 0, 0},
        {"stopping half-way", HttpServer::Mode::StopHalf, 50000, 0, platform::ERR_IO},
    };
    // The seed rises with each case, so a body left over from the case before cannot match.
    int seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string body = bytes(c.size, static_cast<uint32_t>(seed++));
        server_.serve("/f", body, c.mode);
        int result = 0;
        const std::string got = fetch(server_.url("/f"), result, c.hint);
        if (c.result == 0) {
            EXPECT_EQ(result, static_cast<int>(c.size));
            EXPECT_TRUE(got == body);
        } else {
            EXPECT_EQ(result, c.result);
        }
    }
}

TEST_F(NetDownload, ErrorsAndRedirects) {
    server_.serve("/real", "the file");
    // /moved redirects to an absolute URL on the same server. /loop redirects to itself and must
    // end in ERR_IO.
    server_.serve("/moved", server_.url("/real"), HttpServer::Mode::Redirect);
    server_.serve("/loop", "/loop", HttpServer::Mode::Redirect);
    int result = 0;
    EXPECT_EQ(fetch(server_.url("/moved"), result), "the file");
    fetch(server_.url("/missing"), result);
    EXPECT_EQ(result, platform::ERR_NOENT);
    fetch(server_.url("/loop"), result);
    EXPECT_EQ(result, platform::ERR_IO);
    // The ftp scheme is not handled by the http device, so only a negative result is expected.
    fetch("ftp://127.0.0.1/x", result);
    EXPECT_LT(result, 0);
}

TEST_F(NetDownload, ProxyAndUserAgentComeFromTheModuleArguments) {
    server_.serve("/pkg.bin", "through the proxy");
    setting->useproxy = 1;
    copyText(setting->proxyserver, sizeof setting->proxyserver, "127.0.0.1");
    setting->proxyport = server_.port();
    restartNetwork();
    int result = 0;
    // The name never resolves: the request can only have gone to the proxy.
    EXPECT_EQ(fetch("http://update.koru.example/pkg.bin", result), "through the proxy");
    ASSERT_FALSE(server_.requests().empty());
    // A request line that holds the whole URL is the form sent to a proxy.
    EXPECT_EQ(server_.requests().back(), "GET http://update.koru.example/pkg.bin HTTP/1.1");
    EXPECT_EQ(server_.userAgents().back(), "Koru/" KORU_VERSION " (WIP) (PlayStation2) (PS2IP HTTP Client)");
    // Turned off again so later tests do not fetch through a proxy.
    setting->useproxy = 0;
}

TEST_F(NetDownload, TheClientRunsWithTheSettingsProxyAndUserAgent) {
    const std::string agent = "Koru/" KORU_VERSION " (WIP) (PlayStation2) (PS2IP HTTP Client)";
    setting->useproxy = 0;
    restartNetwork();
    // httpClientSetup reports the arguments the client module was last started with.
    host::HttpClientSetup client = host::httpClientSetup();
    ASSERT_TRUE(client.loaded);
    EXPECT_FALSE(client.useProxy);
    EXPECT_EQ(client.userAgent, agent);
    // No proxy server named: the network's gateway serves.
    setting->useproxy = 1;
    setting->proxyserver[0] = 0;
    setting->proxyport = 3128;
    restartNetwork();
    client = host::httpClientSetup();
    EXPECT_TRUE(client.useProxy);
    // With no proxy server named, the proxy is the network gateway plus the configured port, for
    // example "<gateway>:3128".
    EXPECT_EQ(client.proxy, std::string(ipConfig.gateway) + ":3128");
    // The proxy is turned off and the network restarted so the client module no longer carries the
    // proxy.
    setting->useproxy = 0;
    restartNetwork();
}

// A TLS server of the PC's openssl tool on 127.0.0.1 with a certificate made just now, which
// no authority signed. Its port, or 0 when it could not be started.
class TlsServer {
public:
    TlsServer() {
        dir_ = test::makeTempFolder();
        const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + dir_ + "/key.pem -out " + dir_ +
                                 "/cert.pem -subj /CN=127.0.0.1 -days 1 >/dev/null 2>&1";
        if (dir_.empty() || std::system(make.c_str()) != 0) return;
        const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        // Binding to port 0 lets the system choose a free loopback port. The socket is closed and
        // s_server is then told to listen on that port.
        if (::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
            ::close(probe);
            return;
        }
        ::close(probe);
        const std::string accept = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
        const std::string cert = dir_ + "/cert.pem", key = dir_ + "/key.pem";
        const char* argv[] = {"openssl", "s_server", "-quiet", "-www", "-accept", accept.c_str(),
                              "-cert", cert.c_str(), "-key", key.c_str(), nullptr};
        if (posix_spawnp(&pid_, "openssl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return;
        // Up to 100 connection attempts, 50 ms apart (about 5 seconds), wait until s_server
        // accepts. port_ stays 0 if it never does.
        for (int tries = 0; tries < 100 && port_ == 0; ++tries) {
            const int s = ::socket(AF_INET, SOCK_STREAM, 0);
            if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) port_ = ntohs(a.sin_port);
            ::close(s);
            if (port_ == 0) ::usleep(50000);
        }
    }
    ~TlsServer() {
        // The openssl process is stopped with SIGTERM and reaped with waitpid before its temporary
        // folder is removed.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    int port() const { return port_; }

private:
    std::string dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

TEST_F(NetDownload, HttpsChecksTheServersCertificate) {
    TlsServer tls;
    if (tls.port() == 0) GTEST_SKIP() << "the openssl tool could not start a TLS server";
    int result = 0;
    fetch("https://127.0.0.1:" + std::to_string(tls.port()) + "/", result);
    // No authority signed the certificate, so the connection is refused with ERR_ACCESS and no
    // body is returned.
    EXPECT_EQ(result, platform::ERR_ACCESS);
}

// ---- Execute ----

TEST_F(NetDownload, ExecuteSavesOnlyWhatPassesItsChecks) {
    const std::string body = bytes(200003, 7);
    const struct {
        const char* what;
        HttpServer::Mode mode;
        int64_t check;
        std::string sha;
        const char* name;
        int result;
        bool saved;
    } cases[] = {
        {"check word and digest", HttpServer::Mode::Whole, wordOf(body), digestOf(body), "NEW.BIN", 0, true},
        {"no check word, no length", HttpServer::Mode::NoLength, kNoCheckWord, "", "NEW.BIN", 0, true},
        {"wrong check word", HttpServer::Mode::Whole, wordOf(body) ^ 1, "", "NEW.BIN", MSG_VERIFY_WAS_FAILED, false},
        {"wrong digest", HttpServer::Mode::Whole, kNoCheckWord, digestOf(body + "x"), "NEW.BIN",
         MSG_VERIFY_WAS_FAILED, false},
        {"server stops half-way", HttpServer::Mode::StopHalf, kNoCheckWord, "", "NEW.BIN", MSG_DOWNLOAD_WAS_FAILED,
         false},
        {"a name that leaves the folder", HttpServer::Mode::Whole, kNoCheckWord, "", "../OUT.BIN",
         MSG_DOWNLOAD_WAS_FAILED, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An old file is written before every case, so a failed case must leave "old file" in
        // place rather than a partial or empty file.
        writeHostFile("mass/dl/NEW.BIN", "old file");
        server_.serve("/new.bin", body, c.mode);
        const std::string listText = "files=1\r\n" + record(0, server_.url("/new.bin"), c.name, c.check, c.sha);
        UpdateList list{};
        ASSERT_EQ(parseUpdateList(listText.data(), listText.size(), list), 1);
        int error = 0;
        // For a failure, the expected return value is the message number.
        EXPECT_EQ(executeDownload(list.records[0], "mass:/dl/", c.name, &error), c.result);
        freeUpdateList(list);
        EXPECT_EQ(readHostFile("mass/dl/NEW.BIN") == body, c.saved);
        if (!c.saved) {
            EXPECT_EQ(readHostFile("mass/dl/NEW.BIN"), "old file");
        }
        if (c.mode == HttpServer::Mode::StopHalf) {
            EXPECT_LT(error, 0);
        }
        // No temporary file stays behind, and nothing was written beside the folder.
        EXPECT_EQ(entries("mass/dl"), std::vector<std::string>{"NEW.BIN"});
        EXPECT_FALSE(hostExists("mass/OUT.BIN"));
    }
}

TEST_F(NetDownload, CardFoldersGoToTheRightCard) {
    const struct {
        const char* what;
        int boot;
        const char* folder;
        const char* program;
        const char* path;
    } cases[] = {
        {"started from the second card", MC_BOOT, "mc:/BOOT/", "mc1:/APPS/", "mc1:/BOOT/X.ELF"},
        {"started from the first card", MC_BOOT, "mc:/BOOT/", "mc0:/APPS/", "mc0:/BOOT/X.ELF"},
        {"started elsewhere: the settings card", HOST_BOOT, "mc:/BOOT/", "host:", "mc0:/BOOT/X.ELF"},
        {"other folders stay", HOST_BOOT, "mass:/dl/", "host:", "mass:/dl/X.ELF"},
        {"a folder without its closing slash", HOST_BOOT, "mc:/BOOT", "host:", "mc0:/BOOT/X.ELF"},
    };
    makeHostFolder("mc0");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bootKind = c.boot;
        copyText(programFolder, sizeof programFolder, c.program);
        char path[kPathMax];
        ASSERT_EQ(downloadDestination(c.folder, "X.ELF", path, sizeof path), 0);
        EXPECT_STREQ(path, c.path);
    }
    // The global boot state is restored so later tests see a host start again.
    bootKind = HOST_BOOT;
    copyText(programFolder, sizeof programFolder, "host:");
}

TEST_F(NetDownload, AFullCardSaysSoAndKeepsNoFile) {
    makeHostFolder("mc0/BOOT");
    // Most of the 8 MB card taken: a 300 KB download does not fit.
    writeHostFile("mc0/FILLER", std::string(8 * 1024 * 1024 - 500 * 1024, 'x'));
    writeHostFile("mc0/FILLER2", std::string(300 * 1024, 'y'));
    const std::string body = bytes(300 * 1024, 9);
    server_.serve("/big", body);
    const std::string listText = "files=1\r\n" + record(0, server_.url("/big"), "BIG.BIN", kNoCheckWord);
    UpdateList list{};
    ASSERT_EQ(parseUpdateList(listText.data(), listText.size(), list), 1);
    int error = 0;
    EXPECT_EQ(executeDownload(list.records[0], "mc0:/BOOT/", "BIG.BIN", &error), MSG_OUT_OF_FREE_SPACE);
    freeUpdateList(list);
    // The refused save leaves nothing in BOOT, neither the file nor a temporary one.
    EXPECT_TRUE(entries("mc0/BOOT").empty());
}

// ---- The menu ----

TEST_F(NetDownload, ListFallsBackToTheSecondPlace) {
    server_.serve("/second.ini", "files=1\r\n" + record(0, server_.url("/f"), "F.BIN", kNoCheckWord));
    // /first.ini is never served, so the first request fails and the menu loads the list from the
    // second URL. △ then leaves the menu.
    setUpdateListUrls(server_.url("/first.ini").c_str(), server_.url("/second.ini").c_str());
    std::string error;
    ASSERT_TRUE(host::loadPadScript("5 -\n1 TRIANGLE\n5 -\n", error)) << error;
    char status[kSettingPath] = "old";
    networkDownload(status);
    // Leaving the menu without downloading clears the status the caller passed in.
    EXPECT_STREQ(status, "");
    auto requests = server_.requests();
    ASSERT_GE(requests.size(), 2u);
    // Only the last two requests are kept, because the probe from SetUp comes before them.
    requests.erase(requests.begin(), requests.end() - 2);   // before them: the fixture's probe
    EXPECT_EQ(requests[0], "GET /first.ini HTTP/1.1");
    EXPECT_EQ(requests[1], "GET /second.ini HTTP/1.1");
}

TEST_F(NetDownload, NoListSaysSo) {
    setUpdateListUrls(server_.url("/none.ini").c_str(), nullptr);
    std::string error;
    ASSERT_TRUE(host::loadPadScript("5 -\n1 CIRCLE\n5 -\n", error)) << error;
    char status[kSettingPath] = "";
    networkDownload(status);
    // When neither URL gives a list, the status holds the message text rather than the message
    // number.
    EXPECT_STREQ(status, message(MSG_FAILED_DOWNLOAD_THE_LIST));
}

TEST_F(NetDownload, NameFromTheKeyboardAndTheDefaultFolder) {
    makeHostFolder("mc0/BOOT");
    copyText(setting->downloadpath, sizeof setting->downloadpath, "mass:/dl/");
    const std::string body = bytes(5000, 4);
    server_.serve("/small", body);
    server_.serve("/list.ini", "files=1\r\n" + record(0, server_.url("/small"), "SMALL.BIN", wordOf(body)));
    setUpdateListUrls(server_.url("/list.ini").c_str(), nullptr);
    // Line 2: the keyboard, × takes the last character, START and ○ enter it. Line 1: □ puts
    // the folder back to mc:/BOOT/. START, ○, YES: saved; ○ closes the result; △ leaves.
    const std::string script =
        "5 -\n1 DOWN\n1 -\n1 DOWN\n1 -\n1 CIRCLE\n5 -\n1 CROSS\n1 -\n1 START\n1 -\n1 CIRCLE\n5 -\n"
        "1 UP\n1 -\n1 SQUARE\n1 -\n1 START\n1 -\n1 CIRCLE\n2 -\n1 CIRCLE\n30 -\n1 CIRCLE\n5 -\n1 TRIANGLE\n5 -\n"
        "1 CIRCLE\n1 -\n1 TRIANGLE\n1 -\n1 CIRCLE\n1 -\n1 TRIANGLE\n1 -\n";
    std::string error;
    ASSERT_TRUE(host::loadPadScript(script, error)) << error;
    char status[kSettingPath] = "";
    networkDownload(status);
    // × took the last character, so SMALL.BIN is saved as SMALL.BI. □ reset the folder to
    // mc:/BOOT/, which resolves to mc0, so the downloadpath setting of mass:/dl/ is left unused.
    EXPECT_STREQ(status, message(MSG_DOWNLOAD_WAS_COMPLETED));
    EXPECT_TRUE(readHostFile("mc0/BOOT/SMALL.BI") == body);
    EXPECT_TRUE(entries("mass/dl").empty());
}

TEST_F(NetDownload, TriangleThenYesAbortsWithoutAMessage) {
    makeHostFolder("mc0/BOOT");
    // A 3 MiB body keeps the transfer running long enough for △ to arrive while it is still in
    // progress.
    server_.serve("/big", bytes(3 * 1024 * 1024, 3));
    server_.serve("/list.ini", "files=1\r\n" + record(0, server_.url("/big"), "BIG.BIN", kNoCheckWord));
    setUpdateListUrls(server_.url("/list.ini").c_str(), nullptr);
    // Execute, yes; a few kilobytes in, △ and yes; then leave the menu.
    const std::string script =
        "5 -\n1 START\n1 -\n1 CIRCLE\n2 -\n1 CIRCLE\n10 -\n1 TRIANGLE\n2 -\n1 CIRCLE\n5 -\n1 TRIANGLE\n5 -\n"
        // Should anything above go wrong: leave whatever is open.
        "1 CIRCLE\n1 -\n1 TRIANGLE\n1 -\n1 CIRCLE\n1 -\n1 TRIANGLE\n1 -\n";
    std::string error;
    ASSERT_TRUE(host::loadPadScript(script, error)) << error;
    char status[kSettingPath] = "";
    networkDownload(status);
    // An abort confirmed with YES leaves the status empty, with no result message.
    EXPECT_STREQ(status, "");
    EXPECT_TRUE(entries("mc0/BOOT").empty());
    // The log line for this URL must carry -123456, and the abort saved nothing in mc0/BOOT.
    EXPECT_NE(log().find("update: download " + server_.url("/big") + ": -123456"), std::string::npos);
}

}  // namespace
}  // namespace koru
