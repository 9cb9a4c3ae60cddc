// A console root of its own for fuzz targets that go through the device layer: a fresh
// temporary folder, removed when the process ends, with the headless console started on it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <stdlib.h>

#include "platform/host/host.h"

namespace koru::fuzz {

inline std::string& fuzzRoot() {
    static std::string root;
    return root;
}

// Starts the console on /tmp/koru-fuzz-NAME-XXXXXX. False when that cannot be done.
inline bool startFuzzRoot(const char* name) {
    std::string pattern = std::string("/tmp/koru-fuzz-") + name + "-XXXXXX";
    if (!mkdtemp(pattern.data())) return false;
    fuzzRoot() = pattern;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(fuzzRoot(), ec);
    });
    host::options().root = fuzzRoot();
    host::options().headless = true;
    return host::startConsole() == 0;
}

}  // namespace koru::fuzz
