// Console root: where each device lives on the PC, how a console path becomes a host path
// without ever leaving its device folder, and the first-run layout (rom0 and the demo).
#include "platform/host/host.h"
#include "platform/host/storage.h"

#include <dirent.h>
#include <limits.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

extern const unsigned char koru_rom_krom[];
extern const size_t koru_rom_krom_size;

namespace fs = std::filesystem;

namespace koru::host {

using namespace koru::platform;   // error numbers and records of the services
namespace {

std::string rootFolder() {
    const Options& o = options();
    if (!o.root.empty()) return o.root;
    if (const char* env = getenv("KORU_ROOT"); env && *env) return env;
    if (const char* home = getenv("HOME"); home && *home) return std::string(home) + "/.local/share/koru";
    return {};
}

bool isFolder(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string underRoot(const std::string& override, const char* name) {
    if (!override.empty()) return override;
    std::string root = rootFolder();
    return root.empty() ? std::string() : root + "/" + name;
}

std::string join(const std::string& a, const std::string& b) {
    return !a.empty() && a.back() == '/' ? a + b : a + "/" + b;
}

bool within(const std::string& path, const std::string& base) {
    if (base == "/") return true;
    return path == base || (path.size() > base.size() && path.compare(0, base.size(), base) == 0 &&
                            path[base.size()] == '/');
}

bool allDigits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Canonical device name of a console prefix, or empty when the host has no such device.
std::string canonicalDevice(const std::string& prefix) {
    if (prefix == "mc0" || prefix == "mc1" || prefix == "mc" || prefix == "hdd0" || prefix == "rom0" ||
        prefix == "usbkbd")
        return prefix;
    if (prefix == "mass" || prefix == "mass0") return "mass";
    if (prefix.size() > 4 && prefix.compare(0, 4, "mass") == 0 && allDigits(prefix.substr(4)))
        return "mass" + std::to_string(std::atoi(prefix.c_str() + 4));
    if (prefix == "cdfs" || prefix == "cdrom0" || prefix == "cdrom") return "cdrom";
    if (prefix == "host" || prefix == "host0") return "host";
    if (prefix.size() == 4 && prefix.compare(0, 3, "pfs") == 0 && prefix[3] >= '0' && prefix[3] <= '3')
        return prefix;
    return {};
}

}  // namespace

// ---- Errors and times ----

int consoleError(int e) {
    switch (e) {
    case ENOENT: return ERR_NOENT;
    case EACCES: case EPERM: case ELOOP: return ERR_ACCESS;
    case EEXIST: return ERR_EXIST;
    case EXDEV: return ERR_XDEV;
    case ENODEV: return ERR_NODEV;
    case ENOTDIR: return ERR_NOTDIR;
    case EISDIR: return ERR_ISDIR;
    case EINVAL: return ERR_INVAL;
    case EMFILE: case ENFILE: return ERR_MFILE;
    case EFBIG: return ERR_FBIG;
    case ENOSPC: case EDQUOT: return ERR_NOSPC;
    case EROFS: return ERR_ROFS;
    case ENAMETOOLONG: return ERR_NAMETOOLONG;
    case ENOTEMPTY: return ERR_NOTEMPTY;
    case EBUSY: return ERR_BUSY;
    case EBADF: return ERR_BADF;
    case ENOMEM: return ERR_NOMEM;
    default: return ERR_IO;
    }
}

// The console keeps Japan time (UTC+9) in its records.
constexpr time_t kJapanOffset = 9 * 3600;

platform::DateTime toConsoleTime(time_t utc) {
    platform::DateTime d{};
    time_t local = utc + kJapanOffset;
    struct tm tm;
    if (!gmtime_r(&local, &tm)) return d;
    d.second = static_cast<uint8_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
    d.minute = static_cast<uint8_t>(tm.tm_min);
    d.hour = static_cast<uint8_t>(tm.tm_hour);
    d.day = static_cast<uint8_t>(tm.tm_mday);
    d.month = static_cast<uint8_t>(tm.tm_mon + 1);
    int year = tm.tm_year + 1900;
    d.year = static_cast<uint16_t>(year < 0 ? 0 : year > 65535 ? 65535 : year);
    return d;
}

time_t fromConsoleTime(const platform::DateTime& d) {
    struct tm tm{};
    tm.tm_sec = d.second;
    tm.tm_min = d.minute;
    tm.tm_hour = d.hour;
    tm.tm_mday = d.day ? d.day : 1;
    tm.tm_mon = d.month ? d.month - 1 : 0;
    tm.tm_year = d.year - 1900;
    return timegm(&tm) - kJapanOffset;
}

// ---- Device folders ----

std::string deviceFolder(const std::string& device) {
    const Options& o = options();
    std::string name = canonicalDevice(device);
    std::string folder;
    if (name == "mc0") folder = underRoot(o.mc0, "mc0");
    else if (name == "mc1") folder = underRoot(o.mc1, "mc1");
    else if (name == "mc") {
        // "mc:" is any port: the first card present.
        folder = underRoot(o.mc0, "mc0");
        if (!isFolder(folder)) folder = underRoot(o.mc1, "mc1");
    } else if (name == "mass") folder = underRoot(o.mass, "mass");
    else if (name.compare(0, 4, "mass") == 0 && !name.empty()) folder = underRoot("", name.c_str());
    else if (name == "hdd0") folder = underRoot(o.hdd, "hdd0");
    else if (name == "cdrom") folder = underRoot(o.disc, "cdrom");
    else if (name == "host") folder = underRoot(o.host, "host");
    else if (name == "rom0") folder = underRoot("", "rom0");
    else if (name.compare(0, 3, "pfs") == 0 && name.size() == 4) folder = pfsFolder(name[3] - '0');
    return isFolder(folder) ? folder : std::string();
}

// ---- Confinement ----

int confine(const std::string& folder, const std::string& inner, bool caseless, HostTarget& t) {
    if (inner.size() > kMaxPath) return ERR_NAMETOOLONG;
    char real[PATH_MAX];
    if (folder.empty() || !realpath(folder.c_str(), real) || !isFolder(real)) return ERR_NOENT;
    const std::string base = real;

    // Lexical pass: "." and empty parts vanish, ".." may never climb above the folder.
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= inner.size()) {
        size_t j = inner.find('/', i);
        if (j == std::string::npos) j = inner.size();
        std::string part = inner.substr(i, j - i);
        i = j + 1;
        if (part.empty() || part == ".") continue;
        if (part.size() > kMaxComponent) return ERR_NAMETOOLONG;
        if (part == "..") {
            if (parts.empty()) return ERR_ACCESS;
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }

    // Walk what exists; every symbolic link met must land inside the folder again.
    std::string cur = base;
    bool exists = true;
    for (const std::string& part : parts) {
        std::string next = join(cur, part);
        if (!exists) {
            cur = next;
            continue;
        }
        struct stat st;
        if (::lstat(next.c_str(), &st) != 0) {
            int e = errno;
            bool found = false;
            if (caseless && e == ENOENT) {
                // A disc's names match without regard to case, as ISO 9660 names do.
                if (DIR* d = opendir(cur.c_str())) {
                    while (dirent* de = readdir(d)) {
                        if (strcasecmp(de->d_name, part.c_str()) == 0 && strcmp(de->d_name, ".") &&
                            strcmp(de->d_name, "..")) {
                            next = join(cur, de->d_name);
                            found = ::lstat(next.c_str(), &st) == 0;
                            break;
                        }
                    }
                    closedir(d);
                }
            }
            if (!found) {
                if (e != ENOENT && e != ENOTDIR) return consoleError(e);
                exists = false;
                cur = next;
                continue;
            }
        }
        if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX];
            if (!realpath(next.c_str(), target)) return ERR_ACCESS;   // dangling: could create outside
            if (!within(target, base)) return ERR_ACCESS;
            cur = target;
        } else {
            cur = next;
        }
    }
    if (!within(cur, base)) return ERR_ACCESS;
    if (cur.size() > base.size() + kMaxPath + 1) return ERR_NAMETOOLONG;
    t.base = base;
    t.host = cur;
    t.relative = base == "/" ? cur : (cur.size() == base.size() ? "/" : cur.substr(base.size()));
    if (t.relative.empty()) t.relative = "/";
    return 0;
}

