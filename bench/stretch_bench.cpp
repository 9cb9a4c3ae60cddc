// The scaler against a reference resizer (stb_image_resize, linear filter) and against a
// pixel-at-a-time loop over our own quantiser, on screen-sized pictures.
#include "image/image.h"
#include "image/stretch.h"

#include <benchmark/benchmark.h>
#include <stb/stb_image_resize.h>

#include <cstdint>
#include <vector>

using namespace koru;

namespace {

// A photo-like 32-bit picture: smooth gradients with some noise, opaque.
std::vector<uint8_t> picture(int w, int h) {
    // The seed restarts at 1 on every call, so each benchmark gets the same picture. Red ramps
    // across the picture with up to 15 added from the seed, and blue ramps along the diagonal with
    // up to 7 added.
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
    uint32_t seed = 1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1103515245 + 12345;
            uint8_t* q = &p[(static_cast<size_t>(y) * w + x) * 4];
            q[0] = static_cast<uint8_t>(x * 255 / w + (seed >> 28));
            q[1] = static_cast<uint8_t>(y * 255 / h);
            q[2] = static_cast<uint8_t>((x + y) * 127 / (w + h) + (seed >> 29));
            q[3] = 0x80;
        }
    return p;
}

// Enlarging 320 x 240 to 640 x 448, bilinear.
void StretchBilinearUp(benchmark::State& state) {
    const auto src = picture(320, 240);
    std::vector<uint8_t> dst(640 * 448 * 4);
    for (auto _ : state) {
        // This call differs from StretchNearestDown's only in the sizes and in the last argument,
        // which is 1 here and 0 there.
        stretchblt(dst.data(), src.data(), 640, 320, 448, 240, 4, 4, 0, 0, 0, 0, 640, 448, 320, 240, 0, 0, 1);
        // Keeps the writes to dst from being dropped as unused.
        benchmark::DoNotOptimize(dst.data());
    }
    // Items are destination pixels, 640 × 448 = 286,720 per iteration, so rates compare across
    // enlarging and reducing whatever the source size.
    state.SetItemsProcessed(state.iterations() * 640 * 448);
}
BENCHMARK(StretchBilinearUp)->Unit(benchmark::kMicrosecond);

void StbResizeLinearUp(benchmark::State& state) {
    const auto src = picture(320, 240);
    std::vector<uint8_t> dst(640 * 448 * 4);
    for (auto _ : state) {
        // Stride 0 means packed rows. With no alpha channel declared, all four bytes are filtered
        // independently with the triangle filter, clamped edges and no sRGB conversion.
        stbir_resize_uint8_generic(src.data(), 320, 240, 0, dst.data(), 640, 448, 0, 4, STBIR_ALPHA_CHANNEL_NONE, 0,
                                   STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE, STBIR_COLORSPACE_LINEAR, nullptr);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * 640 * 448);
}
BENCHMARK(StbResizeLinearUp)->Unit(benchmark::kMicrosecond);

// Fitting a 1600 x 1200 photo into 640 x 448, nearest.
void StretchNearestDown(benchmark::State& state) {
    // The source is 1600 × 1200 × 4 = 7,680,000 bytes, reduced about 2.5 times across and 2.68
    // times down.
    const auto src = picture(1600, 1200);
    std::vector<uint8_t> dst(640 * 448 * 4);
    for (auto _ : state) {
        stretchblt(dst.data(), src.data(), 640, 1600, 448, 1200, 4, 4, 0, 0, 0, 0, 640, 448, 1600, 1200, 0, 0, 0);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * 640 * 448);
}
BENCHMARK(StretchNearestDown)->Unit(benchmark::kMicrosecond);

void StbResizeLinearDown(benchmark::State& state) {
    const auto src = picture(1600, 1200);
    std::vector<uint8_t> dst(640 * 448 * 4);
    for (auto _ : state) {
        // The reference filters here, while StretchNearestDown picks pixels, so this pair compares
        // methods as well as code.
        stbir_resize_uint8_generic(src.data(), 1600, 1200, 0, dst.data(), 640, 448, 0, 4, STBIR_ALPHA_CHANNEL_NONE, 0,
                                   STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE, STBIR_COLORSPACE_LINEAR, nullptr);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * 640 * 448);
}
BENCHMARK(StbResizeLinearDown)->Unit(benchmark::kMicrosecond);

// The viewer's converted copy for a dithered 16-bit screen: 1:1, 32 to 16 bits.
void StretchTo16Dithered(benchmark::State& state) {
    const auto src = picture(640, 448);
    // The output uses 2 bytes per pixel (573,440 bytes). Besides that, the call differs by its 1:1
    // sizes and by the second-to-last argument being 1.
    std::vector<uint8_t> dst(640 * 448 * 2);
    for (auto _ : state) {
        stretchblt(dst.data(), src.data(), 640, 640, 448, 448, 2, 4, 0, 0, 0, 0, 640, 448, 640, 448, 0, 1, 0);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * 640 * 448);
}
BENCHMARK(StretchTo16Dithered)->Unit(benchmark::kMicrosecond);

// A yardstick for StretchTo16Dithered: the same picture and the same number of output pixels, with
// quantiseTo16 called once for each pixel together with its position.
void QuantiserPerPixel(benchmark::State& state) {
    const auto src = picture(640, 448);
    std::vector<uint16_t> dst(640 * 448);
    for (auto _ : state) {
        for (int y = 0; y < 448; ++y)
            for (int x = 0; x < 640; ++x) {
                const uint8_t* p = &src[(static_cast<size_t>(y) * 640 + x) * 4];
                // p[3] is widened to unsigned, because 0x80 shifted left by 24 gives 0x80000000,
                // which is past INT_MAX.
                const uint32_t c = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
                dst[static_cast<size_t>(y) * 640 + x] = quantiseTo16(c, x, y, 1, 0);
            }
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * 640 * 448);
}
BENCHMARK(QuantiserPerPixel)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
