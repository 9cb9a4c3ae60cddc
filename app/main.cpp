// The real ::main of the host console: options, commands for PC users, then the system's
// entry as the console would call it.
#include "core/main.h"
#include "app/commands.h"
#include "platform/host/host.h"
#include "platform/host/keymap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

using namespace koru::host;
using namespace koru::app;

namespace {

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
        "  --help, --version\n"
        "\n"
        "Commands:\n");
    for (const auto& c : kCommands) std::printf("  %s\n", c.usage);
    std::printf("\nKeys in the window (pad port 0; game controllers by position):\n");
    for (const auto& k : kKeyMap) std::printf("  %-10s %s\n", k.key, k.label);
    std::printf("\nKORU_RUNNER: command that starts programs that are not executables of this machine\n");
}

bool needValue(int i, int argc, const char* option) {
    if (i + 1 < argc) return true;
    std::fprintf(stderr, "koru: %s needs a value\n", option);
    return false;
}

}  // namespace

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
        if (field) {
            if (!needValue(i, argc, argv[i])) return 2;
            *field = argv[++i];
        } else if (a == "--region") {
            if (!needValue(i, argc, argv[i])) return 2;
            std::string r = argv[++i];
            if (r.size() != 1 || !std::strchr("JAEHC", r[0])) {
                std::fprintf(stderr, "koru: --region takes one of J, A, E, H, C\n");
                return 2;
            }
            o.region = r[0];
        } else if (a == "--headless") {
            o.headless = true;
            o.endWhenIdle = true;
        } else if (a == "--frames") {
            if (!needValue(i, argc, argv[i])) return 2;
            char* end = nullptr;
            o.frames = std::strtol(argv[++i], &end, 10);
            if (*end || o.frames < 0) {
                std::fprintf(stderr, "koru: --frames takes a number\n");
                return 2;
            }
        } else if (a == "--shot") {
            if (!needValue(i, argc, argv[i])) return 2;
            std::string v = argv[++i];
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
            rest.assign(argv + i, argv + argc);
            break;
        }
    }

    if (int rc = startConsole(); rc < 0) return 1;

    if (!rest.empty()) {
        for (const auto& c : kCommands)
            if (rest[0] == std::string(c.name)) return c.run(static_cast<int>(rest.size()), rest.data());
        std::fprintf(stderr, "koru: unknown command %s (see koru --help)\n", rest[0]);
        return 2;
    }

    if (!o.pads.empty()) {
        std::stringstream text;
        if (o.pads == "-") {
            text << std::cin.rdbuf();
        } else {
            std::ifstream in(o.pads);
            if (!in) {
                std::fprintf(stderr, "koru: cannot read the pad script %s\n", o.pads.c_str());
                return 2;
            }
            text << in.rdbuf();
        }
        std::string error;
        if (!loadPadScript(text.str(), error)) {
            std::fprintf(stderr, "koru: %s\n", error.c_str());
            return 2;
        }
    }

    std::string boot = o.boot;
    char* consoleArgv[] = {boot.data(), nullptr};
    int rc = koru::main(1, consoleArgv);
    return rc < 0 ? 1 : rc;
}
