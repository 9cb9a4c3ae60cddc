#include "core/clock.h"

namespace koru {

namespace {
// Read by the main flow, written by the vertical-blank handler.
volatile int g_frames = 0;
}  // namespace

int frameClock() { return g_frames; }

void tickFrameClock() { g_frames = g_frames + 1; }

}  // namespace koru
