/*
 * String helpers for console paths: device prefix tests, extension matching, splitting nested,
 * partition and memory-card paths, and joining or trimming a browser folder in place. A path is
 * nested when it holds more than one colon and is not a URL. Its last colon separates the image
 * path from the inner path. Each writer is bounded by the caller's size and returns false when
 * text is cut or does not fit; a join that does not fit writes nothing.
 */
#include "core/path.h"

#include <cstring>

namespace koru {

bool startsWith(const char* text, const char* prefix) {
    // An empty prefix matches any text.
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool isUrl(const char* path) {
    return path && (std::strncmp(path, "http://", 7) == 0 || std::strncmp(path, "https://", 8) == 0);
}

bool isNested(const char* path) {
    if (isUrl(path)) return false;
    const char* first = std::strchr(path, ':');
    // "zip0:/dir/" has one colon and is not nested; in "mass:/a.zip:/dir/" the first and last
    // colons differ, so it is.
    return first && first != std::strrchr(path, ':');
}

bool isMcPath(const char* path) {
    return (startsWith(path, "mc") || startsWith(path, "vmc")) && !isNested(path);
}

const char* extension(const char* name) { return std::strrchr(name, '.'); }

bool hasExtension(const char* name, const char* ext) {
    const char* dot = extension(name);
    // With no dot, only an empty `ext` matches.
    if (!dot) return *ext == 0;
    const unsigned char* a = reinterpret_cast<const unsigned char*>(dot + 1);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(ext);
    for (; *a && *b; ++a, ++b) {
        // ASCII upper-casing, so "jpg" matches "JPG".
        unsigned char x = *a >= 'a' && *a <= 'z' ? *a - 32 : *a;
        unsigned char y = *b >= 'a' && *b <= 'z' ? *b - 32 : *b;
        if (x != y) return false;
    }
    // Both must end together: "JPEG" against "JPG" fails.
    return *a == *b;
}

bool copyText(char* out, size_t size, const char* text) {
    if (size == 0) return false;
    size_t n = std::strlen(text);
    // One byte is kept for the terminator: size 4 with "abcd" gives "abc" and false.
    bool fits = n < size;
    if (!fits) n = size - 1;
    std::memcpy(out, text, n);
    out[n] = 0;
    return fits;
}

bool splitNested(const char* path, char* key, size_t keySize, char* inner, size_t innerSize) {
    if (!isNested(path)) return false;
    const char* last = std::strrchr(path, ':');
    // The key keeps the colon: in "mass:/a.zip:/dir/" the last colon is at index 11, giving key
    // "mass:/a.zip:" (12 bytes) and inner "/dir/".
    size_t keyLength = static_cast<size_t>(last - path) + 1;
    if (keyLength - 1 >= kImagePathMax || keyLength >= keySize) return false;
    std::memcpy(key, path, keyLength);
    key[keyLength] = 0;
    return copyText(inner, innerSize, last + 1);
}

bool splitPartition(const char* path, char* name, size_t nameSize, char* inner, size_t innerSize) {
    if (!startsWith(path, "hdd0:/")) return false;
    const char* start = path + 6;
    const char* slash = std::strchr(start, '/');
    if (!slash || slash == start) return false;
    size_t n = static_cast<size_t>(slash - start);
    if (n >= nameSize) return false;
    std::memcpy(name, start, n);
    name[n] = 0;
    // The inner path keeps its leading slash: "hdd0:/+OPL/cfg" gives "+OPL" and "/cfg".
    return copyText(inner, innerSize, slash);
}

bool splitMcPath(const char* path, int* port, const char** name) {
    int prefix = 0;
    // Only a single unit digit is taken; "mc10:" fails.
    if (startsWith(path, "mc") && path[2] >= '0' && path[2] <= '9' && path[3] == ':') prefix = 4;
    else if (startsWith(path, "vmc") && path[3] >= '0' && path[3] <= '9' && path[4] == ':') prefix = 5;
    if (!prefix) return false;
    // The digit sits just before the colon, two bytes before the end of the prefix.
    if (port) *port = path[prefix - 2] - '0';
    if (name) *name = path + prefix;
    return true;
}

static bool append(char* out, size_t size, const char* a, const char* b, const char* c) {
    size_t la = std::strlen(a), lb = std::strlen(b), lc = std::strlen(c);
    if (la + lb + lc >= size) return false;
    // memmove because the enter* calls pass `folder` as both `out` and `a`.
    std::memmove(out, a, la);
    std::memcpy(out + la, b, lb);
    std::memcpy(out + la + lb, c, lc);
    out[la + lb + lc] = 0;
    return true;
}

bool enterFolder(char* folder, size_t size, const char* name) { return append(folder, size, folder, name, "/"); }
bool enterArchive(char* folder, size_t size, const char* name) { return append(folder, size, folder, name, ":/"); }
bool enterCardImage(char* folder, size_t size, const char* name) { return append(folder, size, folder, name, ":"); }
bool fullName(char* out, size_t size, const char* folder, const char* name) {
    return append(out, size, folder, name, "");
}

bool goUp(char* path) {
    size_t n = std::strlen(path);
    const char* lastColon = std::strrchr(path, ':');
    if (!lastColon) return false;
    size_t afterColon = static_cast<size_t>(lastColon - path) + 1;
    // At the top of a device or of an image: "dev:", "dev:/".
    if (n <= afterColon + 1) {
        if (!isNested(path)) return false;
        // Leave the image: back to the folder that holds the image file.
        path[afterColon - 1] = 0;
        char* slash = std::strrchr(path, '/');
        char* colon = std::strrchr(path, ':');
        char* cut = slash > colon ? slash : colon;
        if (!cut) return false;
        cut[1] = 0;
        return true;
    }
    // Drop the trailing '/', then everything after the previous '/' (or the colon).
    if (path[n - 1] == '/') path[--n] = 0;
    char* slash = std::strrchr(path, '/');
    // "mc0:/A/B/" becomes "mc0:/A/"; with no '/' after the colon, as in "mc0:A/", it becomes
    // "mc0:".
    if (!slash || slash < lastColon) slash = const_cast<char*>(lastColon);
    slash[1] = 0;
    return true;
}

}  // namespace koru
