// The picture decoders as records of one shape, and the generic info and decode steps over
// them. Log prefix "decode_image: ".
#include "image/decode.h"

#include "core/bytes.h"
#include "core/clock.h"
#include "image/bmp.h"
#include "image/gif.h"
#include "image/jpeg.h"
#include "image/png.h"
#include "platform/platform.h"

#include <cstring>

namespace koru {

namespace {

// The last info step's record, for a decode_image call without one.
struct LastInfo {
    const uint8_t* data;
    const ImageDecoder* decoder;
    ImageInfo info;
};
LastInfo g_last{};

// The PNG inside a PBP file: at the offset its header gives.
bool pbpPng(const uint8_t*& data, size_t& size) {
    // Needs at least the 16-byte header; the PNG's offset is the little-endian word at bytes 12 to
    // 15. For example, with size 100 and offset 40, data moves forward 40 bytes and size becomes
    // 60.
    if (!data || size < 16) return false;
    const uint32_t offset = le32(data + 12);
    // An offset at or past the end is refused, so at least one byte is left for the PNG step.
    if (offset >= size) return false;
    data += offset;
    size -= offset;
    return true;
}

// ---- The decoders in the common shape ----

int infoJpg(ImageInfo* info, const uint8_t* data, size_t size, void* work) { return info_JPG(work, info, size, data); }
// decode_JPG takes its arguments in its own order and gets only the pixel size; the frame count in
// the high bits is dropped.
int decodeJpg(void* dest, const uint8_t* data, size_t size, int pixelFrames, void* work, const ImageContext& ctx) {
    return decode_JPG(work, size, data, pixelFrames & 0xFF, dest, &ctx);
}
int infoPng(ImageInfo* info, const uint8_t* data, size_t size, void*) { return info_PNG(info, data, size); }
int decodePng(void* dest, const uint8_t* data, size_t size, int pixelFrames, void*, const ImageContext& ctx) {
    return decode_PNG(dest, data, size, pixelFrames, ctx);
}
// The && stops at a bad offset, so info_PNG is called only on a located PNG and 0 is returned
// otherwise.
int infoPbp(ImageInfo* info, const uint8_t* data, size_t size, void*) {
    return pbpPng(data, size) && info_PNG(info, data, size);
}
int decodePbp(void* dest, const uint8_t* data, size_t size, int pixelFrames, void*, const ImageContext& ctx) {
    // -1, the value decode_PNG-style steps use for data they refuse, when no PNG can be located.
    return pbpPng(data, size) ? decode_PNG(dest, data, size, pixelFrames, ctx) : -1;
}
int infoGif(ImageInfo* info, const uint8_t* data, size_t size, void*) { return info_GIF(info, data, size); }
int decodeGif(void* dest, const uint8_t* data, size_t size, int pixelFrames, void*, const ImageContext& ctx) {
    return decode_GIF(dest, data, size, pixelFrames, ctx);
}
int infoBmp(ImageInfo* info, const uint8_t* data, size_t size, void*) { return info_BMP(info, data, size); }
int decodeBmp(void* dest, const uint8_t* data, size_t size, int pixelFrames, void*, const ImageContext& ctx) {
    return decode_BMP(dest, data, size, pixelFrames & 0xFF, ctx);
}
int infoPs2(ImageInfo* info, const uint8_t* data, size_t size, void*) { return info_PS2ICO(info, data, size); }
int decodePs2(void* dest, const uint8_t* data, size_t size, int, void*, const ImageContext&) {
    return ps2ico(dest, data, size);
}
int infoPs1(ImageInfo* info, const uint8_t* data, size_t size, void*) { return info_PS1ICO(info, data, size); }
int decodePs1(void* dest, const uint8_t* data, size_t size, int, void*, const ImageContext& ctx) {
    return decode_PS1ICO(dest, data, size, ctx);
}

// A work area from the context for the length of one step.
struct Work {
    const ImageContext& ctx;
    void* block;
    // The block is null both when no bytes are asked for and when ctx.alloc fails; callers tell
    // these apart by checking decoder.work.
    Work(const ImageContext& c, size_t bytes) : ctx(c), block(bytes ? c.alloc(bytes) : nullptr) {}
    ~Work() {
        if (block) ctx.release(block);
    }
    // Copying is deleted so that the block is released exactly once, by the destructor.
    Work(const Work&) = delete;
    Work& operator=(const Work&) = delete;
};

}  // namespace

// JPEG is the only decoder here with a work area; PBP shares PNG's names and kind, so only the
// record address tells them apart.
const ImageDecoder decoderJPG{"JPEG", "JPG", IMAGE_JPEG, kJpegWorkArea, infoJpg, decodeJpg};
const ImageDecoder decoderPNG{"PNG", "PNG", IMAGE_PNG, 0, infoPng, decodePng};
const ImageDecoder decoderPBP{"PNG", "PNG", IMAGE_PNG, 0, infoPbp, decodePbp};
const ImageDecoder decoderGIF{"GIF", "GIF", IMAGE_GIF, 0, infoGif, decodeGif};
const ImageDecoder decoderBMP{"BMP", "BMP", IMAGE_BMP, 0, infoBmp, decodeBmp};
const ImageDecoder decoderPS2ICO{"PS2 icon", "PS2ICO", IMAGE_PS2ICO, 0, infoPs2, decodePs2};
const ImageDecoder decoderPS1ICO{"PS1 icon", "PS1ICO", IMAGE_PS1ICO, 0, infoPs1, decodePs1};

int info_image(const ImageDecoder& decoder, ImageInfo* info, const uint8_t* data, size_t size, const ImageContext& ctx) {
    // A null record returns 0 without touching g_last.
    if (!info) return 0;
    *info = ImageInfo{};
    int ok = 0;
    const Work work(ctx, decoder.work);
    // When a work area is needed but could not be had, the decoder is not called, so info stays
    // cleared and 0 is returned.
    if (!decoder.work || work.block) ok = decoder.info(info, data, size, work.block);
    // Recorded on failure too, so a later decode_image on the same data falls back to this cleared
    // or partly filled record.
    g_last = LastInfo{data, &decoder, *info};
    return ok;
}

int decode_image(const ImageDecoder& decoder, void* dest, const uint8_t* data, size_t size, int pixelFrames,
                 const ImageContext& ctx, const ImageInfo* info, bool* transparent) {
    const int start = frameClock();
    const int pixelSize = pixelFrames & 0xFF;
    // Stays -2 only when the decoder was never called because its work area could not be had.
    int rc = -2;
    {
        // Scoped so the work area is released before the time is logged and the pixels are
        // scanned.
        const Work work(ctx, decoder.work);
        if (!decoder.work || work.block) rc = decoder.decode(dest, data, size, pixelFrames, work.block, ctx);
    }
    platform::dbgprintf("decode_image: decoded time %ld frames\n", static_cast<long>(frameClock() - start));
    // The fallback needs the same data pointer and the same decoder record; equal bytes at another
    // address do not match.
    if (!info && g_last.data == data && g_last.decoder == &decoder) info = &g_last.info;
    bool seeThrough = false;
    if (rc == 0 && info) {
        const bool scan = info->kind == IMAGE_GIF || (info->kind == IMAGE_PNG && (info->flags & 4));
        // A frame count of 0 counts as one frame. For example, pixelFrames 0x0304 gives pixel size
        // 4 and 3 frames, so width × height × 3 pixels are scanned.
        const int frames = pixelFrames >> 8 > 0 ? pixelFrames >> 8 : 1;
        if (scan)
            seeThrough = scanTransparency(dest, static_cast<size_t>(info->width) * info->height * frames, pixelSize,
                                          *ctx.palette) != 0;
    }
    if (transparent) *transparent = seeThrough;
    return rc;
}

int scanTransparency(const void* pixels, size_t count, int pixelSize, const ImagePalette& palette) {
    const auto* p = static_cast<const uint8_t*>(pixels);
    // Only the low four bits choose the case, and pixel size 3 falls to the default, since 24-bit
    // pixels carry no alpha.
    switch (pixelSize & 15) {
    case 1: {
        // Marking the used indices first means each palette entry is tested once, so the cost is
        // count + 256 rather than a lookup per pixel.
        bool used[256] = {};
        for (size_t i = 0; i < count; ++i) used[p[i]] = true;
        for (int i = 0; i < 256; ++i)
            if (used[i] && (static_cast<uint32_t>(palette.colour[i]) >> 24) < 0x80) return 1;
        return 0;
    }
    case 2:
        for (size_t i = 0; i < count; ++i)
            if (!(p[2 * i + 1] & 0x80)) return 1;
        return 0;
    case 4:
        for (size_t i = 0; i < count; ++i)
            if (p[4 * i + 3] < 0x80) return 1;
        return 0;
    default:
        return 0;
    }
}

}  // namespace koru
