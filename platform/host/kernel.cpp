// Host kernel: memory, debug output, vertical blank and virtual time, I/O-processor reset,
// program execution, clock and power.
#include "platform/platform.h"
#include "platform/host/host.h"
#include "platform/host/internal.h"
#include "platform/host/storage.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

// Handed to fexecve so that a started loader receives the KORU_HOST_* variables that exportOptions
// has just set with setenv.
extern char** environ;

namespace koru::host {
namespace {

// State shared by the host kernel's functions. image and elfPath exclude each other:
// loadExecutable clears elfPath, loadElfFile clears image, and execute tries image first.
struct KernelState {
    std::string log;
    FILE* logFile = nullptr;
    // Set before the open is tried, so a log that fails to open is reported once and not tried
    // again on every line.
    bool logOpened = false;
    long frames = 0;
    platform::VblankHandler vblank = nullptr;
    std::chrono::steady_clock::time_point nextFrame{};
    // Allocation countdown that allocate and resize decrement; 0 means no failure is planned.
    int failNth = 0;
    time_t clock = 0;
    std::vector<uint8_t> image;   // last executable image loaded
    std::string elfPath;          // or last ELF file loaded through the I/O processor
    bool elfNative = false;
    bool runFailed = false;       // the run's own output failed: the exit status says so
    // Set after the first failed write, so the log file is then left alone while the capture
    // buffer still grows.
    bool logBroken = false;
};
KernelState g_kernel;

// Opens the log lazily, on the first logLine. An empty option means no file, "-" means standard
// error, and a path is opened for appending.
void openLog() {
    if (g_kernel.logOpened) return;
    g_kernel.logOpened = true;
    const std::string& path = options().log;
    if (path.empty()) return;
    g_kernel.logFile = path == "-" ? stderr : std::fopen(path.c_str(), "a");
    if (!g_kernel.logFile) runError("cannot open the log file " + path + ": " + std::strerror(errno));
}

}  // namespace

Options& options() {
    static Options o;
    return o;
}

const std::string& capturedLog() { return g_kernel.log; }
void clearLog() { g_kernel.log.clear(); }

// Each line goes to the in-memory capture for tests and, if one is open, to the log file.
void logLine(const std::string& text) {
    // The capture buffer serves in-process tests; keep it from growing without end.
    if (g_kernel.log.size() > (64u << 20)) g_kernel.log.clear();
    // Past 64 MiB (64u << 20 = 67,108,864 bytes) the whole capture is dropped, not trimmed, before
    // the new line is added.
    g_kernel.log += text;
    openLog();
    if (g_kernel.logFile && !g_kernel.logBroken) {
        // Flushing after every line keeps the file current and ties a write error to the line that
        // caused it.
        if (std::fputs(text.c_str(), g_kernel.logFile) < 0 || std::fflush(g_kernel.logFile) != 0) {
            g_kernel.logBroken = true;   // reported once; the run goes on without it
            runError("cannot write the log file " + options().log + ": " + std::strerror(errno));
        }
    }
}

void runError(const std::string& text) {
    std::fprintf(stderr, "koru: %s\n", text.c_str());
    g_kernel.runFailed = true;
}

void takeShot(const std::string& path) {
    if (writeShot(path) < 0) runError("cannot write the picture " + path);
}

// With status 0, each --shot whose frame was never reached is reported. For example, a shot at
// frame 120 in a run ending at frame 100 becomes an error, and any runError turns the status into
// 1. A non-zero status passes through unchanged.
void endRun(int status) {
    if (status == 0) {
        for (const auto& [frame, file] : options().shots)
            if (frame > g_kernel.frames)
                runError("--shot " + std::to_string(frame) + ":" + file + " not written: the run ended after frame " +
                         std::to_string(g_kernel.frames));
        if (g_kernel.runFailed) status = 1;
    }
    windowClose();
    audioEnd();
    if (g_kernel.logFile) std::fflush(g_kernel.logFile);
    std::fflush(stdout);
    // _Exit runs no atexit handlers or static destructors, which is why the log and stdout are
    // flushed by hand just above.
    std::_Exit(status);
}

long frameCount() { return g_kernel.frames; }
void failAllocation(int nth) { g_kernel.failNth = nth; }
void setClock(time_t utc) { g_kernel.clock = utc; }
// A clock set with setClock is returned as is, without advancing; 0 falls back to the PC's time().
time_t clockNow() { return g_kernel.clock ? g_kernel.clock : time(nullptr); }

// Options, the set clock, the log file and the frame pacing survive a reset; only the listed
// console state starts over.
void resetConsole() {
    g_kernel.frames = 0;
    g_kernel.vblank = nullptr;
    modulesReset();
    g_kernel.failNth = 0;
    g_kernel.log.clear();
    g_kernel.runFailed = false;
    filesReset();
    memcardReset();
    graphicsReset();
    padsReset();
}

static const char* const kOptionEnv[][2] = {
    {"KORU_HOST_ROOT", nullptr}, {"KORU_HOST_MC0", nullptr}, {"KORU_HOST_MC1", nullptr},
    {"KORU_HOST_MASS", nullptr}, {"KORU_HOST_HDD", nullptr}, {"KORU_HOST_DISC", nullptr},
    {"KORU_HOST_HOST", nullptr}};

// Index i matches row i of kOptionEnv, so the two tables must keep the same order and their seven
// entries.
static std::string* optionField(int i) {
    Options& o = options();
    std::string* fields[] = {&o.root, &o.mc0, &o.mc1, &o.mass, &o.hdd, &o.disc, &o.host};
    return fields[i];
}

// Empty values are exported too, so the child sees every variable and importOptions overwrites its
// fields with them.
void exportOptions() {
    for (int i = 0; i < 7; ++i) setenv(kOptionEnv[i][0], optionField(i)->c_str(), 1);
    char region[2] = {options().region, 0};
    setenv("KORU_HOST_REGION", region, 1);
    setenv("KORU_HOST_LOG", options().log.c_str(), 1);
    setenv("KORU_HOST_RUN_NATIVE", options().runNative ? "1" : "0", 1);
}

void importOptions() {
    for (int i = 0; i < 7; ++i)
        if (const char* v = getenv(kOptionEnv[i][0])) *optionField(i) = v;
    // An empty KORU_HOST_REGION keeps the default region; only its first character is used.
    if (const char* v = getenv("KORU_HOST_REGION"); v && *v) options().region = *v;
    if (const char* v = getenv("KORU_HOST_LOG")) options().log = v;
    const char* native = getenv("KORU_HOST_RUN_NATIVE");
    // Only exactly "1" enables native programs; a missing variable disables them.
    options().runNative = native && !std::strcmp(native, "1");
}

}  // namespace koru::host

