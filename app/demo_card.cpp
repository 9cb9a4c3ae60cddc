// The demo console's card image: a fresh root gets mass:/Mcd001.ps2 holding a copy of the
// demo save, so a newcomer can open a virtual card at once (only while mass: and mc0: are
// the root's own folders). Made with Koru's own card formatter and copy, which the host
// console cannot call.
#include "app/commands.h"

#include "core/path.h"
#include "device/dirlist.h"
#include "device/fio.h"
#include "filer/fileops.h"
#include "platform/host/host.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace koru::app {

namespace {
constexpr char kDemoCard[] = "mass:/Mcd001.ps2";
constexpr char kDemoCardRoot[] = "mass:/Mcd001.ps2:/";
}  // namespace

void addDemoCard() {
    // The image goes on mass: and takes the save from mc0:; either may be a folder of the
    // user's own, named by an option, which the demo never writes into.
    if (!host::demoLaidOut() || !host::deviceInRoot("mass") || !host::deviceInRoot("mc0")) return;
    uint32_t free = 0;
    const char* why = "";
    if (makeCardFile(kDemoCard, 8, true, &free, &why) < 0) {
        std::fprintf(stderr, "koru: the demo card image was not made: %s\n", why);
        return;
    }
    std::vector<DirEntry> saves(kMaxDirEntries + 1);
    const int n = getDir("mc0:/", saves.data());
    for (int i = 0; i < n; ++i)
        if (isFolder(saves[i]) && copyEntry(kDemoCardRoot, "mc0:/", saves[i], 0, 0) < 0)
            std::fprintf(stderr, "koru: the demo save %s was not copied into %s\n", saves[i].name, kDemoCard);
    nunload();
}

}  // namespace koru::app
