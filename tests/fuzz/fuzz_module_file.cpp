// Module files on arbitrary bytes: a driver file on a memory card found by the "mc:" search
// and started (plain, or tek-packed and unpacked in memory), and the same bytes as the HTTP
// client's argument block, which the host reads back for its proxy and user agent.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "device/modules.h"
#include "platform/platform.h"
#include "tests/fuzz/fuzz_root.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace koru;
    // Card 1 present and card 0 empty, so the search reaches the second card.
    static const bool started = [] {
        if (!fuzz::startFuzzRoot("module_file")) return false;
        std::error_code ec;
        std::filesystem::create_directories(fuzz::fuzzRoot() + "/mc1/SYS-CONF", ec);
        return !ec;
    }();
    if (!started) return 0;
    const int n = static_cast<int>(size);
    const int fd = platform::open("mc1:/SYS-CONF/USBD.IRX", platform::FIO_O_WRONLY | platform::FIO_O_CREAT |
                                                              platform::FIO_O_TRUNC);
    if (fd >= 0) {
        platform::write(fd, data, n);
        platform::close(fd);
        loadUserModule("mc:/SYS-CONF/USBD.IRX", nullptr, 0);
    }
    loadEmbeddedModule(data, n, nullptr, 0);

    const std::string http = std::string("KIRX") + platform::kModuleHttpClient + '\0';
    for (const char* name : {platform::kModuleTcpIp, platform::kModuleNetAdapter, platform::kModuleResolver}) {
        const std::string image = std::string("KIRX") + name + '\0';
        platform::loadModuleBuffer(image.data(), static_cast<int>(image.size()), 0, nullptr, nullptr);
    }
    platform::loadModuleBuffer(http.data(), static_cast<int>(http.size()), n, reinterpret_cast<const char*>(data),
                               nullptr);
    const host::HttpClientSetup setup = host::httpClientSetup();
    (void)setup;
    platform::iopReset("rom0:UDNL rom0:EELOADCNF");
    return 0;
}
