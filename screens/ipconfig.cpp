// Network configuration: IPCONFIG.DAT, the adapter's arguments, and its editing screen.
#include "screens/ipconfig.h"

#include "core/pads.h"
#include "core/path.h"
#include "display/draw.h"
#include "ui/keyboard.h"
#include "settings/message.h"
#include "platform/platform.h"
#include "ui/listscreen.h"
#include "settings/settings.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace koru {

namespace {

// Written in the same SYS-CONF folder as IPCONFIG.DAT and renamed over it, so a failed write
// leaves the old file in place; writeSafely removes it both before and after a failed attempt.
constexpr char kIpTempName[] = "IPCONFIG.TMP";

// The editing screen's list; brought back by resetIpConfig.
ListScreen g_ipList;

// Packs the three values into args, each followed by a zero byte. strnlen caps each at 15 bytes,
// so args never exceeds 3 * 16 = 48 bytes. Example with the built-in values: 12 + 13 + 11 bytes
// plus 3 zeros gives argsLength 39. The summary pads each value to 15 columns.
void rebuild(IpConfig& c) {
    int at = 0;
    for (const char* value : {c.address, c.mask, c.gateway}) {
        const int n = static_cast<int>(strnlen(value, kIpValueMax - 1));
        std::memcpy(c.args + at, value, static_cast<size_t>(n));
        at += n;
        c.args[at++] = 0;
    }
    c.argsLength = at;
    std::snprintf(c.summary, sizeof c.summary, "Net Config:  %-15s %-15s %-15s", c.address, c.mask, c.gateway);
}

// Touches only the three values; args and summary stay as they were until rebuild runs.
void setValues(IpConfig& c, const char* address, const char* mask, const char* gateway) {
    copyText(c.address, kIpValueMax, address);
    copyText(c.mask, kIpValueMax, mask);
    copyText(c.gateway, kIpValueMax, gateway);
}

IpConfig builtIn() {
    IpConfig c{};
    setValues(c, kIpDefaultAddress, kIpDefaultMask, kIpDefaultGateway);
    rebuild(c);
    return c;
}

// Writes the whole text to a new or truncated file; true when every byte went out.
bool writeWhole(const char* path, const char* text, int length, bool* created) {
    // `created` reports whether the open succeeded, so writeSafely can remove a file that this
    // call brought into being. The result is true only when the write count equals `length` and
    // the close succeeds.
    const int fd = platform::open(path, platform::FIO_O_WRONLY | platform::FIO_O_CREAT | platform::FIO_O_TRUNC);
    if (created) *created = fd >= 0;
    if (fd < 0) return false;
    const int written = platform::write(fd, text, length);
    const bool closed = platform::close(fd) >= 0;
    return written == length && closed;
}

// The old file's bytes (at most 4 KB: it is three short values); -1 when it cannot be read.
int readOld(const char* path, char* out, int size) {
    // Reads until the buffer is full, end of file or an error. A full buffer returns `size`, which
    // the caller treats as possibly cut short.
    const int fd = platform::open(path, platform::FIO_O_RDONLY);
    if (fd < 0) return -1;
    int got = 0;
    while (got < size) {
        const int n = platform::read(fd, out + got, size - got);
        if (n < 0) {
            got = -1;
            break;
        }
        if (n == 0) break;
        got += n;
    }
    platform::close(fd);
    return got;
}

// Written beside the old file and renamed over it; where the card cannot rename, written in
// place with the old bytes put back should the write fail.
bool writeSafely(const char* folder, const char* path, const char* text, int length) {
    char temp[64];
    std::snprintf(temp, sizeof temp, "%s/%s", folder, kIpTempName);
    // Clears any temp file left behind earlier before writing a new one.
    platform::remove(temp);
    if (writeWhole(temp, text, length, nullptr) && platform::rename(temp, path) == 0) return true;
    platform::remove(temp);

    char old[4096];
    const bool existed = [&] {
        const int fd = platform::open(path, platform::FIO_O_RDONLY);
        if (fd < 0) return false;
        platform::close(fd);
        return true;
    }();
    int oldLength = 0;
    if (existed) {
        oldLength = readOld(path, old, sizeof old);
        // A read that fills all 4096 bytes may be incomplete, and putting back a partial file
        // would lose bytes, so the function gives up before touching the file.
        if (oldLength < 0 || oldLength == static_cast<int>(sizeof old)) return false;   // could not be undone
    }
    bool created = false;
    // Fallback write in place. On failure it restores the old bytes, or removes a file that did
    // not exist before.
    if (writeWhole(path, text, length, &created)) return true;
    if (existed)
        writeWhole(path, old, oldLength, nullptr);
    else if (created)
        platform::remove(path);
    return false;
}

bool isPs2Card(int port) {
    char card[8];
    // Gives "mc0:" or "mc1:" for configCardAccepts.
    std::snprintf(card, sizeof card, "mc%d:", port);
    return configCardAccepts(card);
}

}  // namespace