int resolveTarget(const char* consolePath, HostTarget& t) {
    t = HostTarget{};
    if (!consolePath) return ERR_INVAL;
    size_t length = strnlen(consolePath, 4096);
    if (length >= 4096) return ERR_NAMETOOLONG;
    std::string path(consolePath, length);
    size_t colon = path.find(':');
    if (colon == std::string::npos) return ERR_NODEV;
    std::string device = canonicalDevice(path.substr(0, colon));
    if (device.empty()) return ERR_NODEV;
    std::string inner = path.substr(colon + 1);
    t.device = device;
    if (device == "usbkbd") return 0;
    if (inner.size() > kMaxPath) return ERR_NAMETOOLONG;

    bool caseless = false;
    if (device == "cdrom") {
        // "cdrom0:\SYSTEM.CNF;1": backslashes separate, ";1" is the ISO 9660 version.
        for (char& c : inner)
            if (c == '\\') c = '/';
        size_t semi = inner.rfind(';');
        if (semi != std::string::npos && inner.find('/', semi) == std::string::npos &&
            allDigits(inner.substr(semi + 1)))
            inner.erase(semi);
        caseless = true;
        t.readOnly = true;
    }
    if (device == "rom0") t.readOnly = true;
    if (device == "mc0" || device == "mc1") t.cardPort = device[2] - '0';

    std::string folder = deviceFolder(device);
    if (device == "mc") {
        std::string mc0 = deviceFolder("mc0");
        t.cardPort = !mc0.empty() ? 0 : 1;
        t.device = t.cardPort == 0 ? "mc0" : "mc1";
    }
    if (folder.empty()) return ERR_NOENT;
    int rc = confine(folder, inner, caseless, t);
    if (rc < 0) return rc;
    // The card's own metadata file is not part of the card.
    if (t.cardPort >= 0 && t.relative == std::string("/") + kCardMetaName) return ERR_ACCESS;
    return 0;
}

