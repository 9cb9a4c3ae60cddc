// Console root and device folders (placeholder).
#include "platform/host/host.h"

namespace koru::host {
int startConsole() { return 0; }
std::string deviceFolder(const std::string&) { return {}; }
int resolvePath(const char*, std::string&) { return -19; }
void layoutDemo(const std::string&) {}
}  // namespace koru::host