// Holds the built-in values, with args and summary already built, before any file is read.
IpConfig ipConfig = builtIn();

void resetIpConfig() {
    ipConfig = builtIn();
    g_ipList = ListScreen{};
}

int ipConfigPort() {
    const int port = configPort();
    // Any other port falls back to card 0. For example, 2 gives 0.
    return port == 0 || port == 1 ? port : 0;
}

void ipConfigPath(char* out, size_t size) {
    std::snprintf(out, size, "mc%d:/SYS-CONF/IPCONFIG.DAT", ipConfigPort());
}

void parseIpConfig(const char* data, size_t size) {
    if (data && size > 0) {
        // A zero after the last byte read, and room for two more empty values behind it,
        // so that a value running to the end of the buffer leaves the others empty.
        char buffer[kIpFileRead + 3] = {};
        // At most 47 bytes are taken. The three zero bytes after them keep each strlen inside the
        // buffer. Example: 47 bytes with no separator give all 47 to the address, and the mask and
        // gateway land on buffer[48] and buffer[49], both empty. Two separators in a row also
        // leave the following value empty.
        const size_t n = size < static_cast<size_t>(kIpFileRead) ? size : static_cast<size_t>(kIpFileRead);
        std::memcpy(buffer, data, n);
        for (size_t i = 0; i < n; ++i)
            if (buffer[i] == ' ' || buffer[i] == '\r' || buffer[i] == '\n') buffer[i] = 0;
        const char* address = buffer;
        const char* mask = address + std::strlen(address) + 1;
        const char* gateway = mask + std::strlen(mask) + 1;
        setValues(ipConfig, address, mask, gateway);
    }
    // Runs even when no data came in, so args and summary always match the current values.
    rebuild(ipConfig);
}

void readIpConfig() {
    char path[64];
    ipConfigPath(path, sizeof path);
    char data[kIpFileRead] = {};
    int got = 0;
    const int fd = platform::open(path, platform::FIO_O_RDONLY);
    if (fd >= 0) {
        got = platform::read(fd, data, kIpFileRead);
        platform::close(fd);
    }
    // A failed or empty read passes size 0, which keeps the previous values.
    parseIpConfig(data, got > 0 ? static_cast<size_t>(got) : 0);
}

int saveIpConfig(char* message) {
    const int port = ipConfigPort();
    char path[64];
    ipConfigPath(path, sizeof path);
    // The message is preset to the failure text, so every early return leaves it as the status.
    std::snprintf(message, kSettingPath, "%s %s", path, koru::message(MSG_SAVE_FAILED_173));
    if (!isPs2Card(port)) return -1;
    char folder[32];
    std::snprintf(folder, sizeof folder, "mc%d:/SYS-CONF", port);
    // Opening the folder only tests whether it exists; if it does not, it is created.
    const int fd = platform::dopen(folder);
    if (fd >= 0)
        platform::dclose(fd);
    else if (platform::mkdir(folder) < 0)
        return -1;
    // Three values of at most 15 characters each, two blanks and a terminator fit in 51 bytes.
    char text[3 * kIpValueMax + 3];
    const int length = std::snprintf(text, sizeof text, "%s %s %s", ipConfig.address, ipConfig.mask, ipConfig.gateway);
    if (!writeSafely(folder, path, text, length)) {
        platform::dbgprintf("ipconfig: could not write %s\n", path);
        return -1;
    }
    std::snprintf(message, kSettingPath, "%s %s", path, koru::message(MSG_SAVED));
    return 0;
}