int resolvePath(const char* consolePath, std::string& hostPath) {
    HostTarget t;
    int rc = resolveTarget(consolePath, t);
    if (rc < 0) return rc;
    if (t.device == "usbkbd") return ERR_NODEV;
    hostPath = t.host;
    return 0;
}

// ---- First run ----

namespace {

bool writeFile(const std::string& path, const std::string& bytes, bool overwrite = false) {
    std::error_code ec;
    if (!overwrite && fs::exists(path, ec)) return true;
    fs::create_directories(fs::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

void layoutRom(const std::string& root) {
    std::string rom = root + "/rom0";
    std::error_code ec;
    fs::create_directories(rom, ec);
    // ROMVER is also made afresh on every read, so that it follows --region.
    std::string romver = std::string("0220") + options().region + "C20060905\n";
    romver.push_back('\0');
    writeFile(rom + "/ROMVER", romver, true);
    std::string krom(reinterpret_cast<const char*>(koru_rom_krom), koru_rom_krom_size);
    if (fs::file_size(rom + "/KROM", ec) != krom.size() || ec) writeFile(rom + "/KROM", krom, true);
    const char* modules[][2] = {{"SIO2MAN", "sio2man"}, {"MCMAN", "mcman"}, {"MCSERV", "mcserv"},
                                {"PADMAN", "padman"},   {"LIBSD", "libsd"}};
    for (const auto& m : modules) {
        std::string image(platform::kModuleMagic, 4);
        image += m[1];
        image.push_back('\0');
        writeFile(rom + "/" + m[0], image);
    }
}

bool folderEmpty(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec) && fs::directory_iterator(path, ec) == fs::directory_iterator();
}

}  // namespace

int startConsole() {
    std::string root = rootFolder();
    if (root.empty()) {
        std::fprintf(stderr, "koru: no console root (set --root or KORU_ROOT)\n");
        return -1;
    }
    std::error_code ec;
    fs::create_directories(root, ec);
    if (!isFolder(root)) {
        std::fprintf(stderr, "koru: cannot make the console root %s\n", root.c_str());
        return -1;
    }
    bool fresh = folderEmpty(root);
    layoutRom(root);
    // In-process tests start from an empty root: KORU_NO_DEMO keeps the demo out.
    const char* noDemo = getenv("KORU_NO_DEMO");
    if (fresh && !(noDemo && *noDemo)) layoutDemo(root);
    return 0;
}

// ---- The demo console ----

namespace {

void put16(std::string& s, uint32_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// 24-bit bottom-up BMP with a colour gradient and a diagonal band.
std::string demoBmp24(int w, int h) {
    int stride = (w * 3 + 3) & ~3;
    std::string s = "BM";
    put32(s, 54 + stride * h);
    put32(s, 0);
    put32(s, 54);
    put32(s, 40);
    put32(s, w);
    put32(s, h);
    put16(s, 1);
    put16(s, 24);
    put32(s, 0);
    put32(s, stride * h);
    put32(s, 2835);
    put32(s, 2835);
    put32(s, 0);
    put32(s, 0);
    for (int y = h - 1; y >= 0; --y) {
        std::string row;
        for (int x = 0; x < w; ++x) {
            bool band = std::abs(x - y) < 4;
            row.push_back(static_cast<char>(band ? 255 : 255 * y / (h - 1)));   // blue
            row.push_back(static_cast<char>(band ? 255 : 128));                  // green
            row.push_back(static_cast<char>(band ? 255 : 255 * x / (w - 1)));   // red
        }
        row.resize(static_cast<size_t>(stride), '\0');
        s += row;
    }
    return s;
}

// 8-bit palette BMP: a checkerboard of four colours.
std::string demoBmp8(int w, int h) {
    int stride = (w + 3) & ~3;
    const uint32_t palette[4] = {0x000000, 0xFF4040, 0x40C040, 0x4040FF};   // 0xRRGGBB
    std::string s = "BM";
    put32(s, 54 + 16 + stride * h);
    put32(s, 0);
    put32(s, 54 + 16);
    put32(s, 40);
    put32(s, w);
    put32(s, h);
    put16(s, 1);
    put16(s, 8);
    put32(s, 0);
    put32(s, stride * h);
    put32(s, 2835);
    put32(s, 2835);
    put32(s, 4);
    put32(s, 4);
    for (uint32_t c : palette) put32(s, c);   // blue, green, red, 0 in the file's byte order
    for (int y = h - 1; y >= 0; --y) {
        std::string row;
        for (int x = 0; x < w; ++x) row.push_back(static_cast<char>(((x / 8) + (y / 8)) % 4));
        row.resize(static_cast<size_t>(stride), '\0');
        s += row;
    }
    return s;
}

uint32_t crc32(const std::string& data) {
    static uint32_t table[256];
    static bool built = false;
    if (!built) {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
        built = true;
    }
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// ZIP archive whose members are stored (method 0).
std::string storedZip(const std::vector<std::pair<std::string, std::string>>& members) {
    const uint16_t dosTime = (12 << 11) | (0 << 5);             // 12:00:00
    const uint16_t dosDate = ((2026 - 1980) << 9) | (1 << 5) | 1;   // 2026-01-01
    std::string out, central;
    for (const auto& [name, data] : members) {
        uint32_t offset = static_cast<uint32_t>(out.size());
        uint32_t crc = crc32(data);
        put32(out, 0x04034B50);
        put16(out, 10);
        put16(out, 0);
        put16(out, 0);
        put16(out, dosTime);
        put16(out, dosDate);
        put32(out, crc);
        put32(out, static_cast<uint32_t>(data.size()));
        put32(out, static_cast<uint32_t>(data.size()));
        put16(out, static_cast<uint32_t>(name.size()));
        put16(out, 0);
        out += name;
        out += data;
        put32(central, 0x02014B50);
        put16(central, 20);
        put16(central, 10);
        put16(central, 0);
        put16(central, 0);
        put16(central, dosTime);
        put16(central, dosDate);
        put32(central, crc);
        put32(central, static_cast<uint32_t>(data.size()));
        put32(central, static_cast<uint32_t>(data.size()));
        put16(central, static_cast<uint32_t>(name.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, name.back() == '/' ? 0x10 : 0x20);
        put32(central, offset);
        central += name;
    }
    uint32_t centralOffset = static_cast<uint32_t>(out.size());
    out += central;
    put32(out, 0x06054B50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<uint32_t>(members.size()));
    put16(out, static_cast<uint32_t>(members.size()));
    put32(out, static_cast<uint32_t>(central.size()));
    put32(out, centralOffset);
    put16(out, 0);
    return out;
}

// A save's icon.sys: header, title in Shift-JIS full-width letters, no icon files.
std::string demoIconSys() {
    std::string s(964, '\0');
    std::memcpy(s.data(), "PS2D", 4);
    // Second title line starts after four double-byte characters.
    s[6] = 8;
    const unsigned char title[] = {0x82, 0x6A, 0x82, 0x6E, 0x82, 0x71, 0x82, 0x74,    // KORU
                                   0x82, 0x63, 0x82, 0x64, 0x82, 0x6C, 0x82, 0x6E};   // DEMO
    std::memcpy(s.data() + 0xC0, title, sizeof title);
    std::memcpy(s.data() + 0x104, "icon.ico", 8);
    std::memcpy(s.data() + 0x144, "icon.ico", 8);
    std::memcpy(s.data() + 0x184, "icon.ico", 8);
    return s;
}

}  // namespace

void layoutDemo(const std::string& root) {
    // Memory card 1 with one save.
    std::string save = root + "/mc0/BESLES-00000KORU";
    writeFile(save + "/icon.sys", demoIconSys());
    std::string data;
    for (int i = 0; i < 2048; ++i) data.push_back(static_cast<char>(i * 7));
    writeFile(save + "/KORU.DAT", data);
    cardStampTree(root + "/mc0");

    // USB storage: pictures, texts in several encodings, an archive.
    std::string mass = root + "/mass";
    writeFile(mass + "/PICTURES/GRADIENT.BMP", demoBmp24(96, 64));
    writeFile(mass + "/PICTURES/CHECKER.BMP", demoBmp8(64, 64));
    const std::string hello = "Hello from the Koru demo console.\r\nThis file is plain ASCII.\r\n";
    writeFile(mass + "/TEXT/ASCII.TXT", hello);
    // "konnichiwa" in hiragana: こんにちは
    writeFile(mass + "/TEXT/SJIS.TXT",
              "Shift-JIS: \x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD\r\n");
    writeFile(mass + "/TEXT/EUCJP.TXT",
              "EUC-JP: \xA4\xB3\xA4\xF3\xA4\xCB\xA4\xC1\xA4\xCF\n");
    writeFile(mass + "/TEXT/UTF8.TXT",
              "UTF-8: \xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF\n");
    writeFile(mass + "/DEMO.ZIP",
              storedZip({{"README.TXT", "A stored ZIP archive made by the host console.\r\n"},
                         {"DOCS/", ""},
                         {"DOCS/HELLO.TXT", hello}}));

    writeFile(root + "/host/README.TXT",
              "host: is the development host's folder.\r\n"
              "Put programs here and start them from the file browser.\r\n");

    std::error_code ec;
    fs::create_directories(root + "/hdd0/__common", ec);
    writeFile(root + "/hdd0/+OPL/conf_opl.cfg", "# partition of the demo console\n");
}

}  // namespace koru::host
