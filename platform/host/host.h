// The host console's control surface: options of the `koru` command and the hooks that
// in-process tests use to set up a console and look at it. Never included by product code.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace koru::host {

struct Options {
    std::string root;       // console root; empty: $KORU_ROOT, else ~/.local/share/koru
    std::string mc0, mc1, mass, hdd, disc, host;   // single device folders (override the root)
    char region = 'A';
    std::string boot = "host:KORU.ELF";
    bool headless = false;
    std::string pads;       // pad script file, "-" for standard input
    long frames = -1;       // stop after this many frames
    std::vector<std::pair<long, std::string>> shots;   // after frame N write the picture
    std::string log;        // debug output: file, "-" standard error, empty off
    std::string audio;      // WAV file that takes every sample played; empty off
    bool runNative = false; // programs of this machine may be started directly
    // Modules running before Koru starts (--preload): they answer "already loaded" until
    // an I/O-processor reset, which a start from the development host does not make.
    std::vector<std::string> preload;
    // The koru program ends a headless run 600 frames after the pad script's last step;
    // in-process tests leave this off.
    bool endWhenIdle = false;
};

Options& options();

// ---- Console root ----

// Chooses the console root and device folders from options() and creates the root's
// layout on first use (rom0 files, the demo console). Returns 0 or a negative error.
int startConsole();
// Host folder of a device ("mc0", "mass", "hdd0", "cdrom", "host", "rom0", "mass1" ...);
// empty when the device has no folder.
std::string deviceFolder(const std::string& device);
// Resolves a console path to a host path inside its device folder. Returns 0, or the
// console's negative error: -19 unknown device, -2 no such device folder, -13 a path that
// would leave its device, -36 a name that is too long.
int resolvePath(const char* consolePath, std::string& hostPath);
// Resolves console paths by the component walk even where the kernel has openat2 (tests
// run both ways).
void useComponentWalk(bool on);
// Lays down the demo console in an empty root.
void layoutDemo(const std::string& root);
// True when the last startConsole laid down the demo console (a fresh root).
bool demoLaidOut();
// True when the device ("mc0", "mc1", "mass", "hdd0", "cdrom", "host") is the root's own
// folder, not a folder the user named with an option: the demo console is laid out only
// in those.
bool deviceInRoot(const std::string& device);

// ---- Frames and input ----

long frameCount();
// Finishes the --audio WAV file (sizes, then its real name), as the end of a run does.
void audioEnd();
// Reads a pad script (see HOST.md) from text. Returns false with a message on a bad line.
bool loadPadScript(const std::string& text, std::string& error);
// Holds buttons (bits as the system numbers them, active high) on a port for some frames.
void queuePads(int port, uint16_t buttons, int frames);
// Unplugs or plugs a controller.
void setPadConnected(int port, bool connected);
// Queues bytes for the USB keyboard.
void typeText(const std::string& text);

// ---- I/O-processor modules ----
// Every module start is recorded with its name and argument block (--preload ones with an
// empty block). Host services follow them: the USB keyboard device "usbkbd:dev" opens only
// once platform::kModuleUsbKeyboard runs, the mouse client once kModuleUsbMouse runs.

struct ModuleRecord {
    std::string name;
    std::string args;   // the argument block exactly as handed over (zero bytes included)
    // The block's zero-terminated strings, in order ("-p", "0", "-u", "Koru/...").
    std::vector<std::string> argv() const;
};
// Modules started since power-on (or the last I/O-processor reset), oldest first.
const std::vector<ModuleRecord>& loadedModules();
// The latest start of a module of that name, or null.
const ModuleRecord* findModule(const std::string& name);

bool keyboardDriverLoaded();
bool mouseDriverLoaded();
// Audio exists once a sound library (kModuleSoundLibrary or kModuleSoundLibraryAlt) and the
// audio server (kModuleAudioServer) run. The host's audio client asks this first: audioInit
// fails (-1, with an error text saying the server is not loaded) while it is false.
bool audioDriversLoaded();

// The "http" device exists once the network set runs: the TCP/IP stack, a network adapter,
// the name resolver and the HTTP client (platform::kModuleTcpIp, kModuleNetAdapter or
// kModuleNetAdapterAlt, kModuleResolver, kModuleHttpClient). Until then an open of "http:..."
// answers -19 (no such device).
bool networkSetLoaded();
// What the HTTP client was started with. Its argument block is "-p", the proxy switch
// ("0"/"1"), "-u", the user agent, and with the proxy on "-h", "host:port"; each part ends
// with a zero byte (the system writes 0x07 between the parts and turns each into a zero).
struct HttpClientSetup {
    bool loaded = false;     // networkSetLoaded()
    bool useProxy = false;   // "-p" not "0" and a "-h" value present
    std::string proxy;       // "-h" value, "host:port" (empty without one)
    std::string userAgent;   // "-u" value
};
HttpClientSetup httpClientSetup();

// ---- Clock ----

// Sets the console clock (UTC seconds); 0 returns to the PC's clock.
void setClock(time_t utc);
time_t clockNow();

// ---- Diagnostics ----

// Every debug line written since the last clearLog(), in order.
const std::string& capturedLog();
void clearLog();

// ---- Memory ----

// Makes the Nth allocation from now fail (1 = the next one); 0 turns it off.
void failAllocation(int nth);

// ---- Picture ----

// Direct view of the 4 MB of video memory.
const uint8_t* videoMemory();

// The picture the display shows now, as 32-bit RGBA pixels (alpha 0xFF), row by row.
void displayedPicture(std::vector<uint32_t>& pixels, int& width, int& height);
// Writes the displayed picture as BMP, or PNG when the name ends in ".png". 0 or -1.
int writeShot(const std::string& path);
// Writes 8-bit RGBA pixels (4 bytes a pixel, rows top first) as a PNG file of the PC, through
// a temporary file beside it renamed over `path`, so a failed write leaves no partial file.
// 0 or -1.
int writePngFile(const std::string& path, const uint8_t* rgba, int width, int height);

// Closes the window of a run that is not headless (a no-op without one), so that a test
// that opened it leaves nothing behind.
void closeWindow();

// ---- Starting programs ----

// Puts the options into the environment of a program started by execute(), and reads them
// back there (the carried loader resolves console paths under the same root).
void exportOptions();
void importOptions();

// Puts the host console back to its power-on state (modules, descriptors, cards pending,
// pads, frame counter, log), keeping the options.
void resetConsole();

}  // namespace koru::host
