// Host I/O-processor modules: every start is recorded with its name and argument block, and
// the services that follow modules (USB keyboard and mouse, audio, the "http" device) ask
// here whether theirs runs. Log prefix "host: ".
#include "platform/platform.h"
#include "platform/host/host.h"
#include "platform/host/internal.h"

#include <cstring>
#include <string>
#include <vector>

namespace koru::host {
namespace {

// Nothing real is started from a module image; only its name is read, from at most this
// many bytes of a file.
constexpr int kModuleHeadRead = 256;

struct ModuleState {
    std::vector<ModuleRecord> started;
    bool preloaded = false;   // --preload applied since power-on
};
ModuleState g_modules;

// Modules named by --preload run from power-on until the first I/O-processor reset, as if a
// program before Koru had started them.
void applyPreload() {
    if (g_modules.preloaded) return;
    g_modules.preloaded = true;
    for (const std::string& name : options().preload)
        if (!name.empty()) g_modules.started.push_back(ModuleRecord{name, std::string()});
}

int startModule(const uint8_t* image, size_t size, int argLength, const char* args, int* result) {
    if (size < 6 || std::memcmp(image, platform::kModuleMagic, 4) != 0) return -1;
    const char* name = reinterpret_cast<const char*>(image + 4);
    const size_t len = strnlen(name, size - 4);
    if (len == 0 || len == size - 4) return -1;
    if (argLength < 0 || (argLength > 0 && !args)) return -1;
    applyPreload();
    ModuleRecord record{std::string(name, len), std::string(args ? args : "", static_cast<size_t>(argLength))};
    platform::dbgprintf("host: module %s started\n", record.name.c_str());
    if (record.name == platform::kModuleFtpServer)
        platform::dbgprintf("host: no FTP server is started on the PC\n");
    g_modules.started.push_back(std::move(record));
    if (result) *result = 0;
    return static_cast<int>(g_modules.started.size());
}

bool running(const char* name) { return findModule(name) != nullptr; }

// Value after `flag` in an argument list ("-u", "Koru/..."), or empty.
std::string valueAfter(const std::vector<std::string>& argv, const char* flag) {
    for (size_t i = 0; i + 1 < argv.size(); ++i)
        if (argv[i] == flag) return argv[i + 1];
    return std::string();
}

}  // namespace

std::vector<std::string> ModuleRecord::argv() const {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < args.size()) {
        size_t end = args.find('\0', at);
        if (end == std::string::npos) end = args.size();
        out.push_back(args.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

const std::vector<ModuleRecord>& loadedModules() {
    applyPreload();
    return g_modules.started;
}

const ModuleRecord* findModule(const std::string& name) {
    applyPreload();
    for (auto it = g_modules.started.rbegin(); it != g_modules.started.rend(); ++it)
        if (it->name == name) return &*it;
    return nullptr;
}

bool keyboardDriverLoaded() { return running(platform::kModuleUsbKeyboard); }
bool mouseDriverLoaded() { return running(platform::kModuleUsbMouse); }
bool audioDriversLoaded() {
    return (running(platform::kModuleSoundLibrary) || running(platform::kModuleSoundLibraryAlt)) &&
           running(platform::kModuleAudioServer);
}
bool networkSetLoaded() {
    return running(platform::kModuleTcpIp) &&
           (running(platform::kModuleNetAdapter) || running(platform::kModuleNetAdapterAlt)) &&
           running(platform::kModuleResolver) && running(platform::kModuleHttpClient);
}

HttpClientSetup httpClientSetup() {
    HttpClientSetup s;
    s.loaded = networkSetLoaded();
    if (!s.loaded) return s;
    const ModuleRecord* http = findModule(platform::kModuleHttpClient);
    const std::vector<std::string> argv = http->argv();
    const std::string proxyOn = valueAfter(argv, "-p");
    s.userAgent = valueAfter(argv, "-u");
    s.proxy = valueAfter(argv, "-h");
    s.useProxy = !proxyOn.empty() && proxyOn != "0" && !s.proxy.empty();
    return s;
}

void modulesReset() { g_modules = {}; }

void modulesIopReset() {
    // A reset discards every module, those named by --preload too.
    g_modules.started.clear();
    g_modules.preloaded = true;
}

}  // namespace koru::host

namespace koru::platform {
using namespace koru::host;

int loadModuleBuffer(const void* image, int size, int argLength, const char* args, int* result) {
    if (!image || size <= 0) return -1;
    return startModule(static_cast<const uint8_t*>(image), static_cast<size_t>(size), argLength, args, result);
}

int loadModule(const char* path, int argLength, const char* args, int* result) {
    int fd = platform::open(path, FIO_O_RDONLY);
    if (fd < 0) return fd;
    uint8_t buffer[kModuleHeadRead];
    int n = platform::read(fd, buffer, sizeof buffer);
    platform::close(fd);
    if (n <= 0) return -1;
    return startModule(buffer, static_cast<size_t>(n), argLength, args, result);
}

bool isModuleLoaded(const char* name) { return name && findModule(name) != nullptr; }

// The mouse client answers once its driver runs; the window gives it no pointer yet, so it
// reports no mouse (mouseRead 0) after that.
int mouseInit() { return mouseDriverLoaded() ? 0 : -1; }

}  // namespace koru::platform
