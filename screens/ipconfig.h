// Network configuration: the adapter's fixed address, mask and gateway, kept in
// "mc%d:/SYS-CONF/IPCONFIG.DAT", the module arguments and summary line built from them, and
// the screen that edits and saves them ("MISC/IPCONFIG").
#pragma once

#include <cstddef>

namespace koru {

constexpr int kIpValueMax = 16;   // 15 characters and the terminator
constexpr int kIpFileRead = 47;   // bytes of the file read at most
constexpr int kIpArgsMax = 3 * kIpValueMax;

struct IpConfig {
    char address[kIpValueMax];
    char mask[kIpValueMax];
    char gateway[kIpValueMax];
    char args[kIpArgsMax];   // address, mask and gateway, each followed by a zero byte
    int argsLength;          // the three lengths plus 3
    char summary[80];        // "Net Config:  %-15s %-15s %-15s"
};
extern IpConfig ipConfig;

// Built-in values before any file is read.
constexpr char kIpDefaultAddress[] = "192.168.0.10";
constexpr char kIpDefaultMask[] = "255.255.255.0";
constexpr char kIpDefaultGateway[] = "192.168.0.1";

// Back to the built-in values (console reset), argument block and summary rebuilt, and the
// editing screen to its first state.
void resetIpConfig();

// The card the file is on: the program's own card when started from one, else the first
// card present and formatted; 0 when that gives neither 0 nor 1.
int ipConfigPort();
// "mc%d:/SYS-CONF/IPCONFIG.DAT" of that card.
void ipConfigPath(char* out, size_t size);

// Takes the values from the bytes of an IPCONFIG.DAT (the first 47 are used): blanks,
// carriage returns and line feeds separate them, each is cut to 15 characters. Nothing read
// (size 0) keeps the previous values. Rebuilds the argument block and the summary either way.
void parseIpConfig(const char* data, size_t size);

// Reads the file of the chosen card if it opens; rebuilds the argument block and summary.
void readIpConfig();

// Writes "%s %s %s" (address, mask, gateway) to the chosen card, creating "SYS-CONF" when it
// is missing; only to a PS2 memory card. The old file stays whole when the write fails.
// `message` (512 bytes) gets "%s %s" with the path and "Saved" or "Save Failed". 0 or -1.
int saveIpConfig(char* message);

// The editing screen; its result goes into `message` (the status line).
void ipConfigScreen(char* message);

}  // namespace koru
