// The driver module set: carried images, load operations, loaders and their statuses.
#include "device/modules.h"

#include "archive/tek.h"
#include "core/boot.h"
#include "core/modules.h"
#include "core/path.h"
#include "platform/platform.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

// The carried module images (built and embedded with the program).
#define KORU_CARRIED(id)                          \
    extern "C" const unsigned char koru_module_##id[]; \
    extern "C" const size_t koru_module_##id##_size;
// Each use declares, with C linkage, the image bytes and the byte count of one module linked into
// the program; kCarried below points at both.
KORU_CARRIED(poweroff)
KORU_CARRIED(iomanx)
KORU_CARRIED(filexio)
KORU_CARRIED(dev9)
KORU_CARRIED(atad)
KORU_CARRIED(hdd)
KORU_CARRIED(pfs)
KORU_CARRIED(ps2ip)
KORU_CARRIED(smap)
KORU_CARRIED(ftpd)
KORU_CARRIED(dns)
KORU_CARRIED(http)
KORU_CARRIED(libsd)
KORU_CARRIED(audsrv)
KORU_CARRIED(usbd)
KORU_CARRIED(usbmass)
KORU_CARRIED(cdvd)
KORU_CARRIED(fakehost)
#undef KORU_CARRIED

namespace koru {

// Adjacent string literals join at compile time, so the agent text carries the build's
// KORU_VERSION.
const char kHttpUserAgent[] = "Koru/" KORU_VERSION " (WIP) (PlayStation2) (PS2IP HTTP Client)";

namespace {

// ---- The carried modules ----

enum Carried : int {
    // Each value indexes kCarried and g_set.carriedDone, so the enum and the table rows must keep
    // the same order.
    C_POWEROFF,
    C_IOMANX,
    C_FILEXIO,
    C_DEV9,
    C_ATAD,
    C_HDD,
    C_PFS,
    C_PS2IP,
    C_SMAP,
    C_FTPD,
    C_DNS,
    C_HTTP,
    C_LIBSD,
    C_AUDSRV,
    C_USBD,
    C_USBMASS,
    C_CDVD,
    C_FAKEHOST,
    C_COUNT
};

struct CarriedModule {
    const unsigned char* image;
    const size_t* size;
    const char* name;      // checked as already loaded (null: loaded once, unchecked)
    const char* altName;   // a second name that counts as loaded
};

// Argument blocks: parts each ending in a zero byte.
constexpr char kHddArgs[] = "-o\0" "4\0" "-n\0" "20";
// Each sizeof counts the literal's final zero, so every part, the last included, ends in a zero
// byte: kHddArgs is 3 + 2 + 3 + 3 = 11 bytes.
constexpr char kPfsArgs[] = "-m\0" "4\0" "-o\0" "10\0" "-n\0" "40";
// Passed with sizeof: 11 bytes, the ten characters and their zero.
constexpr char kFtpArgs[] = "-anonymous";

// With both names null, loadedAlready is always false for a row, so carried() starts that module
// on its first request without any running check.
const CarriedModule kCarried[C_COUNT] = {
    {koru_module_poweroff, &koru_module_poweroff_size, "Poweroff_Handler", nullptr},
    {koru_module_iomanx, &koru_module_iomanx_size, "IOX/File_Manager", nullptr},
    {koru_module_filexio, &koru_module_filexio_size, "IOX/File_Manager_Rpc", nullptr},
    {koru_module_dev9, &koru_module_dev9_size, "dev9", nullptr},
    {koru_module_atad, &koru_module_atad_size, "atad", nullptr},
    {koru_module_hdd, &koru_module_hdd_size, "hdd", nullptr},
    {koru_module_pfs, &koru_module_pfs_size, "pfs_driver", nullptr},
    {koru_module_ps2ip, &koru_module_ps2ip_size, platform::kModuleTcpIp, nullptr},
    {koru_module_smap, &koru_module_smap_size, platform::kModuleNetAdapter, platform::kModuleNetAdapterAlt},
    {koru_module_ftpd, &koru_module_ftpd_size, nullptr, nullptr},
    {koru_module_dns, &koru_module_dns_size, platform::kModuleResolver, nullptr},
    {koru_module_http, &koru_module_http_size, nullptr, nullptr},
    {koru_module_libsd, &koru_module_libsd_size, platform::kModuleSoundLibrary, platform::kModuleSoundLibraryAlt},
    {koru_module_audsrv, &koru_module_audsrv_size, platform::kModuleAudioServer, nullptr},
    {koru_module_usbd, &koru_module_usbd_size, "usbd", "USB_driver"},
    {koru_module_usbmass, &koru_module_usbmass_size, nullptr, nullptr},
    {koru_module_cdvd, &koru_module_cdvd_size, nullptr, nullptr},
    {koru_module_fakehost, &koru_module_fakehost_size, nullptr, nullptr},
};

// ---- State ----

enum Loader : int {
    L_POWEROFF_SET,
    L_HDD_SET,
    L_FTP_SET,
    L_NETWORK_SET,
    L_AUDIO,
    L_SOUND_LIBRARY,
    L_USBD,
    L_USBMASS,
    L_USBKBD,
    L_USBMOUSE,
    L_CDVD,
    L_COUNT
};

// All loader state in one value, so resetModuleSet clears it with one assignment: every flag false
// and every status 0, which is MODULE_NOT_TRIED.
struct ModuleSetState {
    // Set before a carried module is tried, so a failed or skipped load is never repeated in the
    // same run.
    bool carriedDone[C_COUNT];
    bool loaderDone[L_COUNT];
    ModuleStatus status;
    bool audioUsable;
    int keyboard;   // descriptor of "usbkbd:dev" + 1 (0: not open)
};
ModuleSetState g_set;

ModuleConfigHook g_configHook = nullptr;
ModuleProgressHook g_progressHook = nullptr;

// Texts start empty so they are never null without a hook; after the hook, any text it set to null
// is turned back into "", so loaders can call strlen and read [0] without a check. A fresh copy is
// built per call, so a setting changed between loaders takes effect on the next one.
ModuleConfig currentConfig() {
    ModuleConfig c{};
    c.usbdfile = c.usbmfile = c.usbkbdfile = c.usbmsfile = "";
    c.proxyserver = c.dnsserver = c.ipArgs = c.gateway = "";
    if (g_configHook) g_configHook(c);
    const char** texts[] = {&c.usbdfile, &c.usbmfile,   &c.usbkbdfile, &c.usbmsfile,
                            &c.proxyserver, &c.dnsserver, &c.ipArgs,    &c.gateway};
    for (const char** t : texts)
        if (!*t) *t = "";
    return c;
}

void progress(ModuleProgress what) {
    if (g_progressHook) g_progressHook(what);
}

// True when either the main or the alternate name is reported running; a null name is never
// queried.
bool loadedAlready(const CarriedModule& m) {
    return (m.name && platform::isModuleLoaded(m.name)) || (m.altName && platform::isModuleLoaded(m.altName));
}

// One carried module, once per program run, unless one of its name already runs.
void carried(Carried id, const char* args = nullptr, int argLength = 0) {
    // The flag is set before the running check and the load, so a module found running or failing
    // to start is not tried again until resetModuleSet.
    if (g_set.carriedDone[id]) return;
    g_set.carriedDone[id] = true;
    const CarriedModule& m = kCarried[id];
    if (loadedAlready(m)) return;
    loadEmbeddedModule(m.image, static_cast<int>(*m.size), args, argLength);
}

// Once per program run: true the first time (the caller does the loader's work then).
bool firstTime(Loader l) {
    // Claims the loader in one step: only the first caller gets true, and later ones, including
    // nested calls from other loaders, return at once.
    if (g_set.loaderDone[l]) return false;
    g_set.loaderDone[l] = true;
    return true;
}

// A setting's module file, when switched on and long enough to be a path.
bool fileWanted(int on, const char* path) { return on && std::strlen(path) >= 6; }

}  // namespace

void setModuleConfigHook(ModuleConfigHook hook) { g_configHook = hook; }
void setModuleProgressHook(ModuleProgressHook hook) { g_progressHook = hook; }

const ModuleStatus& moduleStatus() { return g_set.status; }

// The keyboard is stored as descriptor + 1, so 0 means none; it is closed before the state is
// zeroed, which would otherwise lose the descriptor.
void resetModuleSet() {
    if (g_set.keyboard > 0) platform::close(g_set.keyboard - 1);
    g_set = {};
}

// ---- Load operations ----

namespace {
// No module is larger than the I/O processor's 2 MiB of memory: a packed file or a header
// claiming more is refused before anything is allocated.
constexpr int kModuleMax = 2 << 20;
}  // namespace

// A plain image goes straight to the console loader; only a tek image is unpacked, and its stated
// unpacked size decides the buffer before any memory is taken.
int loadEmbeddedModule(const void* image, int size, const char* args, int argLength) {
    if (!image || size <= 0) return -1;
    if (!is_tek(image, static_cast<size_t>(size)))
        return platform::loadModuleBuffer(image, size, argLength, args, nullptr);
    // Only the first kTekProbe bytes, or the whole image when it is shorter, are handed to the
    // size reader.
    const int unpacked = tek_getsize(image, size < kTekProbe ? size : kTekProbe);
    if (unpacked <= 0 || unpacked > kModuleMax) return -1;
    void* buffer = platform::allocate(static_cast<size_t>(unpacked));
    if (!buffer) return -1;
    int rc = -1;
    // A failed unpack leaves rc at -1; the buffer is released on both paths, after the module has
    // been started from it.
    if (tek_decomp(image, size, buffer, unpacked) == 0)
        rc = platform::loadModuleBuffer(buffer, unpacked, argLength, args, nullptr);
    platform::release(buffer);
    return rc;
}

// Reads up to kTekProbe bytes to test for tek packing, then takes the size by seeking to the end.
int loadModuleFile(const char* path, int argLength, const char* args) {
    const int fd = platform::open(path, platform::FIO_O_RDONLY);
    if (fd < 0) return fd;
    unsigned char head[kTekProbe] = {};
    const int got = platform::read(fd, head, sizeof head);
    const int size = platform::lseek(fd, 0, 2);
    // An unreadable head, an unknown size or an unpacked file lets the console load it by path;
    // the descriptor is closed first so the file is not held open during that load.
    if (got <= 0 || size <= 0 || !is_tek(head, static_cast<size_t>(got))) {
        platform::close(fd);
        return platform::loadModule(path, argLength, args, nullptr);
    }
    // Packed: the whole file, unpacked in memory, started from there.
    if (size > kModuleMax) {
        platform::close(fd);
        return -1;
    }
    void* packed = platform::allocate(static_cast<size_t>(size));
    int rc = -1;
    // The head read and the seek to the end moved the position, so it returns to 0 before the
    // whole file is read.
    if (packed && platform::lseek(fd, 0, 0) == 0) {
        int done = 0;
        // Reads may return fewer bytes than asked; the loop continues until the file is complete
        // and stops on zero or an error, leaving done short and rc at -1.
        while (done < size) {
            const int n = platform::read(fd, static_cast<char*>(packed) + done, size - done);
            if (n <= 0) break;
            done += n;
        }
        // loadEmbeddedModule takes args before argLength, while loadModuleFile takes them the
        // other way round.
        if (done == size) rc = loadEmbeddedModule(packed, size, args, argLength);
    }
    if (packed) platform::release(packed);
    platform::close(fd);
    return rc;
}

namespace {
// Whether a candidate module file opens and tells its size.
bool candidate(const char* path) {
    // Only opening and a non-negative end offset are tested; the content is not read.
    const int fd = platform::open(path, platform::FIO_O_RDONLY);
    if (fd < 0) return false;
    const int size = platform::lseek(fd, 0, 2);
    platform::close(fd);
    return size >= 0;
}
}  // namespace

// "mc:/X.IRX" tries "mc0:/X.IRX" then "mc1:/X.IRX" and keeps the first that passes candidate();
// any other path, "rom0:" ones included, is used as given and reports MODULE_FROM_PATH.
int loadUserModule(const char* path, const char* args, int argLength) {
    if (!path || !path[0]) return -1;
    char chosen[kPathMax];
    int source = MODULE_FROM_PATH;
    copyText(chosen, sizeof chosen, path);
    if (std::strncmp(path, "mc:", 3) == 0) {
        source = -1;
        for (int port = 0; port < 2 && source < 0; ++port) {
            std::snprintf(chosen, sizeof chosen, "mc%d:%s", port, path + 3);
            if (candidate(chosen)) source = port == 0 ? MODULE_FROM_MC0 : MODULE_FROM_MC1;
        }
        if (source < 0) return -1;
    }
    // Any negative console result becomes -1; success reports where the file came from rather than
    // the module id.
    return loadModuleFile(chosen, argLength, args) < 0 ? -1 : source;
}

// For useproxy 1, server "proxy" and port 8080 the parts are "-p", "1", "-u", the agent, "-h" and
// "proxy:8080"; snprintf's own terminator closes the last part, which is why the length is n + 1.
int httpClientArgs(const ModuleConfig& config, char* out, int size) {
    if (!out || size <= 0) return -1;
    // Built as one text with 0x07 between the parts, then each 0x07 becomes a terminator.
    int n;
    if (config.useproxy) {
        // An empty proxy server falls back to the gateway text.
        const char* server = config.proxyserver[0] ? config.proxyserver : config.gateway;
        n = std::snprintf(out, static_cast<size_t>(size), "-p\x07%d\x07-u\x07%s\x07-h\x07%s:%d", config.useproxy,
                          kHttpUserAgent, server, config.proxyport);
    } else {
        n = std::snprintf(out, static_cast<size_t>(size), "-p\x07%d\x07-u\x07%s", config.useproxy, kHttpUserAgent);
    }
    // A negative result or truncation (n equal to or above size) rejects the block rather than
    // passing on a cut-off one.
    if (n < 0 || n >= size) return -1;
    // Only the first n bytes are converted; each separator becomes the zero byte between two
    // parts.
    for (int i = 0; i < n; ++i)
        if (out[i] == 0x07) out[i] = 0;
    return n + 1;
}

// ---- Loaders ----

void loadPowerOffModules() {
    // The power-off library is set up before the handler, and the remaining modules of the set
    // start in this order.
    if (!firstTime(L_POWEROFF_SET)) return;
    platform::powerOffInit();
    carried(C_POWEROFF);
    carried(C_IOMANX);
    carried(C_FILEXIO);
    carried(C_DEV9);
}

// The flag is set on entry to loadHddModules, so this is true once loading began, whether or not
// each module started.
bool hddModulesLoaded() { return g_set.loaderDone[L_HDD_SET]; }

void loadHddModules() {
    if (!firstTime(L_HDD_SET)) return;
    progress(PROGRESS_HDD);
    loadPowerOffModules();
    carried(C_ATAD);
    carried(C_HDD, kHddArgs, sizeof kHddArgs);
    carried(C_PFS, kPfsArgs, sizeof kPfsArgs);
    // The 8-byte buffer holds "pfs3:" and its zero; pfs0: to pfs3: are unmounted.
    for (int i = 0; i < 4; ++i) {
        char mountPoint[8];
        std::snprintf(mountPoint, sizeof mountPoint, "pfs%d:", i);
        platform::xumount(mountPoint);
    }
}

namespace {
// The adapter gets the address block, with its stated length, only when it is non-empty; otherwise
// it starts without arguments. The config is read on every call, but carried() uses it only the
// first time.
void loadAdapter() {
    const ModuleConfig c = currentConfig();
    carried(C_SMAP, c.ipArgs, c.ipArgs[0] ? c.ipArgsLength : 0);
}
}  // namespace

void loadFtpModules() {
    if (!firstTime(L_FTP_SET)) return;
    loadHddModules();
    loadUsbMassModules();
    progress(PROGRESS_FTP);
    carried(C_PS2IP);
    loadAdapter();
    carried(C_FTPD, kFtpArgs, sizeof kFtpArgs);
}

void loadNetworkModules() {
    if (!firstTime(L_NETWORK_SET)) return;
    // A start from the development host skips the hard-disk set.
    if (bootKind != HOST_BOOT) loadHddModules();
    loadUsbMassModules();
    // A pause before each step lets the previous module settle and the progress message show.
    platform::delayUnits(1);
    progress(PROGRESS_TCPIP);
    carried(C_PS2IP);
    platform::delayUnits(1);
    progress(PROGRESS_LAN);
    loadAdapter();
    platform::delayUnits(1);
    progress(PROGRESS_DNS);
    // Checked here so the config is read and the server logged only while the resolver has not
    // been handled yet.
    if (!g_set.carriedDone[C_DNS]) {
        const ModuleConfig c = currentConfig();
        platform::dbgprintf("main: setup dns to %s\n", c.dnsserver);
        // The length counts the text's zero, so the resolver receives one terminated part.
        carried(C_DNS, c.dnsserver, static_cast<int>(std::strlen(c.dnsserver)) + 1);
    }
    platform::delayUnits(1);
    progress(PROGRESS_HTTP);
    if (!g_set.carriedDone[C_HTTP]) {
        char args[kPathMax * 2];
        // When the block does not fit the buffer, length is -1 and the HTTP client is not started.
        const int length = httpClientArgs(currentConfig(), args, sizeof args);
        if (length > 0) carried(C_HTTP, args, length);
    }
    platform::delayUnits(3);
}

// After the first call the stored answer is returned, so a failed set-up stays failed until
// resetModuleSet.
bool loadAudioModules() {
    if (!firstTime(L_AUDIO)) return g_set.audioUsable;
    // The sound library is tried from the console's ROM first; the carried copy starts only when
    // that load fails and no such library runs already.
    if (firstTime(L_SOUND_LIBRARY) && !loadedAlready(kCarried[C_LIBSD]) &&
        loadUserModule("rom0:LIBSD", nullptr, 0) < 0)
        carried(C_LIBSD);
    carried(C_AUDSRV);
    // Success is judged by both modules being reported running by name, not by the return codes of
    // the loads.
    const bool both = loadedAlready(kCarried[C_LIBSD]) && loadedAlready(kCarried[C_AUDSRV]);
    if (!both) return false;
    // A non-zero result from the audio client leaves audioUsable false.
    if (platform::audioInit() != 0) {
        platform::dbgprintf("sample: failed to initialize audsrv\n");
        platform::dbgprintf("audsrv returned error string: %s\n", platform::audioErrorString());
        return false;
    }
    g_set.audioUsable = true;
    return true;
}

void loadCdModules() {
    if (!firstTime(L_CDVD)) return;
    // The loader patches are enabled before the disc module starts.
    platform::enableModuleLoadPatches();
    carried(C_CDVD);
}

// The first call decides the status; later calls return it.
int loadUsbDModules() {
    if (!firstTime(L_USBD)) return g_set.status.usbd;
    // A running driver is marked as done so carried() will not start a second copy later.
    if (loadedAlready(kCarried[C_USBD])) {
        g_set.status.usbd = MODULE_ALREADY;
        g_set.carriedDone[C_USBD] = true;
        return g_set.status.usbd;
    }
    const ModuleConfig c = currentConfig();
    int source = -1;
    // fileWanted needs the switch on and a path of at least 6 characters; a failed file load falls
    // back to the carried driver.
    if (fileWanted(c.usbd, c.usbdfile)) source = loadUserModule(c.usbdfile, nullptr, 0);
    if (source < 0) {
        carried(C_USBD);
        source = MODULE_CARRIED;
    }
    g_set.status.usbd = source;
    return source;
}

void loadUsbMassModules() {
    if (loadUsbDModules() == MODULE_NOT_TRIED) return;
    if (!firstTime(L_USBMASS)) return;
    // A "mass:" folder that opens means a mass-storage driver already answers, so nothing is
    // loaded.
    const int folder = platform::dopen("mass:");
    if (folder >= 0) {
        platform::dclose(folder);
        g_set.status.usbm = MODULE_ALREADY;
        return;
    }
    const ModuleConfig c = currentConfig();
    int source = -1;
    if (fileWanted(c.usbm, c.usbmfile)) source = loadUserModule(c.usbmfile, nullptr, 0);
    if (source < 0) {
        carried(C_USBMASS);
        source = MODULE_CARRIED;
    }
    g_set.status.usbm = source;
    // Eight units of delay after loading, for the devices to appear.
    platform::delayUnits(8);
}

int loadUsbKbdModules() {
    if (loadUsbDModules() == MODULE_NOT_TRIED) return g_set.status.usbkbd;
    if (g_set.loaderDone[L_USBKBD]) return g_set.status.usbkbd;
    int source = -1;
    // The keyboard device answering means a driver runs already; that open is closed at once.
    const int answering = platform::open("usbkbd:dev", platform::FIO_O_RDONLY);
    if (answering >= 0) {
        platform::close(answering);
        source = MODULE_ALREADY;
    } else {
        const ModuleConfig c = currentConfig();
        if (fileWanted(c.usbkbd, c.usbkbdfile)) source = loadUserModule(c.usbkbdfile, nullptr, 0);
    }
    // MODULE_CARRIED here means that no keyboard module is available, since this loader has no
    // carried image.
    g_set.status.usbkbd = source < 0 ? MODULE_CARRIED : source;
    if (source < 0) return g_set.status.usbkbd;   // tried again on the next call
    g_set.loaderDone[L_USBKBD] = true;
    platform::dbgprintf("loadUsbKbdModules: OK\n");
    // Opened again and kept, stored as descriptor + 1 so that 0 means no keyboard; a failed open
    // leaves the keyboard closed while the loader stays done.
    const int fd = platform::open("usbkbd:dev", platform::FIO_O_RDONLY);
    if (fd >= 0) {
        int repeat = 50;
        platform::ioctl(fd, platform::KBD_IOCTL_SET_REPEAT, &repeat);
        g_set.keyboard = fd + 1;
    }
    return g_set.status.usbkbd;
}

int loadUsbMouseModules() {
    if (loadUsbDModules() == MODULE_NOT_TRIED) return g_set.status.usbms;
    if (g_set.loaderDone[L_USBMOUSE]) return g_set.status.usbms;
    int source = -1;
    // Running is checked by the module name rather than by opening a device.
    if (platform::isModuleLoaded(platform::kModuleUsbMouse)) {
        source = MODULE_ALREADY;
    } else {
        const ModuleConfig c = currentConfig();
        if (fileWanted(c.usbms, c.usbmsfile)) source = loadUserModule(c.usbmsfile, nullptr, 0);
    }
    // As for the keyboard, MODULE_CARRIED means none, and L_USBMOUSE stays unset so the next call
    // tries again.
    g_set.status.usbms = source < 0 ? MODULE_CARRIED : source;
    if (source < 0) return g_set.status.usbms;
    g_set.loaderDone[L_USBMOUSE] = true;
    platform::dbgprintf("loadUsbMouseModules: OK\n");
    // The mouse client is set up only once a module is known to run.
    platform::mouseInit();
    return g_set.status.usbms;
}

// No flag guards this, so each call starts the image again; the argument is the folder text with
// its zero.
void loadFakehostModule(const char* folder) {
    const CarriedModule& m = kCarried[C_FAKEHOST];
    loadEmbeddedModule(m.image, static_cast<int>(*m.size), folder, static_cast<int>(std::strlen(folder)) + 1);
}

void powerOffConsole() {
    loadPowerOffModules();
    // The console's switch-off takes effect at once here, so the pause and the probe of a
    // path that does not exist, which let the console's own library finish, are not needed.
    platform::powerOff();
}

// Zeroed so resetModuleSet does not close the same descriptor again.
void closeUsbKeyboard() {
    if (g_set.keyboard > 0) platform::close(g_set.keyboard - 1);
    g_set.keyboard = 0;
}

// ---- The information screen ----

namespace {
// Writes the label followed by the status text; for a card source the configured path loses its
// first three characters, so MODULE_FROM_MC1 with "mc:/USBD.IRX" gives "mc1:/USBD.IRX". An unknown
// status prints the label only.
void statusText(char* out, size_t size, const char* label, int status, const char* inside, const char* path) {
    switch (status) {
    case MODULE_NOT_TRIED: std::snprintf(out, size, "%snot loaded", label); break;
    case MODULE_CARRIED: std::snprintf(out, size, "%sloaded inside %s", label, inside); break;
    case MODULE_FROM_PATH: std::snprintf(out, size, "%sloaded %s", label, path); break;
    case MODULE_FROM_MC0:
    case MODULE_FROM_MC1:
        std::snprintf(out, size, "%sloaded mc%d:%s", label, status == MODULE_FROM_MC0 ? 0 : 1,
                      std::strlen(path) > 3 ? path + 3 : "");
        break;
    case MODULE_ALREADY: std::snprintf(out, size, "%salready loaded", label); break;
    default: std::snprintf(out, size, "%s", label); break;
    }
}
}  // namespace

void infoLines(char lines[kInfoLines][kInfoLineMax]) {
    const ModuleConfig c = currentConfig();
    std::snprintf(lines[0], kInfoLineMax, "ROM VERSION : %s", romVersion);
    std::snprintf(lines[1], kInfoLineMax, "ELF DIR     : %s", programFolder);
    std::snprintf(lines[2], kInfoLineMax, "BOOT        : %s", bootKindTag(bootKind));
    std::snprintf(lines[3], kInfoLineMax, "RESET IOP   : %s", iopWasReset ? "YES" : "NO");
    statusText(lines[4], kInfoLineMax, "USB Driver  : ", g_set.status.usbd, "USBD.IRX", c.usbdfile);
    statusText(lines[5], kInfoLineMax, "USB_MASS.IRX: ", g_set.status.usbm, "USBHDFSD.IRX", c.usbmfile);
    statusText(lines[6], kInfoLineMax, "USB Keyboard: ", g_set.status.usbkbd, "PS2KBD.IRX", c.usbkbdfile);
}

}  // namespace koru
