// The console services: the only door between Koru and the machine it runs on.
// Every call blocks until it is done. Results follow the console: 0 or a count for
// success, a negative number for failure.
#pragma once

#include <cstddef>
#include <cstdint>

namespace koru::platform {

// ---- Error numbers of the file services (negative results) ----

constexpr int ERR_OK = 0;
constexpr int ERR_GENERAL = -1;
constexpr int ERR_NOENT = -2;  // no such file or folder
constexpr int ERR_IO = -5;  // input/output error
constexpr int ERR_BADF = -9;  // bad descriptor
constexpr int ERR_NOMEM = -12;
constexpr int ERR_ACCESS = -13;  // access refused
constexpr int ERR_BUSY = -16;  // busy (already mounted)
constexpr int ERR_EXIST = -17;  // already exists
constexpr int ERR_XDEV = -18;
constexpr int ERR_NODEV = -19;  // no such device
constexpr int ERR_NOTDIR = -20;  // not a folder
constexpr int ERR_ISDIR = -21;  // is a folder
constexpr int ERR_INVAL = -22;  // invalid argument
constexpr int ERR_MFILE = -24;  // too many open files
constexpr int ERR_FBIG = -27;  // file too large
constexpr int ERR_NOSPC = -28;  // no space left
constexpr int ERR_ROFS = -30;  // read-only device
constexpr int ERR_NAMETOOLONG = -36;  // name too long
constexpr int ERR_NOTEMPTY = -39;  // folder not empty

// Memory-card service results.
constexpr int MC_ERR_EXISTS = -4;   // "exists" on make folder and rename; "not found" elsewhere
constexpr int MC_ERR_NOCARD = -10;  // no formatted card (also -1/-2 on the console for other states)

// ---- Records shared with the services ----

// Date-time record as the console keeps it (plain numbers, not BCD).
struct DateTime {
    uint8_t reserved;
    uint8_t second;
    uint8_t minute;
    uint8_t hour;
    uint8_t day;    // 1..31
    uint8_t month;  // 1..12
    uint16_t year;
};
static_assert(sizeof(DateTime) == 8);

// File status record filled by every dread.
struct FileStat {
    uint32_t mode;      // plain service: (mode & 0x38) 0x20 folder, 0x10 file; extended: 0x1000 folder
    uint32_t attr;      // extended service on "hdd0:": bit 0 marks a sub-partition
    uint32_t size;      // low 32 bits
    DateTime ctime;
    DateTime atime;
    DateTime mtime;
    uint32_t hisize;    // high 32 bits
    uint32_t priv[6];   // getstat: the file's identity (see below); else unused
};

// getstat and xgetstat fill a FileStat of one entry. Two entries are the same file or
// folder when both identities are known and equal, whatever their names.
inline bool statIdentityKnown(const FileStat& s) { return s.priv[4] != 0; }
inline bool sameIdentity(const FileStat& a, const FileStat& b) {
    return statIdentityKnown(a) && statIdentityKnown(b) && a.priv[0] == b.priv[0] && a.priv[1] == b.priv[1] &&
           a.priv[2] == b.priv[2] && a.priv[3] == b.priv[3];
}
// getstat: attr bit of an entry that is a link (the rest of the record describes where it
// leads). Walks over folders never follow such an entry.
constexpr uint32_t STAT_ATTR_LINK = 0x100;

struct DirRecord {
    FileStat stat;
    char name[256];
};

constexpr uint32_t FIO_S_IFDIR = 0x20;   // plain service folder type bits
constexpr uint32_t FIO_S_IFREG = 0x10;   // plain service regular file
constexpr uint32_t FIO_S_IFMT = 0x38;
constexpr uint32_t XFIO_S_IFDIR = 0x1000;  // extended service folder bit
constexpr uint32_t XFIO_S_IFREG = 0x2000;

// Open flags of both file services (named apart from the host's fcntl macros).
constexpr int FIO_O_RDONLY = 0x0001;
constexpr int FIO_O_WRONLY = 0x0002;
constexpr int FIO_O_RDWR = 0x0003;
constexpr int FIO_O_APPEND = 0x0100;
constexpr int FIO_O_CREAT = 0x0200;
constexpr int FIO_O_TRUNC = 0x0400;

// ---- Plain file service ----
// Devices: mc0: mc1: mc: mass: mass%d: cdfs: cdrom0: host: rom0: usbkbd: http
// Errors are the ERR_* numbers above.

int open(const char* path, int flags);
int close(int fd);
int read(int fd, void* buffer, int length);
int write(int fd, const void* buffer, int length);
int lseek(int fd, int offset, int whence);          // 32-bit position, -1 on failure
int remove(const char* path);
int mkdir(const char* path);
int rmdir(const char* path);
// Renames a file or folder within its device; a file at `to` is replaced in one step (a
// folder never is). 0 or negative.
int rename(const char* from, const char* to);
// Status of one entry with its identity. 0 or negative.
int getstat(const char* path, FileStat* stat);
int dopen(const char* path);
int dread(int fd, DirRecord* record);              // 1 entry, 0 end, negative error
int dclose(int fd);
int ioctl(int fd, int request, void* buffer);

// USB mass-storage free-space requests, answered by ioctl on an open file or folder of mass:
// as its result (the buffer is not used): bytes per cluster, and free clusters of the
// device's file system; negative when the device cannot tell.
constexpr int USBM_IOCTL_CLUSTER_SIZE = 0x4D01;  // bytes per cluster
constexpr int USBM_IOCTL_FREE_CLUSTERS = 0x4D02;

// USB keyboard device "usbkbd:dev" on the plain service.
constexpr int KBD_IOCTL_SET_BLOCKMODE = 3;  // buffer: int, 1 = no waiting
constexpr int KBD_IOCTL_SET_REPEAT = 4;     // buffer: int, repeat rate

// ---- Extended file service (hdd0:, pfs%d:, sd*) ----

int xmount(const char* mountpoint, const char* partition, int flags);  // "pfs0:", "hdd0:+OPL"
int xumount(const char* mountpoint);
int xopen(const char* path, int flags, int mode);
int xclose(int fd);
int xread(int fd, void* buffer, int length);
int xwrite(int fd, const void* buffer, int length);
int xlseek(int fd, int offset, int whence);           // 32-bit position
int64_t xlseek64(int fd, int64_t offset, int whence);
int xremove(const char* path);
int xmkdir(const char* path, int mode);
int xrmdir(const char* path);
int xrename(const char* from, const char* to);   // never replaces an existing entry
int xgetstat(const char* path, FileStat* stat);
int xdopen(const char* path);
int xdread(int fd, DirRecord* record);
int xdclose(int fd);
int xdevctl(const char* mountpoint, int request);     // 0x5001 zone size, 0x5002 free zones

constexpr int PFS_DEVCTL_GET_ZONE_SIZE = 0x5001;
constexpr int PFS_DEVCTL_GET_ZONE_FREE = 0x5002;

// ---- Memory-card service (port 0/1, slot 0) ----

// 64-byte directory table entry of get directory and set file information.
struct McTableEntry {
    DateTime created;
    DateTime modified;
    uint32_t fileSizeByte;
    uint16_t attrFile;
    uint16_t reserve1;
    uint32_t reserve2;
    uint32_t pdaAplNo;
    char entryName[32];
};
static_assert(sizeof(McTableEntry) == 64);

constexpr int MC_TYPE_NONE = 0;
constexpr int MC_TYPE_PSX = 1;
constexpr int MC_TYPE_PS2 = 2;
constexpr int MC_TYPE_POCKET = 3;

// Attribute word bits.
constexpr uint16_t MC_ATTR_READABLE = 0x0001;
constexpr uint16_t MC_ATTR_WRITEABLE = 0x0002;
constexpr uint16_t MC_ATTR_EXECUTABLE = 0x0004;
constexpr uint16_t MC_ATTR_PROTECTED = 0x0008;
constexpr uint16_t MC_ATTR_FILE = 0x0010;
constexpr uint16_t MC_ATTR_SUBDIR = 0x0020;
constexpr uint16_t MC_ATTR_CLOSED = 0x0080;
constexpr uint16_t MC_ATTR_PDAEXEC = 0x0800;
constexpr uint16_t MC_ATTR_PSX = 0x1000;
constexpr uint16_t MC_ATTR_HIDDEN = 0x2000;
constexpr uint16_t MC_ATTR_EXISTS = 0x8000;

// Flags of set file information: which fields to change.
constexpr int MC_INFO_CREATE = 0x01;
constexpr int MC_INFO_MODIFY = 0x02;
constexpr int MC_INFO_ATTR = 0x04;
constexpr int MC_INFO_NAME = 0x10;

// Command numbers reported by mcSync.
constexpr int MC_FUNC_GET_INFO = 1;
constexpr int MC_FUNC_OPEN = 2;
constexpr int MC_FUNC_MK_DIR = 11;
constexpr int MC_FUNC_GET_DIR = 13;
constexpr int MC_FUNC_SET_INFO = 14;
constexpr int MC_FUNC_DELETE = 15;
constexpr int MC_FUNC_FORMAT = 16;
constexpr int MC_FUNC_UNFORMAT = 17;
constexpr int MC_FUNC_RENAME = 19;

int mcInit();
// Each request returns 0 when started (negative when another is still pending);
// mcSync then hands out its command number and result.
int mcGetInfo(int port, int slot, int* type, int* free, int* format);
int mcGetDir(int port, int slot, const char* name, unsigned mode, int maxent, McTableEntry* table);
int mcMkDir(int port, int slot, const char* name);
int mcSetFileInfo(int port, int slot, const char* name, const McTableEntry* info, unsigned flags);
int mcDelete(int port, int slot, const char* name);
int mcFormat(int port, int slot);
int mcUnformat(int port, int slot);
int mcRename(int port, int slot, const char* oldName, const char* newName);
// mode 0 waits. Returns 1 when a request completed (command and result set), 0 when none
// is pending with mode 1, -1 when none was started.
int mcSync(int mode, int* cmd, int* result);

// ---- Disc ----

// 144-byte record of the disc directory request.
struct CdvdDirEntry {
    uint32_t sector;
    uint32_t size;
    uint8_t flags;       // bit 0x02 folder
    uint8_t pad1[3];
    char name[129];
    uint8_t pad2[3];
};
static_assert(sizeof(CdvdDirEntry) == 144);

struct CdClock {
    uint8_t stat;
    uint8_t second;  // all BCD, Japan time
    uint8_t minute;
    uint8_t hour;
    uint8_t pad;
    uint8_t day;
    uint8_t month;
    uint8_t year;    // year of the century
};

constexpr int CDVD_TYPE_NODISC = 0x00;
constexpr int CDVD_TYPE_DETECT = 0x01;
constexpr int CDVD_TYPE_PS1CD = 0x10;
constexpr int CDVD_TYPE_PS2CD = 0x12;
constexpr int CDVD_TYPE_PS2DVD = 0x14;
constexpr int CDVD_TYPE_CDDA = 0xFD;
constexpr int CDVD_TYPE_DVDVIDEO = 0xFE;
constexpr int CDVD_TYPE_ILLEGAL = 0xFF;

void CDVDRpc_FlushCache();
// mode 3 lists files and folders. Returns the record count or negative; pathOut may be null.
int CDVDRpc_Getdir(const char* path, const char* extensions, int mode, CdvdDirEntry* records,
                   unsigned maximum, char* pathOut);
int cdGetDiscType();
int cdStop();
int cdStandby();   // with cdSync, brings the disc to a readable state
int cdSync(int mode);
int cdReadClock(CdClock* clock);   // 1 when read without error

// ---- I/O processor link and modules ----

void sifInitRpc();
void sifExitRpc();
int iopReset(const char* image);   // "rom0:UDNL rom0:EELOADCNF"; discards modules and descriptors
bool iopSync();                    // true once the I/O processor answers again
void enableModuleLoadPatches();
// Start a module; *result receives the module's own start result. Returns the module id or negative.
int loadModule(const char* path, int argLength, const char* args, int* result);
int loadModuleBuffer(const void* image, int size, int argLength, const char* args, int* result);
bool isModuleLoaded(const char* name);

// Host module images: "KIRX" followed by the NUL-terminated module name.
constexpr char kModuleMagic[4] = {'K', 'I', 'R', 'X'};

// Modules that bring up a service of the console; a service exists only while its module
// runs (the module set decides when to load them):
// - the USB keyboard device "usbkbd:dev" (plain service): kModuleUsbKeyboard;
// - the USB mouse client (mouseInit): kModuleUsbMouse;
// - the audio client (audioInit): a sound library and the audio server;
// - the "http" device (plain service): the network set, that is the TCP/IP stack, a network
//   adapter, the name resolver and the HTTP client, whose argument block gives the proxy
//   and the user agent ("-p", "0"|"1", "-u", agent[, "-h", "host:port"], each part ending in
//   a zero byte).
constexpr char kModuleUsbKeyboard[] = "PS2KBD";
constexpr char kModuleUsbMouse[] = "PS2Mouse";
constexpr char kModuleSoundLibrary[] = "libsd";
constexpr char kModuleSoundLibraryAlt[] = "freesd";
constexpr char kModuleAudioServer[] = "audsrv";
constexpr char kModuleTcpIp[] = "TCP/IP Stack";
constexpr char kModuleNetAdapter[] = "INET_SMAP_driver";
constexpr char kModuleNetAdapterAlt[] = "smap_driver";
constexpr char kModuleResolver[] = "DNS Resolver";
constexpr char kModuleHttpClient[] = "HTTP_Client";
// The FTP server module: recorded, but the host starts no FTP server.
constexpr char kModuleFtpServer[] = "FTP_Server";

// ---- Kernel ----

void* allocate(size_t size);                 // null on failure
void* resize(void* block, size_t size);      // null on failure; the block stays valid
void release(void* block);
// Host stand-ins for the memory probe: main memory size and the first address the heap can use.
uint32_t mainMemorySize();
uint32_t heapStart();

[[noreturn]] void exitToBrowser();
// Validate an executable image and copy its loadable segments to their addresses.
// Returns the entry point, or 0 when the image is not a loadable executable.
uint32_t loadExecutable(const void* image, size_t size);
// Run the image loaded last at its entry point. Does not return.
[[noreturn]] void execute(uint32_t entry, int argc, char** argv);
// Load an ELF file from a console path (the I/O processor's loader). Entry point or 0.
uint32_t loadElfFile(const char* path);
// Whether loadElfFile could start the program at `path` on this console, asked before
// anything is released. 1 yes (or it cannot tell); 0 no, with a short reason in `why`
// (`size` bytes, terminated). The console itself starts every executable.
int programRunnable(const char* path, char* why, size_t size);
void flushCaches();

using VblankHandler = void (*)();
void installVblankHandler(VblankHandler handler);
void waitVblank();
// True when the vertical blank waitVblank would wait for has already come (a loop that
// works between frames ends one only then); always true where time is virtual (headless).
bool vblankPassed();
// Busy wait of the console (16,777,216 loop iterations per unit); free in headless runs.
void delayUnits(int units);
void busyLoop(int iterations);

void dbgprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ROM region character of "rom0:ROMVER" (J, A, E, H, C).
char romRegion();

// ---- Controllers ----

constexpr int PAD_STATE_DISCONN = 0;
constexpr int PAD_STATE_FINDPAD = 2;
constexpr int PAD_STATE_STABLE = 6;

struct PadData {
    uint16_t buttons;      // active low
    uint8_t pressure[12];  // right, left, up, down, triangle, circle, cross, square, l1, r1, l2, r2
    uint8_t analog[4];     // right x, right y, left x, left y
};

int padInit();
int padPortOpen(int port, int slot, void* workArea256);
int padPortClose(int port, int slot);
int padGetState(int port, int slot);
int padRead(int port, int slot, PadData* data);     // 1 with data, 0 none
int padInfoModeCount(int port, int slot);
int padInfoModeId(int port, int slot, int index);    // 7 analogue (DualShock), 4 digital
int padSetMainMode(int port, int slot, int mode, int lock);
int padEnterPressMode(int port, int slot);
constexpr int PAD_TYPE_DIGITAL = 4;
constexpr int PAD_TYPE_DUALSHOCK = 7;

// ---- Graphics ----
// 4 MB of video memory addressed in bytes. Buffers are stored row by row: pixel (x, y) of a
// buffer at address A with row width W (pixels) lies at A + (y * W + x) * bytes per pixel
// (4-bit textures: two texels a byte, even texel in the low nibble).

constexpr uint32_t kVideoMemorySize = 0x400000;

constexpr int GS_PSM_CT32 = 0;
constexpr int GS_PSM_CT24 = 1;
constexpr int GS_PSM_CT16 = 2;
constexpr int GS_PSM_T8 = 19;
constexpr int GS_PSM_T4 = 20;

// Colours: red | green << 8 | blue << 16 | alpha << 24, alpha 0x80 = opaque.
constexpr uint32_t rgba(unsigned r, unsigned g, unsigned b, unsigned a = 0x80) {
    return (r & 0xFF) | (g & 0xFF) << 8 | (b & 0xFF) << 16 | (a & 0xFF) << 24;
}

struct GsVideoMode {
    int outputMode;      // the mode record's output mode (0x02 NTSC, 0x03 PAL, 0x50 480p ...)
    int interlace;       // 1 interlaced
    int fieldMode;       // 0 field, 1 frame
    int refreshHz;       // vertical blanks per second
    int width;           // frame-buffer pixels
    int height;          // frame-buffer lines (one field's lines with field rendering)
    int psm;             // frame-buffer pixel format (GS_PSM_CT32/24/16)
    int magH, magV;      // display magnification minus one
    int dx, dy;          // display offsets
    int buffers;         // 1 or 2 frame buffers
    int fieldRendering;  // 0 off; 1 or 2: each buffer holds one field (buffer 0 even lines)
    uint32_t fbAddress[2];
    int dither;
};

void gsReset();
// Program the display for a mode. The picture shown is the buffer chosen by gsSetDisplayed
// (with field rendering: both fields woven, the chosen one being the current).
void gsSetVideoMode(const GsVideoMode& mode);
void gsSetDisplayed(int buffer);
// Target of the drawing primitives.
void gsSetDrawBuffer(uint32_t address, int width, int height, int psm);
void gsSetScissor(int x1, int y1, int x2, int y2);   // inclusive; reset by gsSetDrawBuffer
void gsSetAlpha(bool enabled);   // blend: src * a / 128 + dst * (128 - a) / 128
void gsSetDither(bool enabled);

void gsFillRect(int x1, int y1, int x2, int y2, uint32_t colour);   // [x1, x2) x [y1, y2)
// Both end points are drawn; with two colours the line shades from colour1 to colour2.
void gsLine(int x1, int y1, int x2, int y2, uint32_t colour1, uint32_t colour2);
void gsPoint(int x, int y, uint32_t colour);
void gsPoints2(int x1, int y1, uint32_t colour1, int x2, int y2, uint32_t colour2);

struct GsTexture {
    uint32_t address;
    int rowWidth;         // texels per row in memory
    int width, height;    // texture size in texels (for wrapping/clamping)
    int psm;              // GS_PSM_CT32/24/16/T8/T4
    uint32_t clutAddress; // 32-bit colour table for T8 (256) and T4 (16 entries)
    bool modulate;        // multiply texels by the sprite colour; else use texels as they are
};
// Sprite from (x1, y1) to (x2, y2) in sixteenths of a pixel, texels (u1, v1)-(u2, v2) in
// sixteenths of a texel.
// Pixels whose centre lies inside are drawn, each with the texel under its centre (nearest),
// clamped to the texture's size: (0, 0)-(16 w, 16 h) with (0, 0)-(16 w, 16 h) copies 1:1.
// CT16 texels read alpha 0x80 with the alpha bit set and 0 without; CT24 texels read 0x80.
void gsSprite(const GsTexture& texture, int x1, int y1, int x2, int y2, int u1, int v1, int u2,
              int v2, uint32_t colour);

struct GsVertex {
    int x, y;  // pixels
    uint32_t colour;
};
void gsTriangleStrip(const GsVertex* vertices, int count);   // Gouraud shaded

// Pixel rectangle transfers between main memory and video memory. Pixels are in the
// buffer's format (4 bytes for CT32, 3 for CT24, 2 for CT16, 1 for T8, half for T4).
// Main-memory pixels are packed row after row (T4: two texels a byte, even texel low).
// Parts outside the row width or video memory are skipped (downloads return zeros there).
void gsUpload(uint32_t address, int rowWidth, int psm, int x, int y, int width, int height,
              const void* pixels);
void gsDownload(uint32_t address, int rowWidth, int psm, int x, int y, int width, int height,
                void* pixels);
void gsFinish();   // wait until drawing has finished


// ---- USB mouse ----

// 0 once the mouse driver (kModuleUsbMouse) runs, else negative.
int mouseInit();
// Position and buttons (bit 0 left, bit 1 right, bit 2 middle); 0 when no mouse.
int mouseRead(int* x, int* y, int* buttons, int* wheel);

// ---- Audio ----
// Available once a sound library and the audio server run (see the module names above);
// audioInit fails before that.

// Starts the audio client: 0, or -1 with the reason in audioErrorString().
int audioInit();
const char* audioErrorString();
// Sample format: 8 or 16 bits (signed, little-endian), 1000-192000 Hz, 1 or 2 channels.
// 0, or -1 for a format the client does not take (the old one stays).
int audioSetFormat(int bits, int frequency, int channels);
// Queues whole sample frames; returns the bytes taken, -1 before audioInit.
int audioPlay(const void* samples, int bytes);
// Bytes queued and not played yet: a player keeps this near a few frames' worth. -1 when
// no device plays them (a headless run): pace by the clock alone then.
int audioQueued();
// Volume 0-100. 0 or -1.
int audioSetVolume(int volume);
void audioStop();

// ---- Power ----

int powerOffInit();
[[noreturn]] void powerOff();

}  // namespace koru::platform
