// The generic decoder pair over every picture type. Log prefix "decode_image: ".
#include "image/decode.h"

#include "core/bytes.h"
#include "core/clock.h"
#include "image/bmp.h"
#include "image/gif.h"
#include "image/jpeg.h"
#include "image/png.h"
#include "platform/platform.h"
#include "core/filetype.h"

#include <cstring>

namespace koru {

namespace {

// The last info step's record, for a decode_image call without one.
struct LastInfo {
    const uint8_t* data;
    int type;
    ImageInfo info;
};
LastInfo g_last{};

// The PNG inside a PBP file: at the offset its header gives.
bool pbpPng(const uint8_t*& data, size_t& size) {
    if (!data || size < 16) return false;
    const uint32_t offset = le32(data + 12);
    if (offset >= size) return false;
    data += offset;
    size -= offset;
    return true;
}

}  // namespace

bool imageDecoderBuilt(int type) {
    switch (type) {
    case FT_BMP:
    case FT_ICO:
    case FT_PS1:
    case FT_PNG:
    case FT_PBP:
    case FT_JPG:
    case FT_GIF:
        return true;
    default:
        return false;
    }
}

const char* imageDecoderName(int type) {
    switch (type) {
    case FT_JPG: return "JPEG";
    case FT_PNG:
    case FT_PBP: return "PNG";
    case FT_GIF: return "GIF";
    case FT_BMP: return "BMP";
    case FT_ICO: return "PS2 icon";
    case FT_PS1: return "PS1 icon";
    default: return "image";
    }
}

int info_image(ImageInfo* info, const uint8_t* data, size_t size, int type, const ImageContext& ctx) {
    if (!info) return 0;
    *info = ImageInfo{};
    int ok = 0;
    switch (type) {
    case FT_BMP: ok = info_BMP(info, data, size); break;
    case FT_ICO: ok = info_PS2ICO(info, data, size); break;
    case FT_PS1: ok = info_PS1ICO(info, data, size); break;
    case FT_GIF: ok = info_GIF(info, data, size); break;
    case FT_PBP:
    case FT_PNG: {
        const uint8_t* png = data;
        size_t pngSize = size;
        ok = (type == FT_PNG || pbpPng(png, pngSize)) && info_PNG(info, png, pngSize);
        break;
    }
    case FT_JPG: {
        void* work = ctx.alloc(kJpegWorkArea);
        if (!work) break;
        ok = info_JPG(work, info, size, data);
        ctx.release(work);
        break;
    }
    default: break;
    }
    g_last = LastInfo{data, type, *info};
    return ok;
}

int decode_image(void* dest, const uint8_t* data, size_t size, int type, int pixelFrames, const ImageContext& ctx,
                 const ImageInfo* info, bool* transparent) {
    const int start = frameClock();
    const int pixelSize = pixelFrames & 0xFF;
    int rc = -1;
    switch (type) {
    case FT_BMP: rc = decode_BMP(dest, data, size, pixelSize, ctx); break;
    case FT_ICO: rc = ps2ico(dest, data, size); break;
    case FT_PS1: rc = decode_PS1ICO(dest, data, size, ctx); break;
    case FT_GIF: rc = decode_GIF(dest, data, size, pixelFrames, ctx); break;
    case FT_PBP:
    case FT_PNG: {
        const uint8_t* png = data;
        size_t pngSize = size;
        if (type == FT_PNG || pbpPng(png, pngSize)) rc = decode_PNG(dest, png, pngSize, pixelFrames, ctx);
        break;
    }
    case FT_JPG: {
        void* work = ctx.alloc(kJpegWorkArea);
        if (!work) {
            rc = -2;
            break;
        }
        rc = decode_JPG(work, size, data, pixelSize, dest);
        ctx.release(work);
        break;
    }
    default: break;
    }
    platform::dbgprintf("decode_image: decoded time %ld frames\n", static_cast<long>(frameClock() - start));
    if (!info && g_last.data == data && g_last.type == type) info = &g_last.info;
    bool seeThrough = false;
    if (rc == 0 && info) {
        const bool scan = info->kind == IMAGE_GIF || (info->kind == IMAGE_PNG && (info->flags & 4));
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
    switch (pixelSize & 15) {
    case 1: {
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
