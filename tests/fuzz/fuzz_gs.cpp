// Host graphics synthesizer: any sequence of register settings, primitives and transfers
// with any arguments stays inside video memory.
#include "platform/host/host.h"
#include "platform/platform.h"

#include <cstdint>
#include <cstring>
#include <vector>

using namespace koru::platform;

namespace {

// Turns the fuzz input into a run of host graphics synthesizer calls. Input reads the bytes in
// order and gives 0 once they run out, so every call gets complete arguments. The entry point
// resets the synthesizer, then each step takes one byte to pick one of thirteen operations
// (register settings, primitives, uploads and downloads, video mode and displayed buffer) and
// reads that operation's arguments after it. The draw buffer, scissor and mode set by earlier
// steps stay in place for the later ones.
struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    uint8_t byte() { return at < size ? data[at++] : 0; }
    // Mostly small numbers around the buffers' edges; a marked byte takes 32 raw bits.
    int number() {
        // A byte below 0x80 maps to (b - 0x40) * 3: 0x00 gives -192, 0x40 gives 0, 0x7F gives 189.
        const uint8_t b = byte();
        if (b & 0x80) {
            uint32_t v = 0;
            // The four following bytes are joined high byte first, so 0x80 00 00 01 00 gives 256.
            for (int i = 0; i < 4; ++i) v = v << 8 | byte();
            return static_cast<int>(v);
        }
        return (b - 0x40) * 3;
    }
    uint32_t address() {
        const uint8_t b = byte();
        // 0xFF lets a raw number through, which can be negative or lie far outside video memory.
        if (b == 0xFF) return static_cast<uint32_t>(number());
        // Counts down from the last byte of video memory in 0x1000 steps, less 0 to 63 bytes. For
        // example, b = 2 with a next byte of 0x45 gives kVideoMemorySize - 1 - 0x2000 - 5.
        return kVideoMemorySize - 1 - static_cast<uint32_t>(b) * 0x1000 - (byte() & 0x3F);
    }
    int psm() {
        static const int kFormats[] = {GS_PSM_CT32, GS_PSM_CT24, GS_PSM_CT16, GS_PSM_T8, GS_PSM_T4, 7};
        // Six entries, so byte % 6 reaches each of them.
        return kFormats[byte() % 6];
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    koru::host::options().headless = true;
    gsReset();
    Input in{data, size};
    std::vector<uint8_t> pixels;
    std::vector<uint32_t> picture;
    int steps = 0;
    // Ends when the input is used up or after 199 steps, whichever comes first.
    while (in.at < size && ++steps < 200) {
        switch (in.byte() % 13) {
            case 0: {
                uint32_t a = in.address();
                int w = in.number(), h = in.number();
                gsSetDrawBuffer(a, w, h, in.psm());
                break;
            }
            case 1: {
                int x1 = in.number(), y1 = in.number(), x2 = in.number();
                gsSetScissor(x1, y1, x2, in.number());
                break;
            }
            case 2: gsSetAlpha(in.byte() & 1); break;
            case 3: {
                int x1 = in.number(), y1 = in.number(), x2 = in.number(), y2 = in.number();
                gsFillRect(x1, y1, x2, y2, 0x40FF8000u ^ in.byte());
                break;
            }
            case 4: {
                int x1 = in.number(), y1 = in.number(), x2 = in.number(), y2 = in.number();
                gsLine(x1, y1, x2, y2, 0x80FFFFFFu, 0x20000000u | in.byte());
                break;
            }
            case 5: {
                int x = in.number();
                gsPoint(x, in.number(), 0x80123456u);
                break;
            }
            case 6: {
                int x1 = in.number(), y1 = in.number(), x2 = in.number();
                gsPoints2(x1, y1, 0x10FFFFFFu, x2, in.number(), 0x80000000u);
                break;
            }
            case 7: {
                GsTexture t{};
                t.address = in.address();
                t.rowWidth = in.number();
                t.width = in.number();
                t.height = in.number();
                t.psm = in.psm();
                t.clutAddress = in.address();
                t.modulate = in.byte() & 1;
                int c[8];
                // Each coordinate is number * 16 plus a 4-bit fraction, worked out unsigned so a
                // large raw number wraps instead of overflowing. For example, 3 and a byte of 0x25
                // give 53.
                for (int& v : c) v = static_cast<int>(static_cast<uint32_t>(in.number()) * 16u + (in.byte() & 15));
                gsSprite(t, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], 0x80808080u);
                break;
            }
            case 8: {
                GsVertex v[8];
                // A count of 0 to 8 always fits v, and 0 passes an empty strip.
                const int count = in.byte() % 9;
                for (int i = 0; i < count; ++i) {
                    int x = in.number(), y = in.number();
                    v[i] = GsVertex{x, y, 0x40000000u | in.byte() * 0x010101u};
                }
                gsTriangleStrip(v, count);
                break;
            }
            case 9:
            case 10: {
                const bool up = in.byte() & 1;
                uint32_t a = in.address();
                int rowWidth = in.number(), psm = in.psm(), x = in.number(), y = in.number();
                int w = in.byte() % 40, h = in.byte() % 40;
                // The buffer gives w * h pixels 4 bytes each, with w and h 0 to 39, whatever the
                // format. Downloads write into it.
                pixels.assign(static_cast<size_t>(w) * h * 4, 0x5A);
                if (up) gsUpload(a, rowWidth, psm, x, y, w, h, pixels.data());
                else gsDownload(a, rowWidth, psm, x, y, w, h, pixels.data());
                break;
            }
            case 11: {
                GsVideoMode m{};
                m.width = in.byte() * 3;
                m.height = in.byte() * 2;
                m.psm = in.psm();
                m.fieldRendering = in.byte() % 3;
                m.fbAddress[0] = in.address();
                m.fbAddress[1] = in.address();
                m.refreshHz = in.number();
                gsSetVideoMode(m);
                int w = 0, h = 0;
                // Reading the displayed picture right after the mode change scans out through the
                // new framebuffer addresses and sizes.
                koru::host::displayedPicture(picture, w, h);
                break;
            }
            case 12: gsSetDisplayed(in.byte()); break;
        }
    }
    return 0;
}
