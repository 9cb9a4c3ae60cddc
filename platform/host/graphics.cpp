// Host graphics synthesizer (placeholder).
#include "platform/platform.h"
#include "platform/host/host.h"
#include "platform/host/internal.h"

namespace koru::host {
int refreshRate() { return 60; }
void graphicsReset() {}
void displayedPicture(std::vector<uint32_t>& pixels, int& width, int& height) {
    pixels.clear();
    width = height = 0;
}
int writeShot(const std::string&) { return -1; }
}  // namespace koru::host

namespace koru::platform {
static uint8_t g_vram[kVideoMemorySize];
void gsReset() {}
void gsSetVideoMode(const GsVideoMode&) {}
void gsSetDisplayed(int) {}
void gsSetDrawBuffer(uint32_t, int, int, int) {}
void gsSetScissor(int, int, int, int) {}
void gsSetAlpha(bool) {}
void gsSetDither(bool) {}
void gsFillRect(int, int, int, int, uint32_t) {}
void gsLine(int, int, int, int, uint32_t, uint32_t) {}
void gsPoint(int, int, uint32_t) {}
void gsPoints2(int, int, uint32_t, int, int, uint32_t) {}
void gsSprite(const GsTexture&, int, int, int, int, int, int, int, int, uint32_t) {}
void gsTriangleStrip(const GsVertex*, int) {}
void gsUpload(uint32_t, int, int, int, int, int, int, const void*) {}
void gsDownload(uint32_t, int, int, int, int, int, int, void*) {}
void gsFinish() {}
const uint8_t* gsVideoMemory() { return g_vram; }
}  // namespace koru::platform
