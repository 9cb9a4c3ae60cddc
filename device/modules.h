// The driver module set: the module images the program carries, the three load operations,
// the loaders (each does its work once and skips a module that already runs), their
// statuses, and the lines of the information screen. Log prefixes are the loaders' names
// ("loadUsbKbdModules: ", "sample: ", "main: ").
#pragma once

namespace koru {

// ---- What the loaders are handed ----

// The settings and network values the loaders use, filled by start-up's hook afresh for
// every loader that needs them (the texts stay owned by the caller).
struct ModuleConfig {
    int usbd;                // use the USB driver file usbdfile
    const char* usbdfile;
    int usbm;                // use the USB mass-storage file usbmfile
    const char* usbmfile;
    int usbkbd;              // use the USB keyboard file usbkbdfile
    const char* usbkbdfile;
    int usbms;               // use the USB mouse file usbmsfile
    const char* usbmsfile;
    int useproxy;
    const char* proxyserver;
    int proxyport;
    const char* dnsserver;
    const char* ipArgs;      // address, mask and gateway, each followed by a zero byte
    int ipArgsLength;
    const char* gateway;
};
using ModuleConfigHook = void (*)(ModuleConfig& config);
// Start-up registers the hook; without one every setting is off and every text empty.
void setModuleConfigHook(ModuleConfigHook hook);

// Progress messages the composite loaders show while they work.
enum ModuleProgress : int {
    PROGRESS_HDD,     // "Loading HDD Modules..."
    PROGRESS_FTP,     // "Loading FTP Modules..."
    PROGRESS_TCPIP,   // "Loading TCP/IP (PS2IP) driver"
    PROGRESS_LAN,     // "Loading LAN (PS2SMAP) device driver"
    PROGRESS_DNS,     // "Loading DNS driver"
    PROGRESS_HTTP,    // "Loading HTTP driver"
};
using ModuleProgressHook = void (*)(ModuleProgress what);
void setModuleProgressHook(ModuleProgressHook hook);

// ---- Load operations ----

// Starts a module image held in memory with an argument block of `argLength` bytes. A
// tek-packed image is unpacked into a buffer of its stated size first (freed afterwards).
// Returns the console's result: the module id, or negative (-1 for an image that does not
// unpack or no memory).
int loadEmbeddedModule(const void* image, int size, const char* args, int argLength);
// Starts the module file at `path`: a tek-packed file is read whole, unpacked and started
// from memory; any other file is started by the I/O processor from its path. Negative on
// failure (the file does not open, cannot be read or does not unpack).
int loadModuleFile(const char* path, int argLength, const char* args);

enum ModuleSource : int {
    MODULE_NOT_TRIED = 0,
    MODULE_CARRIED = -1,       // the carried module was started (keyboard: none could be loaded)
    MODULE_FROM_PATH = 1,      // the file named in the setting
    MODULE_FROM_MC0 = 2,       // that file on memory card 0
    MODULE_FROM_MC1 = 3,       // that file on memory card 1
    MODULE_ALREADY = 4,        // already running before
};
// Starts the module file `path`. A path beginning with "mc:" is looked for as "mc0:" and
// then "mc1:" followed by the rest; a candidate is taken when it opens and its size can be
// read. Returns MODULE_FROM_MC0, MODULE_FROM_MC1, MODULE_FROM_PATH (any other path) or -1
// (no candidate, or the chosen file did not start).
int loadUserModule(const char* path, const char* args, int argLength);

// The HTTP client's argument block: "-p", the proxy switch, "-u", the user agent and, with
// the proxy on, "-h" and "server:port" (the gateway when no server is set), each part
// ending in a zero byte. Returns the block's length, or -1 when it does not fit `size`.
int httpClientArgs(const ModuleConfig& config, char* out, int size);
// The user agent the HTTP client is started with.
extern const char kHttpUserAgent[];

// ---- Loaders ----

// Power-off support: the power-off library, then the power-off handler, file manager, file
// manager remote calls and expansion bay modules.
void loadPowerOffModules();
// Hard-disk set: progress, power-off support, hard-disk interface, hard disk and partition
// file system; then the four "pfs%d:" mount points are unmounted (left-over mounts).
void loadHddModules();
// True once the hard-disk set was loaded.
bool hddModulesLoaded();
// The FTP server: hard-disk set, USB mass storage, TCP/IP stack, network adapter, FTP server.
void loadFtpModules();
// Network for downloads: hard-disk set (not for a start from the development host), USB
// mass storage, TCP/IP stack, network adapter, name resolver, HTTP client.
void loadNetworkModules();
// Audio: the sound library and the audio server, then the audio client. True when audio is
// usable (also on later calls).
bool loadAudioModules();
// Disc file system: the module-loader patches, then its module.
void loadCdModules();
// USB driver: from `usbdfile` when `usbd` is on and the path has at least 6 characters,
// else (or when that fails) the carried one. Returns the USB driver status.
int loadUsbDModules();
// USB mass storage after the USB driver: nothing when "mass:" already opens as a folder;
// else `usbmfile` or the carried one, then a pause for the devices to appear.
void loadUsbMassModules();
// USB keyboard after the USB driver: from `usbkbdfile` only; retried on every call until a
// keyboard answers. Then the keyboard is opened with key repeat 50. Returns the status.
int loadUsbKbdModules();
// USB mouse after the USB driver: from `usbmsfile` only; retried until one loads. Then the
// mouse client is opened. Returns the status.
int loadUsbMouseModules();
// The host redirection module, mapping "host:" onto `folder` (its argument).
void loadFakehostModule(const char* folder);

// "MISC/PowerOff": the power-off support, then the console is switched off. Does not return.
[[noreturn]] void powerOffConsole();

// Closes the keyboard opened by loadUsbKbdModules (before another program starts).
void closeUsbKeyboard();

// Statuses shown by the information screen (ModuleSource values); the mouse's is kept too.
struct ModuleStatus {
    int usbd;
    int usbm;
    int usbkbd;
    int usbms;
};
const ModuleStatus& moduleStatus();

// ---- The information screen ----

constexpr int kInfoLines = 7;
constexpr int kInfoLineMax = 600;
// The information screen's seven lines as they stand now: ROM version, program folder, boot
// kind, whether the I/O processor was reset, and the USB driver, mass-storage and keyboard
// statuses.
void infoLines(char lines[kInfoLines][kInfoLineMax]);

// Every flag and status back to "not tried", the keyboard closed (console reset).
void resetModuleSet();

}  // namespace koru
