// The real ::main of the host console: options, commands for PC users, then the system's
// entry as the console would call it.
#include "core/boot.h"
#include "app/commands.h"
#include "device/fio.h"
#include "device/modules.h"
#include "settings/settings.h"
#include "system/main.h"
#include "system/system.h"
#include "tools/netupdate.h"
#include "platform/host/host.h"
#include "platform/host/keymap.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace koru::host;
using namespace koru::app;

namespace {

// Prints the fixed option text, then one usage line for each entry of kCommands, then each key of
// kKeyMap with its label left-aligned in ten columns, followed by the quit and help keys.
void printHelp() {
    std::printf(
        "Usage: koru [OPTIONS]            start the console\n"
        "       koru [OPTIONS] COMMAND ...  run one operation on console paths\n"
        "\n"
        "Options:\n"
        "  --root DIR       console root (default $KORU_ROOT, else ~/.local/share/koru)\n"
        "  --mc0 DIR  --mc1 DIR  --mass DIR  --hdd DIR  --disc DIR  --host DIR\n"
        "                   host folder of one device\n"
        "  --region C       ROM region character: J, A, E, H or C (default A)\n"
        "  --boot PATH      argument 0 as the console passes it (default host:KORU.ELF)\n"
        "  --headless       no window, no sound; virtual time\n"
        "  --pads FILE      pad input from a script (- reads standard input)\n"
        "  --frames N       stop after N frames\n"
        "  --shot N:FILE    after frame N write the picture (BMP, or PNG by extension)\n"
        "  --log FILE       write the debug output there (- for standard error)\n"
        "  --audio FILE.wav write every sample the console plays to a WAV file\n"
        "  --update-url URL the network download tool's update list (default: the built-in places)\n"
        "  --preload NAME,...  modules already running when Koru starts (as a program before it\n"
        "                   left them); an I/O-processor reset clears them, a host start makes none\n"
        "  --run-native     let the launcher start programs of this PC directly (off: they are\n"
        "                   refused, as a card or folder from someone else must not run code here)\n"
        "  --help, --version\n"
        "\n"
        "Commands:\n");
    for (const auto& c : kCommands) std::printf("  %s\n", c.usage);
    std::printf("\nKeys in the window (pad port 0; game controllers by position):\n");
    for (const auto& k : kKeyMap) std::printf("  %-10s %s\n", k.key, k.label);
    std::printf("  %-10s quit (as closing the window does)\n", kQuitKey);
    std::printf("  %-10s held: this key map over the screen\n", kHelpKey);
    std::printf("\nKORU_RUNNER: command that starts programs that are not executables of this machine\n");
}

// A pad script is a few lines of text: a regular file (or standard input) of bounded size.
constexpr size_t kPadScriptMax = 1 << 20;

// Reads the whole pad script into `text`, or fills `error` and returns false. "-" reads standard
// input, which is left open; any other path must be a regular file, so a folder or device is
// refused before it is opened.
bool readPadScript(const std::string& path, std::string& text, std::string& error) {
    FILE* in = stdin;
    if (path != "-") {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            error = "the pad script " + path + " is not a readable file";
            return false;
        }
        in = std::fopen(path.c_str(), "rb");
        if (!in) {
            error = "cannot read the pad script " + path;
            return false;
        }
    }
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0 && text.size() <= kPadScriptMax) text.append(buffer, n);
    if (in != stdin) std::fclose(in);
    if (text.size() > kPadScriptMax) {
        error = "the pad script " + path + " is larger than 1 MiB; it is not a pad script";
        return false;
    }
    return true;
}

// True when a value follows argv[i]; otherwise prints the message, and the caller exits with 2.
bool needValue(int i, int argc, const char* option) {
    if (i + 1 < argc) return true;
    std::fprintf(stderr, "koru: %s needs a value\n", option);
    return false;
}

}  // namespace