namespace koru::platform {
using namespace koru::host;

// ---- Memory ----

void* allocate(size_t size) {
    // Countdown example: after failAllocation(2), the first call drops failNth to 1 and succeeds,
    // and the second drops it to 0 and returns null. Later calls never fail. A size of 0 is raised
    // to 1 so that success always yields a pointer.
    if (g_kernel.failNth > 0 && --g_kernel.failNth == 0) return nullptr;
    return std::malloc(size ? size : 1);
}

void* resize(void* block, size_t size) {
    // A planned failure returns null before realloc, so the old block stays valid, as it does
    // after a real realloc failure.
    if (g_kernel.failNth > 0 && --g_kernel.failNth == 0) return nullptr;
    return std::realloc(block, size ? size : 1);
}

void release(void* block) { std::free(block); }

// The console's 32 MiB of main memory; the program and its data take the first 1.5 MiB.
uint32_t mainMemorySize() { return 0x2000000; }
uint32_t heapStart() { return 0x180000; }

// ---- Debug output ----

void dbgprintf(const char* format, ...) {
    // Most lines fit the stack buffer. The va_copy keeps a second, unused argument list, because
    // the first vsnprintf consumes args.
    char small[1024];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return;
    }
    if (static_cast<size_t>(n) < sizeof small) {
        logLine(small);
    } else {
        // For a longer line, for example n = 1500, a 1501-byte string receives the text and
        // terminator, and the resize drops the terminator.
        std::string big(static_cast<size_t>(n) + 1, '\0');
        std::vsnprintf(big.data(), big.size(), format, again);
        big.resize(static_cast<size_t>(n));
        logLine(big);
    }
    va_end(again);
}

// ---- Vertical blank and time ----

void installVblankHandler(VblankHandler handler) { g_kernel.vblank = handler; }

