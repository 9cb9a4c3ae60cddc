// Reading the picture files the image tests compare against reference decoders.
#pragma once

#include <algorithm>
#include <cstdint>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace koru::imagefiles {

inline std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Files under `dir` (recursively, links not followed) whose names end with `suffix`,
// sorted, at most `limit`.
inline void findFiles(const std::string& dir, const std::string& suffix, size_t limit,
                      std::vector<std::string>& out, int depth = 0) {
    if (depth > 6 || out.size() >= limit) return;
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) names.emplace_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        if (name == "." || name == ".." || out.size() >= limit) continue;
        const std::string path = dir + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) findFiles(path, suffix, limit, out, depth + 1);
        else if (S_ISREG(st.st_mode) && name.size() > suffix.size() &&
                 name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            out.push_back(path);
    }
}

}  // namespace koru::imagefiles
