// The carried loader: a small program of its own that the system starts with the path of
// the program to run and its hard-disk partition; it loads that program and hands over.
// Log prefix "loader: ". Failures are also reported on standard error, where the person
// who started the program sees them.
#include "loader/loader.h"

#include "platform/platform.h"

#include <cstdio>
#include <cstring>

namespace {

using namespace koru;

constexpr int kPathMax = 512;

int fail(const char* what, const char* path) {
    platform::dbgprintf("loader: %s: %s\n", what, path);
    std::fprintf(stderr, "loader: %s: %s\n", what, path);
    return 1;
}

bool startsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// "host:" followed by the part after the last '/' or ':', since "host:" now names the
// program's folder on the partition.
void hostName(const char* path, char* out, size_t size) {
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == ':') name = p + 1;
    std::snprintf(out, size, "host:%s", name);
}

}  // namespace

int koru::loaderMain(int argc, char** argv) {
    if (argc < 2) return fail("no partition for", argc > 0 ? argv[0] : "");
    platform::sifInitRpc();
    const char* path = argv[0];
    const char* partition = argv[1];
    platform::dbgprintf("loader: path %s partition %s\n", path, partition);

    const bool onPartition = startsWith(path, "pfs0");
    if (onPartition) {
        // The host keeps no I/O processor between programs: mount the partition again.
        if (!startsWith(partition, "hdd0:")) return fail("no partition for", path);
        if (platform::xmount("pfs0:", partition, platform::FIO_O_RDONLY) < 0)
            return fail("cannot mount partition", partition);
    }

    uint32_t entry = platform::loadElfFile(path);
    if (entry == 0) return fail("cannot load", path);
    platform::flushCaches();

    char arg0[kPathMax];
    if (onPartition)
        hostName(path, arg0, sizeof arg0);
    else
        std::snprintf(arg0, sizeof arg0, "%s", path);
    char* args[] = {arg0, nullptr};
    platform::execute(entry, 1, args);
}