namespace {

enum { ROW_ADDRESS, ROW_MASK, ROW_GATEWAY, ROW_DEFAULT, ROW_OK, ROW_CANCEL, ROWS };

// The editing screen: the three values, the built-in ones, OK saves, CANCEL puts back what
// was there.
class IpConfigRows final : public ListRows {
public:
    // kept_ is the snapshot taken when the screen opens; CANCEL restores it.
    explicit IpConfigRows(char* message) : message_(message), kept_(ipConfig) {}

    ListStep act(ListScreen& s, uint16_t fresh) override {
        if (!(fresh & PAD_CIRCLE)) return LIST_STAY;
        // The rows ROW_ADDRESS to ROW_GATEWAY are 0 to 2, so s.selected indexes this array
        // directly.
        char* values[3] = {ipConfig.address, ipConfig.mask, ipConfig.gateway};
        switch (s.selected) {
        case ROW_ADDRESS:
        case ROW_MASK:
        case ROW_GATEWAY: {
            char edit[kIpValueMax];
            copyText(edit, sizeof edit, values[s.selected]);
            // Only a keyboard result of SKBD_ENTER replaces the value; any other result leaves it
            // as it was.
            if (keyboard(edit, kIpValueMax) == SKBD_ENTER) copyText(values[s.selected], kIpValueMax, edit);
            setRedraw();
            return LIST_STAY;
        }
        case ROW_DEFAULT:
            setValues(ipConfig, kIpDefaultAddress, kIpDefaultMask, kIpDefaultGateway);
            return LIST_STAY;
        case ROW_OK:
            // The screen is left whatever the save returns; the message carries the outcome.
            saveIpConfig(message_);
            return LIST_LEAVE;
        case ROW_CANCEL:
            ipConfig = kept_;
            // Clears the status line.
            message_[0] = 0;
            return LIST_LEAVE;
        default:
            return LIST_STAY;
        }
    }

    void show(ListScreen& s) override {
        listRow(s, ROW_ADDRESS, "%s: %s", message(MSG_IP_ADDRESS), ipConfig.address);
        listRow(s, ROW_MASK, "%s: %s", message(MSG_NETMASK), ipConfig.mask);
        listRow(s, ROW_GATEWAY, "%s: %s", message(MSG_GATEWAY), ipConfig.gateway);
        listRow(s, ROW_DEFAULT, "%s", message(MSG_LOAD_DEFAULT_IPCONFIG));
        listRow(s, ROW_OK, "%s", message(MSG_OK));
        listRow(s, ROW_CANCEL, "%s", message(MSG_CANCEL));
        // The three value rows show the edit help; the other rows show OK.
        listHelp(s, KORU_CIRCLE ":%s", message(s.selected <= ROW_GATEWAY ? MSG_EDIT_382 : MSG_OK));
    }

private:
    char* message_;
    const IpConfig kept_;
};

}  // namespace

void ipConfigScreen(char* message) {
    ListScreen& s = g_ipList;
    listStartOkCancel(s, ROWS, ROW_OK, ROW_CANCEL, PAD_TRIANGLE);
    listTitle(s, "IPCONFIG");
    // A new IpConfigRows is made on each call, so CANCEL returns to the values held at this entry.
    IpConfigRows rows(message);
    listRun(s, rows);
}

}  // namespace koru