// Without a window there is no sleeping or polling, so frames advance as fast as the program
// waits.
void waitVblank() {
    uint16_t windowButtons = 0;
    if (windowOpen()) {
        windowPresent();
        // Real time: sleep until the next blank of the current mode's refresh rate.
        using namespace std::chrono;
        // At 60 Hz, for example, the period is 1,000,000,000 / 60 = 16,666,666 ns; max(1, …)
        // guards a rate of 0.
        const auto period = nanoseconds(1000000000LL / std::max(1, refreshRate()));
        auto now = steady_clock::now();
        // On the first frame, or after falling more than 250 ms behind, the schedule restarts from
        // now instead of running a burst of catch-up frames.
        if (g_kernel.nextFrame == steady_clock::time_point{} || now - g_kernel.nextFrame > milliseconds(250))
            g_kernel.nextFrame = now;
        g_kernel.nextFrame += period;
        std::this_thread::sleep_until(g_kernel.nextFrame);
        if (!windowPoll(windowButtons)) {
            std::printf("koru: window closed\n");
            endRun(0);
        }
    }
    // The count is raised before the handler, the shots and the frame limit. A --shot for frame N
    // is therefore taken after frame N's handler, and the final frame's shot is written before
    // endRun.
    ++g_kernel.frames;
    if (g_kernel.vblank) g_kernel.vblank();
    for (const auto& [frame, file] : options().shots)
        if (frame == g_kernel.frames) takeShot(file);
    padsFrame(windowButtons);
    if (options().frames >= 0 && g_kernel.frames >= options().frames) endRun(0);
}

// Headless runs always report the blank as passed. With a window, it counts as passed before the
// first paced frame or once a full period has gone by beyond the scheduled one.
bool vblankPassed() {
    if (!windowOpen()) return true;
    using namespace std::chrono;
    const auto period = nanoseconds(1000000000LL / std::max(1, refreshRate()));
    return g_kernel.nextFrame == steady_clock::time_point{} || steady_clock::now() >= g_kernel.nextFrame + period;
}

void delayUnits(int units) {
    if (options().headless || units <= 0) return;
    // A delay unit is about a tenth of a second on the console.
    std::this_thread::sleep_for(std::chrono::milliseconds(100L * units));
}

void busyLoop(int iterations) {
    if (options().headless || iterations <= 0) return;
    // The count is divided by 300 into microseconds; for example, 300,000 iterations sleep 1 ms,
    // and fewer than 300 do not sleep at all.
    std::this_thread::sleep_for(std::chrono::microseconds(iterations / 300));
}

char romRegion() { return options().region; }

// ---- I/O processor ----

void sifInitRpc() {}
void sifExitRpc() {}

// Forgets modules (--preload ones included), open descriptors and memory-card requests; graphics,
// pads and frames are kept.
int iopReset(const char*) {
    modulesIopReset();
    filesReset();
    memcardReset();
    return 0;
}

bool iopSync() { return true; }
void enableModuleLoadPatches() {}


// ---- Programs ----

[[noreturn]] void exitToBrowser() {
    dbgprintf("host: exit to the console browser\n");
    std::printf("koru: left for the console's own browser\n");
    endRun(0);
}

[[noreturn]] void powerOff() {
    dbgprintf("host: power off\n");
    std::printf("koru: powered off\n");
    endRun(0);
}

int powerOffInit() { return 0; }

// Accepts only a 64-bit ET_EXEC image. On x86-64 and aarch64 builds the machine must match; other
// builds skip that check.
static bool nativeExecutable(const uint8_t* h, size_t size, uint64_t* entry) {
    if (size < sizeof(Elf64_Ehdr) || std::memcmp(h, ELFMAG, SELFMAG) != 0) return false;
    Elf64_Ehdr e;
    std::memcpy(&e, h, sizeof e);
    if (h[EI_CLASS] != ELFCLASS64 || e.e_type != ET_EXEC) return false;
#if defined(__x86_64__)
    if (e.e_machine != EM_X86_64) return false;
#elif defined(__aarch64__)
    if (e.e_machine != EM_AARCH64) return false;
#endif
    if (entry) *entry = e.e_entry;
    return true;
}

// The entry point is cut to 32 bits, and an entry of 0 becomes 1, so any non-zero result means the
// image was accepted.
uint32_t loadExecutable(const void* image, size_t size) {
    uint64_t entry = 0;
    if (!image || !nativeExecutable(static_cast<const uint8_t*>(image), size, &entry)) return 0;
    g_kernel.image.assign(static_cast<const uint8_t*>(image), static_cast<const uint8_t*>(image) + size);
    g_kernel.elfPath.clear();
    return entry ? static_cast<uint32_t>(entry) : 1;
}

// What the host knows of the program at a console path, for starting it.
struct ProgramFile {
    int found = 0;          // 1 an ELF file, 0 not one (or not there)
    bool native = false;    // an executable of this machine
    uint64_t entry = 0;
    std::string hostPath;
};