// Options fill the shared options() object in order until the first word that is not an option.
// That word and everything after it become the command. Exit codes: 2 for a usage error, 1 when
// the console cannot start, otherwise the command's or the console's result.
int main(int argc, char** argv) {
    Options& o = options();
    std::vector<char*> rest;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        std::string* field = nullptr;
        if (a == "--root") field = &o.root;
        else if (a == "--mc0") field = &o.mc0;
        else if (a == "--mc1") field = &o.mc1;
        else if (a == "--mass") field = &o.mass;
        else if (a == "--hdd") field = &o.hdd;
        else if (a == "--disc") field = &o.disc;
        else if (a == "--host") field = &o.host;
        else if (a == "--boot") field = &o.boot;
        else if (a == "--pads") field = &o.pads;
        else if (a == "--log") field = &o.log;
        else if (a == "--audio") field = &o.audio;
        // One branch serves every option that simply stores a string. Repeating an option keeps
        // the last value.
        if (field) {
            if (!needValue(i, argc, argv[i])) return 2;
            // An empty folder (an unset variable) must not fall back to the real console root.
            if (!argv[i + 1][0] && field != &o.log && field != &o.pads && field != &o.boot && field != &o.audio) {
                std::fprintf(stderr, "koru: %s needs a folder, not an empty value\n", argv[i]);
                return 2;
            }
            *field = argv[++i];
        } else if (a == "--region") {
            if (!needValue(i, argc, argv[i])) return 2;
            std::string r = argv[++i];
            if (r.size() != 1 || !std::strchr("JAEHC", r[0])) {
                std::fprintf(stderr, "koru: --region takes one of J, A, E, H, C\n");
                return 2;
            }
            o.region = r[0];
        } else if (a == "--update-url") {
            if (!needValue(i, argc, argv[i])) return 2;
            if (!koru::isUrl(argv[i + 1])) {
                std::fprintf(stderr, "koru: --update-url takes an http:// or https:// address\n");
                return 2;
            }
            koru::setUpdateListUrls(argv[++i], nullptr);
        } else if (a == "--preload") {
            if (!needValue(i, argc, argv[i])) return 2;
            // Names are split at commas and empty pieces are dropped, so "a,,b," adds a and b.
            // Each --preload adds to the list.
            std::stringstream names(argv[++i]);
            for (std::string name; std::getline(names, name, ',');)
                if (!name.empty()) o.preload.push_back(name);
        } else if (a == "--run-native") {
            o.runNative = true;
        } else if (a == "--headless") {
            // Headless runs also end when the console goes idle.
            o.headless = true;
            o.endWhenIdle = true;
        } else if (a == "--frames") {
            if (!needValue(i, argc, argv[i])) return 2;
            char* end = nullptr;
            o.frames = std::strtol(argv[++i], &end, 10);
            // A trailing non-digit, as in "12x", or a negative count is refused.
            if (*end || o.frames < 0) {
                std::fprintf(stderr, "koru: --frames takes a number\n");
                return 2;
            }
        } else if (a == "--shot") {
            if (!needValue(i, argc, argv[i])) return 2;
            std::string v = argv[++i];
            // "120:pic.png" gives frame 120 and file "pic.png". With no colon the frame text is
            // empty and n is -1. "5:" is refused because nothing follows the colon. Every --shot
            // adds one more picture.
            auto colon = v.find(':');
            std::string frame = colon == std::string::npos ? std::string() : v.substr(0, colon);
            char* end = nullptr;
            long n = frame.empty() ? -1 : std::strtol(frame.c_str(), &end, 10);
            if (n < 0 || !end || *end || colon + 1 >= v.size()) {
                std::fprintf(stderr, "koru: --shot takes N:FILE\n");
                return 2;
            }
            o.shots.emplace_back(n, v.substr(colon + 1));
        } else if (a == "--help" || a == "-h") {
            printHelp();
            return 0;
        } else if (a == "--version") {
            std::printf("koru %s\n", KORU_VERSION);
            return 0;
        } else if (a.rfind("--", 0) == 0 && rest.empty()) {
            std::fprintf(stderr, "koru: unknown option %s (see koru --help)\n", argv[i]);
            return 2;
        } else {
            // Any other word is the command: it and all later words go to the command unread,
            // including ones that look like options.
            rest.assign(argv + i, argv + argc);
            break;
        }
    }

    // A device folder given by hand that is not there is a typing error, not an empty device.
    const std::pair<const char*, const std::string*> deviceOptions[] = {
        {"--root", &o.root}, {"--mc0", &o.mc0}, {"--mc1", &o.mc1}, {"--mass", &o.mass},
        {"--hdd", &o.hdd},   {"--disc", &o.disc}, {"--host", &o.host}};
    // Each device folder given by hand must exist as a directory. Empty ones were not given and
    // are skipped; --root is not checked here.
    for (const auto& [option, value] : deviceOptions) {
        struct stat st;
        if (value->empty() || option == std::string("--root")) continue;
        if (::stat(value->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            std::fprintf(stderr, "koru: %s %s: no such folder\n", option, value->c_str());
            return 2;
        }
    }
    // The boot path needs its device before a colon, as in host:KORU.ELF.
    if (!o.boot.empty() && o.boot.find(':') == std::string::npos) {
        std::fprintf(stderr, "koru: --boot takes a console path with its device, such as host:KORU.ELF\n");
        return 2;
    }

    // Only a negative result counts as failure, and it ends the program with 1.
    if (int rc = startConsole(); rc < 0) return 1;
    // Commands work with the default settings, as the screens do before the file is read.
    koru::connectUnits();
    // Commands and the console both start from the built-in settings and the demo card added next.
    koru::useBuiltInSettings();
    addDemoCard();

    if (!rest.empty()) {
        // Commands draw nothing: drivers load without their progress messages.
        koru::setModuleProgressHook(nullptr);
        // The first kCommands entry whose name equals the command word runs, with the command word
        // as its argv[0].
        for (const auto& c : kCommands)
            if (rest[0] == std::string(c.name)) {
                int rc = c.run(static_cast<int>(rest.size()), rest.data());
                // A damaged card image met on the way is said, and the command does not pass as clean.
                if (const char* notice = koru::nimagenotice()) {
                    std::fprintf(stderr, "koru: %s\n", notice);
                    if (rc == 0) rc = 1;
                }
                return rc;
            }
        std::fprintf(stderr, "koru: unknown command %s (see koru --help)\n", rest[0]);
        return 2;
    }

    // Pad scripts matter only to a console run, so they are read after the command branch. A read
    // failure and a failure of loadPadScript both end with 2.
    if (!o.pads.empty()) {
        std::string text, error;
        if (!readPadScript(o.pads, text, error) || !loadPadScript(text, error)) {
            std::fprintf(stderr, "koru: %s\n", error.c_str());
            return 2;
        }
    }

    // The boot path is copied into a local string so the console receives writable characters. Its
    // argv is that one entry followed by a null pointer.
    std::string boot = o.boot;
    char* consoleArgv[] = {boot.data(), nullptr};
    int rc = koru::main(1, consoleArgv);
    // A negative result is reported and turned into 1; any other result is returned unchanged.
    if (rc < 0) std::fprintf(stderr, "koru: the console did not start with --boot %s (see --log -)\n", boot.c_str());
    return rc < 0 ? 1 : rc;
}
