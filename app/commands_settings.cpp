// `koru settings`: the settings file exactly as a save would write it now, from the defaults
// and the file Koru reads (its comments, unknown keys and sections kept). Writes nothing.
#include <cstdio>
#include <string>

#include "core/boot.h"
#include "device/device.h"
#include "settings/message.h"
#include "app/commands.h"
#include "platform/host/host.h"
#include "platform/platform.h"
#include "settings/cnf.h"
#include "settings/settings.h"

namespace koru::app {

// Prints to stdout the settings text a save would write now, without writing it, and tells on
// stderr where the settings came from and where a save would go. It first rebuilds the program
// folder and boot kind from the --boot option, then allocates the settings and messages, loads the
// settings file and builds the INI text into the cnf store. The exit status is 2 for extra
// arguments, 1 when setup or the build fails, otherwise 0. After the build, the cnf store, the
// settings and the messages are freed on both outcomes.
int commandSettings(int argc, char** argv) {
    if (argc != 1) {
        std::fprintf(stderr, "usage: koru %s\n", argv[0]);
        return 2;
    }
    // The program folder and boot kind as a start with --boot would give them.
    std::string boot = host::options().boot;
    // A one-entry argument array holding only the boot option, so programFolderFromArgs reads it
    // as a start with that argument; args points into boot, which stays alive for the call.
    char* args[1] = {boot.data()};
    if (programFolderFromArgs(1, args, programFolder, sizeof programFolder) < 0) {
        std::fprintf(stderr, "koru settings: no program folder in \"%s\"\n", boot.c_str());
        return 1;
    }
    // The boot kind chooses the closing message: from a CD_BOOT start nothing is saved.
    bootKind = bootKindOf(programFolder, platform::isModuleLoaded("fakehost"));
    platform::mcInit();

    if (allocSettings() < 0 || fillMessages(0) < 0) {
        std::fprintf(stderr, "koru settings: out of memory\n");
        return 1;
    }
    char message[kSettingPath];
    // A negative result means no settings file was found, and the report names the defaults as the
    // source; otherwise message is shown.
    const int loaded = LoadConfig(message);

    char target[kSettingPath] = "";
    int status = 0;
    const int built = buildConfig(target, sizeof target);
    // -2 is the one build failure with its own message, for a file longer than kCnfLines lines.
    if (built == -2) {
        std::fprintf(stderr,
                     "koru settings: a save fails: the settings file has more than %d lines and would lose "
                     "the rest; shorten it by hand\n",
                     kCnfLines);
        status = 1;
    } else if (built < 0) {
        std::fprintf(stderr,
                     "koru settings: a save fails (the settings file found cannot be read, or the settings "
                     "do not fit the INI store)\n");
        status = 1;
    } else {
        // The first call, with no buffer, asks for the text's length; a length of zero or less
        // prints nothing.
        const int n = cnf_text(nullptr, 0);
        std::string text(static_cast<size_t>(n > 0 ? n : 0), '\0');
        if (n > 0) cnf_text(text.data(), n);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        const std::string source = loaded < 0 ? "no settings file found, defaults" : terminalText(message);
        if (bootKind == CD_BOOT)
            std::fprintf(stderr, "koru settings: %s; started from a disc, nothing is saved\n", source.c_str());
        else
            std::fprintf(stderr, "koru settings: %s; a save writes %s\n", source.c_str(), terminalText(target).c_str());
    }
    cnf_free();
    freeSettings();
    freeMessages();
    return status;
}

}  // namespace koru::app
