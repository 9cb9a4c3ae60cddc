// The driver module set: the "mc:" search, the carried images (tek-packed ones too), the
// loaders' statuses and load-once rules, the argument blocks the host records, and the
// information lines.
#include "archive/tek.h"
#include "core/boot.h"
#include "core/path.h"
#include "device/drivers.h"
#include "device/modules.h"
#include "platform/host/host.h"
#include "platform/platform.h"
#include "screens/ipconfig.h"
#include "settings/settings.h"
#include "tests/support/host_fixture.h"
#include "tests/support/tek_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

// Tests the module loaders of modules.h and drivers.h on the host console, which records each
// started module with its name and argument block. moduleImage builds bytes that load as a module
// of the given name, and packed wraps an image in tek encoding to check that the loaders unpack
// it. Each loader sets a status saying where its module came from: an mc: path tried on card 0 and
// then card 1, another device's path taken as given, or the carried image as the fallback.
// infoLines turns those statuses into text lines, and resetAll makes the loaders forget what they
// ran.
extern "C" const unsigned char koru_module_http[];
// The carried HTTP client image's length in bytes, passed to is_tek together with the data.
extern "C" const size_t koru_module_http_size;

using namespace koru;
using koru::test::resetAll;

namespace {

// Makes bytes that the host loads as the module called name.
std::string moduleImage(const std::string& name) { return "KIRX" + name + std::string(1, '\0') + "driver"; }

// Packs an image with tekEncode83 and returns the result as a string for writeHostFile.
std::string packed(const std::string& image) {
    const test::TekBytes bytes = test::tekEncode83(test::TekBytes(image.begin(), image.end()));
    return std::string(bytes.begin(), bytes.end());
}

// Counts every logged start of module name, so a second load would show as 2.
int starts(const std::string& log, const std::string& name) {
    const std::string line = "host: module " + name + " started\n";
    int n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
}

// Returns the argument strings the host recorded for a started module, or a one-entry marker when
// the module never started, so a missing module fails the comparison visibly.
std::vector<std::string> args(const char* name) {
    const host::ModuleRecord* r = host::findModule(name);
    return r ? r->argv() : std::vector<std::string>{"(not started)"};
}

class Modules : public test::HostFixture {
protected:
    // infoLines fills all kInfoLines lines at once, and only line n is returned.
    std::string infoLine(int n) {
        char lines[kInfoLines][kInfoLineMax];
        infoLines(lines);
        return lines[n];
    }
};

}  // namespace

TEST_F(Modules, UserModulesAreLookedForOnCardZeroThenCardOne) {
    struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;   // host path, bytes
        const char* path;
        int result;
    } cases[] = {
        {"only on card 1", {{"mc1/SYS-CONF/USBD.IRX", moduleImage("usbd")}}, "mc:/SYS-CONF/USBD.IRX", MODULE_FROM_MC1},
        {"on both cards: card 0",
         {{"mc0/SYS-CONF/USBD.IRX", moduleImage("usbd")}, {"mc1/SYS-CONF/USBD.IRX", moduleImage("usbd")}},
         "mc:/SYS-CONF/USBD.IRX", MODULE_FROM_MC0},
        {"on neither card", {{"mc0/SYS-CONF/OTHER.IRX", moduleImage("usbd")}}, "mc:/SYS-CONF/USBD.IRX", -1},
        {"a folder of that name on card 0 does not open as a file",
         {{"mc0/SYS-CONF/USBD.IRX/x", "x"}, {"mc1/SYS-CONF/USBD.IRX", moduleImage("usbd")}}, "mc:/SYS-CONF/USBD.IRX",
         MODULE_FROM_MC1},
        {"an empty file on card 0 is taken, and does not start",
         {{"mc0/SYS-CONF/USBD.IRX", ""}, {"mc1/SYS-CONF/USBD.IRX", moduleImage("usbd")}}, "mc:/SYS-CONF/USBD.IRX",
         -1},
        {"another device: the path as given", {{"mass/DRV/USBD.IRX", moduleImage("usbd")}}, "mass:/DRV/USBD.IRX",
         MODULE_FROM_PATH},
        {"a tek-packed file is unpacked", {{"mc0/SYS-CONF/USBD.IRX", packed(moduleImage("usbd"))}},
         "mc:/SYS-CONF/USBD.IRX", MODULE_FROM_MC0},
        {"a damaged tek-packed file does not start",
         {{"mc0/SYS-CONF/USBD.IRX", packed(moduleImage("usbd")).substr(0, 24)}}, "mc:/SYS-CONF/USBD.IRX", -1},
        {"not a module", {{"mc0/SYS-CONF/USBD.IRX", "plain text"}}, "mc:/SYS-CONF/USBD.IRX", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a reset console and empties the three module folders, so files
        // from an earlier case cannot be found.
        resetAll();
        for (const char* folder : {"mc0/SYS-CONF", "mc1/SYS-CONF", "mass/DRV"}) std::filesystem::remove_all(hostPath(folder));
        for (const auto& [path, bytes] : c.files) writeHostFile(path, bytes);
        // mc: paths are tried on card 0 and then on card 1. A card-0 folder of that name is
        // skipped, but an empty card-0 file is taken, fails to start and ends the search, so card
        // 1 is never tried.
        EXPECT_EQ(loadUserModule(c.path, nullptr, 0), c.result);
        // The driver counts as loaded exactly when the returned status is positive.
        EXPECT_EQ(platform::isModuleLoaded("usbd"), c.result > 0);
    }
}