// O_NONBLOCK keeps the open from hanging on a FIFO, which the S_ISREG test then rejects. hostPath
// is filled in even when the file is not an ELF.
static ProgramFile examineProgram(const char* path) {
    ProgramFile p;
    HostTarget t;
    if (!path || resolveTarget(path, t) < 0) return p;
    // Only a regular file is read, through the confined folder.
    int fd = openAt(t, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return p;
    uint8_t header[sizeof(Elf64_Ehdr)] = {};
    struct stat st;
    ssize_t n = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::read(fd, header, sizeof header) : -1;
    ::close(fd);
    p.hostPath = t.host;
    // Any ELF with a readable start counts as found. A header shorter than Elf64_Ehdr fails
    // nativeExecutable's size test and so counts as not native.
    if (n < 20 || std::memcmp(header, ELFMAG, SELFMAG) != 0) return p;
    p.found = 1;
    p.native = nativeExecutable(header, static_cast<size_t>(n), &p.entry);
    return p;
}

static bool haveRunner() {
    const char* runner = getenv("KORU_RUNNER");
    return runner && *runner;
}

// A card or folder from someone else must not run code on the user's PC unasked.
static const char* kNativeRefused = "refused, a program of this PC (allow it with koru --run-native)";

// Returns 1 when starting may be tried and 0 when refused, with the reason in why (truncated to
// size).
int programRunnable(const char* path, char* why, size_t size) {
    if (why && size) why[0] = 0;
    const ProgramFile p = examineProgram(path);
    if (p.found && p.native && !options().runNative) {
        if (why && size) std::snprintf(why, size, "%s", kNativeRefused);
        return 0;
    }
    // Anything the host cannot read is left to the loader, which reports it itself.
    if (!p.found || p.native || haveRunner()) return 1;
    if (why && size) std::snprintf(why, size, "not a program of this PC; set KORU_RUNNER to start it");
    return 0;
}

uint32_t loadElfFile(const char* path) {
    const ProgramFile p = examineProgram(path);
    if (!p.found) return 0;
    // Recorded even when the start is refused below.
    g_kernel.elfNative = p.native;
    if (p.native && !options().runNative) {
        dbgprintf("host: %s %s\n", path, kNativeRefused);
        return 0;
    }
    if (!p.native && !haveRunner()) {
        dbgprintf("host: %s is not an executable of this machine and KORU_RUNNER is not set\n", path);
        return 0;
    }
    const uint64_t entry = p.entry;
    const std::string& hostPath = p.hostPath;
    g_kernel.elfPath = hostPath;
    g_kernel.image.clear();
    return entry ? static_cast<uint32_t>(entry) : 1;
}

void flushCaches() {}

// The entry argument is unused; the loaded image or file is started in place of this process and
// never returns. stdio buffers are flushed first because exec discards them.
[[noreturn]] void execute(uint32_t, int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    args.push_back(nullptr);
    windowClose();
    exportOptions();
    std::fflush(nullptr);
    if (!g_kernel.image.empty()) {
        // The image runs from an anonymous in-memory file. A failed create, short write or fexecve
        // all end the run with status 1.
        int fd = memfd_create("koru-exec", MFD_CLOEXEC);
        if (fd >= 0 && ::write(fd, g_kernel.image.data(), g_kernel.image.size()) ==
                           static_cast<ssize_t>(g_kernel.image.size()))
            fexecve(fd, args.data(), environ);
        std::fprintf(stderr, "koru: cannot start the loader: %s\n", std::strerror(errno));
        endRun(1);
    }
    if (!g_kernel.elfPath.empty()) {
        std::printf("koru: starting %s\n", argc > 0 && argv[0] ? argv[0] : g_kernel.elfPath.c_str());
        std::fflush(stdout);
        const char* runner = getenv("KORU_RUNNER");
        if (runner && *runner) {
            // The runner is the user's own command line; the program's host path is its argument.
            std::string script = std::string(runner) + " \"$1\"";
            const char* sh[] = {"/bin/sh", "-c", script.c_str(), "koru-runner", g_kernel.elfPath.c_str(), nullptr};
            execv("/bin/sh", const_cast<char**>(sh));
        } else {
            execv(g_kernel.elfPath.c_str(), args.data());
        }
        std::fprintf(stderr, "koru: cannot start %s: %s\n", g_kernel.elfPath.c_str(), std::strerror(errno));
        endRun(1);
    }
    std::fprintf(stderr, "koru: nothing loaded to execute\n");
    endRun(1);
}

}  // namespace koru::platform