TEST_F(Modules, UsbDriverStatusAndInformationLine) {
    struct {
        const char* what;
        int usbd;
        const char* file;
        const char* running;   // a module already running at start
        int status;
        const char* line;
    } cases[] = {
        {"file only on card 1", 1, "mc:/SYS-CONF/USBD.IRX", nullptr, MODULE_FROM_MC1,
         "USB Driver  : loaded mc1:/SYS-CONF/USBD.IRX"},
        {"a path on another device", 1, "mass:/DRV/USBD.IRX", nullptr, MODULE_FROM_PATH,
         "USB Driver  : loaded mass:/DRV/USBD.IRX"},
        {"setting off: the carried driver", 0, "mc:/SYS-CONF/USBD.IRX", nullptr, MODULE_CARRIED,
         "USB Driver  : loaded inside USBD.IRX"},
        {"a path under 6 characters", 1, "mc:/X", nullptr, MODULE_CARRIED, "USB Driver  : loaded inside USBD.IRX"},
        {"a file that is not there", 1, "mc:/SYS-CONF/NONE.IRX", nullptr, MODULE_CARRIED,
         "USB Driver  : loaded inside USBD.IRX"},
        {"already running", 1, "mc:/SYS-CONF/USBD.IRX", "usbd", MODULE_ALREADY, "USB Driver  : already loaded"},
        {"running under its other name", 1, "mc:/SYS-CONF/USBD.IRX", "USB_driver", MODULE_ALREADY,
         "USB Driver  : already loaded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        resetAll();
        // Both driver files exist in every case, so which one loads depends only on the setting
        // and the path.
        writeHostFile("mc1/SYS-CONF/USBD.IRX", moduleImage("usbd"));
        writeHostFile("mass/DRV/USBD.IRX", moduleImage("usbd"));
        if (c.running) {
            const std::string image = moduleImage(c.running);
            // A driver loaded before the loader runs makes the loader report MODULE_ALREADY and
            // start nothing.
            platform::loadModuleBuffer(image.data(), static_cast<int>(image.size()), 0, nullptr, nullptr);
        }
        // Before the loader runs the USB line reads not loaded, even when a driver is already
        // running.
        EXPECT_EQ(infoLine(4), "USB Driver  : not loaded");
        // usbd set to 0 skips the file and uses the carried image; a path under 6 characters or a
        // missing file falls back to it as well.
        setting->usbd = c.usbd;
        copyText(setting->usbdfile, sizeof setting->usbdfile, c.file);
        host::clearLog();
        EXPECT_EQ(loadUsbDModules(), c.status);
        EXPECT_EQ(moduleStatus().usbd, c.status);
        EXPECT_EQ(infoLine(4), c.line);
        EXPECT_TRUE(platform::isModuleLoaded("usbd") || platform::isModuleLoaded("USB_driver"));
        // The driver starts once, or not at all if it was already running, and the second call
        // returns the same status without another start.
        EXPECT_EQ(starts(log(), "usbd"), c.status == MODULE_ALREADY ? 0 : 1);
        // Once per run: a second request changes nothing.
        EXPECT_EQ(loadUsbDModules(), c.status);
        EXPECT_EQ(starts(log(), "usbd"), c.status == MODULE_ALREADY ? 0 : 1);
    }
}

TEST_F(Modules, UsbStorageAndKeyboardLines) {
    // mass: answers as a folder: nothing to load.
    makeHostFolder("mass");
    loadUsbMassModules();
    // With mass: already answering, the storage line reads already loaded, while the USB driver's
    // status reads MODULE_CARRIED.
    EXPECT_EQ(infoLine(5), "USB_MASS.IRX: already loaded");
    EXPECT_EQ(moduleStatus().usbd, MODULE_CARRIED);

    // No mass: folder: the file of the setting on card 0, then the carried one.
    resetAll();
    std::filesystem::remove_all(hostPath("mass"));
    // With no mass: folder, the mc: file named by the setting is found on card 0 and loaded from
    // there.
    writeHostFile("mc0/SYS-CONF/USBHDFSD.IRX", moduleImage("usb_mass"));
    setting->usbm = 1;
    copyText(setting->usbmfile, sizeof setting->usbmfile, "mc:/SYS-CONF/USBHDFSD.IRX");
    loadUsbMassModules();
    EXPECT_EQ(infoLine(5), "USB_MASS.IRX: loaded mc0:/SYS-CONF/USBHDFSD.IRX");
    resetAll();
    std::filesystem::remove_all(hostPath("mass"));
    // After this reset usbm is not set again, and the carried image is loaded.
    loadUsbMassModules();
    EXPECT_EQ(infoLine(5), "USB_MASS.IRX: loaded inside USBHDFSD.IRX");
    EXPECT_TRUE(platform::isModuleLoaded("usb_mass"));

    // No keyboard loader has run, so its line still reads not loaded.
    EXPECT_EQ(infoLine(6), "USB Keyboard: not loaded");
}

TEST_F(Modules, KeyboardIsRetriedUntilItsDriverLoads) {
    setting->usbkbd = 1;
    copyText(setting->usbkbdfile, sizeof setting->usbkbdfile, "mc:/SYS-CONF/PS2KBD.IRX");
    // usbkbd:dev does not open until a keyboard driver runs.
    EXPECT_LT(platform::open("usbkbd:dev", platform::FIO_O_RDONLY), 0);
    // With no file anywhere the carried image is reported, and the OK log line is absent.
    EXPECT_EQ(loadUsbKbdModules(), MODULE_CARRIED);   // no keyboard module could be loaded
    EXPECT_EQ(infoLine(6), "USB Keyboard: loaded inside PS2KBD.IRX");
    EXPECT_EQ(log().find("loadUsbKbdModules: OK"), std::string::npos);

    writeHostFile("mc1/SYS-CONF/PS2KBD.IRX", moduleImage(platform::kModuleUsbKeyboard));
    // A carried status does not stop a retry: with the file now on card 1, the next call loads it
    // and reports MODULE_FROM_MC1.
    EXPECT_EQ(loadUsbKbdModules(), MODULE_FROM_MC1);
    EXPECT_EQ(infoLine(6), "USB Keyboard: loaded mc1:/SYS-CONF/PS2KBD.IRX");
    EXPECT_NE(log().find("loadUsbKbdModules: OK\n"), std::string::npos);
    const int fd = platform::open("usbkbd:dev", platform::FIO_O_RDONLY);
    EXPECT_GE(fd, 0);
    platform::close(fd);
    // After a success, a further call returns the same status without starting the module again.
    EXPECT_EQ(loadUsbKbdModules(), MODULE_FROM_MC1);
    EXPECT_EQ(starts(log(), platform::kModuleUsbKeyboard), 1);

    // A keyboard that already answers (its driver started before this program).
    resetAll();
    const std::string image = moduleImage(platform::kModuleUsbKeyboard);
    platform::loadModuleBuffer(image.data(), static_cast<int>(image.size()), 0, nullptr, nullptr);
    setting->usbkbd = 1;
    // A keyboard driver started before the loader makes it report MODULE_ALREADY.
    EXPECT_EQ(loadUsbKbdModules(), MODULE_ALREADY);
    EXPECT_EQ(infoLine(6), "USB Keyboard: already loaded");
}

TEST_F(Modules, MouseClientAnswersOnlyAfterItsDriver) {
    // mouseInit fails until the mouse driver runs; a carried result alone does not make it answer.
    EXPECT_LT(platform::mouseInit(), 0);
    setting->usbms = 1;
    copyText(setting->usbmsfile, sizeof setting->usbmsfile, "mc:/SYS-CONF/PS2MOUSE.IRX");
    EXPECT_EQ(loadUsbMouseModules(), MODULE_CARRIED);
    EXPECT_LT(platform::mouseInit(), 0);
    writeHostFile("mc0/SYS-CONF/PS2MOUSE.IRX", moduleImage(platform::kModuleUsbMouse));
    EXPECT_EQ(loadUsbMouseModules(), MODULE_FROM_MC0);
    EXPECT_NE(log().find("loadUsbMouseModules: OK\n"), std::string::npos);
    EXPECT_EQ(platform::mouseInit(), 0);
}

TEST_F(Modules, CarriedImagesStartUnderTheirNamesWithTheirArguments) {
    // The HTTP client is among the images carried tek-packed.
    EXPECT_TRUE(is_tek(koru_module_http, koru_module_http_size));

    parseIpConfig("10.0.0.5 255.0.0.0 10.0.0.1", 27);
    copyText(setting->dnsserver, sizeof setting->dnsserver, "10.0.0.53");
    setting->useproxy = 0;
    // MC_BOOT brings in the hard-disk set, which a HOST_BOOT start leaves out, as the next test
    // shows.
    bootKind = MC_BOOT;
    loadNetworkModules();
    loadFtpModules();
    loadCdModules();
    // Audio may fail to load, but when it reports success the host's audio drivers must be loaded.
    EXPECT_TRUE(loadAudioModules() == false || host::audioDriversLoaded());
    loadFakehostModule("pfs0:/APPS/");

    for (const char* name : {"Poweroff_Handler", "IOX/File_Manager", "IOX/File_Manager_Rpc", "dev9", "atad", "hdd",
                             "pfs_driver", "TCP/IP Stack", "INET_SMAP_driver", "DNS Resolver", "HTTP_Client",
                             "FTP_Server", "libsd", "audsrv", "usbd", "cdvd_driver", "fakehost"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(platform::isModuleLoaded(name));
    }
    struct {
        const char* module;
        std::vector<std::string> argv;
    } blocks[] = {
        {"hdd", {"-o", "4", "-n", "20"}},
        {"pfs_driver", {"-m", "4", "-o", "10", "-n", "40"}},
        {"INET_SMAP_driver", {"10.0.0.5", "255.0.0.0", "10.0.0.1"}},
        {"DNS Resolver", {"10.0.0.53"}},
        {"FTP_Server", {"-anonymous"}},
        {"HTTP_Client", {"-p", "0", "-u", kHttpUserAgent}},
        {"fakehost", {"pfs0:/APPS/"}},
        {"usbd", {}},
    };
    // Each module's argument strings are compared as the host recorded them; the USB driver starts
    // with none.
    for (const auto& b : blocks) {
        SCOPED_TRACE(b.module);
        EXPECT_EQ(args(b.module), b.argv);
    }
    EXPECT_EQ(std::string(kHttpUserAgent), "Koru/0.70.19 (WIP) (PlayStation2) (PS2IP HTTP Client)");
    EXPECT_NE(log().find("main: setup dns to 10.0.0.53\n"), std::string::npos);
    // The FTP server module is only recorded, and the host logs that no server runs on the PC.
    EXPECT_NE(log().find("host: no FTP server is started on the PC\n"), std::string::npos);
}

TEST_F(Modules, HttpClientArgumentBlockGivesTheHostItsProxy) {
    struct {
        const char* what;
        int useproxy;
        const char* server;
        int port;
        std::string block;   // parts and their terminators
        bool proxied;
        const char* proxy;
    } cases[] = {
        {"no proxy", 0, "proxy.example", 8080, std::string("-p\0" "0\0" "-u\0", 8) + kHttpUserAgent + '\0', false, ""},
        {"proxy server", 1, "proxy.example", 8080,
         std::string("-p\0" "1\0" "-u\0", 8) + kHttpUserAgent + std::string("\0-h\0proxy.example:8080\0", 23), true,
         "proxy.example:8080"},
        {"no server: the gateway", 1, "", 3128,
         std::string("-p\0" "1\0" "-u\0", 8) + kHttpUserAgent + std::string("\0-h\0" "10.0.0.1:3128\0", 18), true,
         "10.0.0.1:3128"},
    };
    // Each expected block joins the argument strings with NULs, with lengths given to std::string
    // so the embedded NULs survive: -p, 0, -u and their NULs make 8 bytes, and NUL, -h, NUL,
    // proxy.example:8080, NUL make 1 + 2 + 1 + 18 + 1 = 23.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        resetAll();
        parseIpConfig("10.0.0.5 255.0.0.0 10.0.0.1", 27);
        // With the proxy on but no server name, the gateway from the IP settings is used with the
        // configured port.
        setting->useproxy = c.useproxy;
        copyText(setting->proxyserver, sizeof setting->proxyserver, c.server);
        setting->proxyport = c.port;
        // The setup is checked as unloaded first, so the loaded flag seen later comes from this
        // case's load.
        EXPECT_FALSE(host::httpClientSetup().loaded);
        bootKind = HOST_BOOT;
        loadNetworkModules();
        const host::ModuleRecord* http = host::findModule(platform::kModuleHttpClient);
        ASSERT_NE(http, nullptr);
        EXPECT_EQ(http->args, c.block);
        const host::HttpClientSetup setup = host::httpClientSetup();
        EXPECT_TRUE(setup.loaded);
        EXPECT_EQ(setup.useProxy, c.proxied);
        EXPECT_EQ(setup.proxy, c.proxy);
        EXPECT_EQ(setup.userAgent, kHttpUserAgent);
        // A start from the development host leaves the hard-disk set out.
        EXPECT_FALSE(platform::isModuleLoaded("hdd"));
    }
    char small[16];
    ModuleConfig config{};
    config.proxyserver = config.gateway = "";
    // A 16-byte buffer cannot hold the 8 leading bytes plus the user agent, so httpClientArgs
    // returns -1.
    EXPECT_EQ(httpClientArgs(config, small, sizeof small), -1);
}

TEST_F(Modules, SetsLoadEachModuleOnce) {
    loadFtpModules();
    loadFtpModules();
    loadNetworkModules();   // shares the hard-disk set, USB and the TCP/IP stack
    loadHddModules();
    for (const char* name : {"Poweroff_Handler", "atad", "hdd", "pfs_driver", "TCP/IP Stack", "INET_SMAP_driver",
                             "FTP_Server", "usbd"}) {
        SCOPED_TRACE(name);
        // Each module started exactly once, although several sets asked for some of them.
        EXPECT_EQ(starts(log(), name), 1);
    }
    // extendedServiceReady is true after these loads and false again after a reset.
    EXPECT_TRUE(extendedServiceReady());
    // A console reset forgets every loader: the next request loads again.
    resetAll();
    EXPECT_FALSE(extendedServiceReady());
    EXPECT_EQ(moduleStatus().usbd, MODULE_NOT_TRIED);
    // hdd starts again after the reset and is counted once, because resetAll also cleared the log.
    loadHddModules();
    EXPECT_EQ(starts(log(), "hdd"), 1);
}

TEST_F(Modules, PreloadedModulesRunUntilAnIopReset) {
    // resetConsole starts the preloaded names as if they were running before this program;
    // clearing the list at the end keeps them out of later tests.
    host::options().preload = {"usbd", "PS2KBD"};
    host::resetConsole();
    EXPECT_TRUE(platform::isModuleLoaded("usbd"));
    const int fd = platform::open("usbkbd:dev", platform::FIO_O_RDONLY);
    EXPECT_GE(fd, 0);
    platform::close(fd);
    // An IOP reset stops every running module, preloaded ones included, so usbkbd:dev no longer
    // opens.
    platform::iopReset("rom0:UDNL rom0:EELOADCNF");
    EXPECT_FALSE(platform::isModuleLoaded("usbd"));
    EXPECT_LT(platform::open("usbkbd:dev", platform::FIO_O_RDONLY), 0);
    host::options().preload.clear();
}

TEST_F(Modules, AudioAndNetworkServicesFollowTheirModules) {
    EXPECT_FALSE(host::audioDriversLoaded());
    EXPECT_FALSE(host::networkSetLoaded());
    // The audio flag turns true only once both drivers are loaded, and the network flag only once
    // all four of its modules are.
    const char* audio[] = {"freesd", "audsrv"};
    for (const char* name : audio) {
        EXPECT_FALSE(host::audioDriversLoaded());
        const std::string image = moduleImage(name);
        platform::loadModuleBuffer(image.data(), static_cast<int>(image.size()), 0, nullptr, nullptr);
    }
    EXPECT_TRUE(host::audioDriversLoaded());
    const char* network[] = {"TCP/IP Stack", "smap_driver", "DNS Resolver", "HTTP_Client"};
    for (const char* name : network) {
        EXPECT_FALSE(host::networkSetLoaded());
        const std::string image = moduleImage(name);
        platform::loadModuleBuffer(image.data(), static_cast<int>(image.size()), 0, nullptr, nullptr);
    }
    EXPECT_TRUE(host::networkSetLoaded());
}
