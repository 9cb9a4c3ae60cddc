// Host window: shows the displayed picture scaled with the mode's aspect, and turns the
// keyboard and game controllers into pad port 0 and typed text into the USB keyboard.
// Headless runs never touch SDL; a build without SDL has no window at all.
#include "platform/host/internal.h"
#include "platform/host/host.h"

#include <cstdio>

#if KORU_SDL
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host/keymap.h"

// The ROM font the host console carries: its glyphs draw the key map.
extern const unsigned char koru_rom_krom[];
extern const size_t koru_rom_krom_size;
#endif

namespace koru::host {
namespace {

[[noreturn]] void noDisplay() {
    std::fprintf(stderr,
                 "koru: no display found for a window; run headless: koru --headless --frames 120 --shot 60:home.png "
                 "(or a command: koru ls mc0:/)\n");
    endRun(1);
}

}  // namespace
}  // namespace koru::host

#if KORU_SDL

namespace koru::host {
namespace {

// Pad bits of port 0 (active high), as the system numbers them.
constexpr uint16_t kSelect = 0x0001, kL3 = 0x0002, kR3 = 0x0004, kStart = 0x0008;
constexpr uint16_t kUp = 0x0010, kRight = 0x0020, kDown = 0x0040, kLeft = 0x0080;
constexpr uint16_t kL2 = 0x0100, kR2 = 0x0200, kL1 = 0x0400, kR1 = 0x0800;
constexpr uint16_t kTriangle = 0x1000, kCircle = 0x2000, kCross = 0x4000, kSquare = 0x8000;

// Controller buttons by position: south is CROSS, east CIRCLE, west SQUARE, north TRIANGLE.
constexpr struct {
    SDL_GameControllerButton button;
    uint16_t bit;
} kControllerButtons[] = {
    {SDL_CONTROLLER_BUTTON_A, kCross},          {SDL_CONTROLLER_BUTTON_B, kCircle},
    {SDL_CONTROLLER_BUTTON_X, kSquare},         {SDL_CONTROLLER_BUTTON_Y, kTriangle},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, kL1},  {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, kR1},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, kL3},     {SDL_CONTROLLER_BUTTON_RIGHTSTICK, kR3},
    {SDL_CONTROLLER_BUTTON_START, kStart},      {SDL_CONTROLLER_BUTTON_BACK, kSelect},
    {SDL_CONTROLLER_BUTTON_DPAD_UP, kUp},       {SDL_CONTROLLER_BUTTON_DPAD_DOWN, kDown},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, kLeft},   {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, kRight},
};
// Half way: triggers count as pressed, the left stick as a direction.
constexpr int kAxisThreshold = 16384;

struct WindowState {
    bool tried = false;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int textureWidth = 0, textureHeight = 0;
    std::vector<uint32_t> picture;
    int pictureWidth = 0, pictureHeight = 0;
    uint64_t shownGeneration = 0;   // picture generation in the texture; 0 = none
    bool needPresent = true;        // exposed, resized or a new picture
    bool heldHalf = false;          // a half-drawn picture was held back one blank
    bool controllersOpened = false;
    SDL_Scancode helpKey = SDL_SCANCODE_UNKNOWN;
    bool showKeys = false;          // the help key is held: the key map lies over the picture
    SDL_Texture* keyMap = nullptr;
    SDL_Scancode keys[std::size(kKeyMap)] = {};
    // Buttons pressed since the last poll: a tap shorter than a frame still counts once.
    uint16_t latched = 0;
    std::vector<SDL_GameController*> controllers;
};
WindowState g_window;

// ---- Key map (held F1) ----

// ROM font cells: double-byte glyphs 16x15 from offset 0 (2 bytes a row), ASCII 8x15 from
// kKromAscii (a byte a row), leftmost pixel in the top bit.
constexpr size_t kKromAscii = 0x198DE;
constexpr int kGlyphRows = 15, kCell = 8, kLine = 18, kMargin = 12;
// The pad symbols' glyphs, by their place in the ROM font's block table.
constexpr struct {
    uint16_t bit;
    int glyph;
} kSymbols[] = {{kCross, 62}, {kCircle, 90}, {kSquare, 95}, {kTriangle, 97}};

// One line of the map: ASCII text, with room at `symbolAt` for a pad symbol's glyph.
struct MapLine {
    std::string text;
    int symbolAt = -1;   // column of a pad symbol, or -1
    int glyph = 0;
};

std::vector<MapLine> keyMapLines() {
    std::vector<MapLine> lines;
    lines.push_back({"Keys of pad port 0 (release F1 to go on)"});
    lines.push_back({""});
    for (const auto& k : kKeyMap) {
        MapLine l;
        std::string key = k.key;
        if (key == "Return") key = "Enter";
        key.resize(std::max<size_t>(key.size(), 11), ' ');
        l.text = "  " + key;
        for (const auto& sym : kSymbols)
            if (sym.bit == k.button) {
                l.symbolAt = static_cast<int>(l.text.size());
                l.glyph = sym.glyph;
                l.text += "   ";
            }
        l.text += k.label;
        lines.push_back(l);
    }
    lines.push_back({std::string("  ") + kQuitKey + "        quit Koru"});
    lines.push_back({std::string("  ") + kHelpKey + "         this map, while held"});
    return lines;
}

void putGlyph(std::vector<uint32_t>& px, int stride, int x, int y, const uint8_t* rows, int bytesPerRow) {
    for (int r = 0; r < kGlyphRows; ++r)
        for (int b = 0; b < bytesPerRow * 8; ++b)
            if (rows[r * bytesPerRow + b / 8] & (0x80 >> (b % 8))) px[static_cast<size_t>((y + r) * stride + x + b)] = 0xFFFFFFFFu;
}

// The map as RGBA pixels on a dark, slightly transparent ground.
SDL_Texture* makeKeyMap(SDL_Renderer* renderer) {
    const std::vector<MapLine> lines = keyMapLines();
    size_t columns = 0;
    for (const auto& l : lines) columns = std::max(columns, l.text.size());
    const int w = static_cast<int>(columns) * kCell + 2 * kMargin, h = static_cast<int>(lines.size()) * kLine + 2 * kMargin;
    std::vector<uint32_t> px(static_cast<size_t>(w) * h, 0xE0201810u);   // A B G R in memory order RGBA
    for (int x = 0; x < w; ++x) px[static_cast<size_t>(x)] = px[static_cast<size_t>((h - 1) * w + x)] = 0xFFFFFFFFu;
    for (int y = 0; y < h; ++y) px[static_cast<size_t>(y * w)] = px[static_cast<size_t>(y * w + w - 1)] = 0xFFFFFFFFu;
    for (size_t i = 0; i < lines.size(); ++i) {
        const int y = kMargin + static_cast<int>(i) * kLine;
        const MapLine& l = lines[i];
        for (size_t c = 0; c < l.text.size(); ++c) {
            const unsigned char ch = static_cast<unsigned char>(l.text[c]);
            const size_t at = kKromAscii + (ch - 0x20u) * kGlyphRows;
            if (ch > 0x20 && ch < 0x7F && at + kGlyphRows <= koru_rom_krom_size)
                putGlyph(px, w, kMargin + static_cast<int>(c) * kCell, y, koru_rom_krom + at, 1);
        }
        const size_t at = static_cast<size_t>(l.glyph) * 2 * kGlyphRows;
        if (l.symbolAt >= 0 && at + 2 * kGlyphRows <= koru_rom_krom_size)
            putGlyph(px, w, kMargin + l.symbolAt * kCell, y, koru_rom_krom + at, 2);
    }
    SDL_Texture* t = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, w, h);
    if (!t) return nullptr;
    SDL_UpdateTexture(t, nullptr, px.data(), w * 4);
    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
    return t;
}

// Width / height the picture is shown with: television modes keep the television's shape.
double aspectOf(int outputMode, int width, int height) {
    switch (outputMode) {
        case 0x02: case 0x03:             // NTSC, PAL
        case 0x82: case 0x83:             // their DVD variants
        case 0x50: case 0x53: case 0xD0:  // 480p, 576p, DVD 480p: standard-definition televisions too
            return 4.0 / 3.0;
        case 0x51: case 0x52:             // 1080i, 720p
            return 16.0 / 9.0;
        default:
            return height > 0 ? static_cast<double>(width) / height : 4.0 / 3.0;
    }
}

void openController(int index) {
    if (!SDL_IsGameController(index)) return;
    SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
    for (SDL_GameController* c : g_window.controllers)
        if (SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c)) == id) return;
    if (SDL_GameController* c = SDL_GameControllerOpen(index)) g_window.controllers.push_back(c);
}

void closeController(SDL_JoystickID id) {
    auto& list = g_window.controllers;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(*it)) == id) {
            SDL_GameControllerClose(*it);
            list.erase(it);
            return;
        }
    }
}

// Fetches the picture when it changed; true when the texture holds something to show.
bool refreshTexture() {
    WindowState& g = g_window;
    const uint64_t generation = pictureGeneration();
    if (generation == g.shownGeneration) return g.texture != nullptr;
    // Half a frame waits one blank for its other field, which a screen draws next; a
    // screen that draws only one field is shown at the next blank all the same.
    if (pictureHalfDrawn() && !g.heldHalf && g.texture) {
        g.heldHalf = true;
        return true;
    }
    g.heldHalf = false;
    pictureTaken();
    displayedPicture(g.picture, g.pictureWidth, g.pictureHeight);
    g.shownGeneration = generation;
    g.needPresent = true;
    if (g.pictureWidth <= 0 || g.pictureHeight <= 0) return g.texture != nullptr;
    if (!g.texture || g.textureWidth != g.pictureWidth || g.textureHeight != g.pictureHeight) {
        if (g.texture) SDL_DestroyTexture(g.texture);
        g.texture = SDL_CreateTexture(g.renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STREAMING,
                                      g.pictureWidth, g.pictureHeight);
        g.textureWidth = g.texture ? g.pictureWidth : 0;
        g.textureHeight = g.texture ? g.pictureHeight : 0;
        if (!g.texture) return false;
    }
    SDL_UpdateTexture(g.texture, nullptr, g.picture.data(), g.pictureWidth * 4);
    return true;
}

// Initial window: the picture at its own height with the mode's aspect, within the desktop.
void initialSize(int& w, int& h) {
    std::vector<uint32_t> pixels;
    int pw = 0, ph = 0;
    displayedPicture(pixels, pw, ph);
    if (pw <= 0 || ph <= 0) pw = 640, ph = 448;
    const double aspect = aspectOf(pictureOutputMode(), pw, ph);
    h = std::max(ph, 480);
    w = static_cast<int>(h * aspect + 0.5);
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0) {
        const double fit = std::min({1.0, usable.w * 0.9 / w, usable.h * 0.9 / h});
        w = static_cast<int>(w * fit);
        h = static_cast<int>(h * fit);
    }
}

}  // namespace

bool windowOpen() {
    WindowState& g = g_window;
    if (options().headless) return false;
    if (g.window) return true;
    if (g.tried) return false;
    g.tried = true;
    // Controllers by the position of their buttons, not by the letters printed on them.
    SDL_SetHint(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "0");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
    // No display to connect to: say so before SDL tries every driver it has (and their
    // libraries print their own complaints).
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    if (!(asked && *asked) && !SDL_getenv("DISPLAY") && !SDL_getenv("WAYLAND_DISPLAY")) noDisplay();
    // The picture is small and changes a few times a second: software drawing shows the first
    // frame at once, where a GL context on a machine without a GPU takes seconds to make.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) noDisplay();
    // Without a display SDL falls back to drivers that show nothing; only take them on request.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || ((std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) && !(asked && *asked)))
        noDisplay();
    int w = 0, h = 0;
    initialSize(w, h);
    const std::string title = std::string("Koru (") + kHelpKey + ": keys, " + kQuitKey + " quits)";
    g.window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                                SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!g.window) noDisplay();
    // SDL_RENDER_DRIVER chooses another renderer (such as opengl) when asked for.
    const char* renderer = SDL_getenv("SDL_RENDER_DRIVER");
    if (renderer && *renderer) g.renderer = SDL_CreateRenderer(g.window, -1, 0);
    if (!g.renderer) g.renderer = SDL_CreateRenderer(g.window, -1, SDL_RENDERER_SOFTWARE);
    if (!g.renderer) noDisplay();
    for (size_t i = 0; i < std::size(kKeyMap); ++i) g.keys[i] = SDL_GetScancodeFromName(kKeyMap[i].key);
    g.helpKey = SDL_GetScancodeFromName(kHelpKey);
    SDL_StartTextInput();
    g.shownGeneration = 0;
    g.needPresent = true;
    return true;
}

void windowPresent() {
    WindowState& g = g_window;
    if (!g.window) return;
    const bool haveTexture = refreshTexture();
    if (!g.needPresent) return;
    g.needPresent = false;
    SDL_SetRenderDrawColor(g.renderer, 0, 0, 0, 255);
    SDL_RenderClear(g.renderer);
    int outW = 0, outH = 0;
    if (haveTexture && SDL_GetRendererOutputSize(g.renderer, &outW, &outH) == 0 && outW > 0 && outH > 0) {
        // Letterbox: the largest rectangle of the picture's aspect, centred.
        const double aspect = aspectOf(pictureOutputMode(), g.textureWidth, g.textureHeight);
        int w = outW, h = static_cast<int>(outW / aspect + 0.5);
        if (h > outH) h = outH, w = static_cast<int>(outH * aspect + 0.5);
        SDL_Rect dest{(outW - w) / 2, (outH - h) / 2, w, h};
        SDL_RenderCopy(g.renderer, g.texture, nullptr, &dest);
    }
    if (g.showKeys && SDL_GetRendererOutputSize(g.renderer, &outW, &outH) == 0) {
        if (!g.keyMap) g.keyMap = makeKeyMap(g.renderer);
        int w = 0, h = 0;
        if (g.keyMap && SDL_QueryTexture(g.keyMap, nullptr, nullptr, &w, &h) == 0 && w > 0 && h > 0) {
            // Whole pixels of the font where they fit, else shrunk to the window.
            const double fit = std::min(outW * 0.95 / w, outH * 0.95 / h);
            const double scale = fit >= 1 ? std::floor(fit) : fit;
            const int sw = static_cast<int>(w * scale), sh = static_cast<int>(h * scale);
            SDL_Rect dest{(outW - sw) / 2, (outH - sh) / 2, sw, sh};
            SDL_RenderCopy(g.renderer, g.keyMap, nullptr, &dest);
        }
    }
    SDL_RenderPresent(g.renderer);
}

bool windowPoll(uint16_t& buttons) {
    WindowState& g = g_window;
    buttons = 0;
    if (!g.window) return true;
    if (!g.controllersOpened && g.shownGeneration != 0) {
        // Looking for controllers takes a while: only once the first picture is shown. A PC
        // without controller support still has a keyboard.
        g.controllersOpened = true;
        SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER);
        for (int i = 0; i < SDL_NumJoysticks(); ++i) openController(i);
    }
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
            case SDL_QUIT:
                return false;
            case SDL_WINDOWEVENT:
                switch (e.window.event) {
                    case SDL_WINDOWEVENT_CLOSE: return false;
                    case SDL_WINDOWEVENT_SHOWN:
                    case SDL_WINDOWEVENT_EXPOSED:
                    case SDL_WINDOWEVENT_RESIZED:
                    case SDL_WINDOWEVENT_SIZE_CHANGED:
                    case SDL_WINDOWEVENT_MAXIMIZED:
                    case SDL_WINDOWEVENT_RESTORED: g.needPresent = true; break;
                    default: break;
                }
                break;
            case SDL_RENDER_TARGETS_RESET:
            case SDL_RENDER_DEVICE_RESET:
                g.shownGeneration = 0;   // texture contents are lost
                g.needPresent = true;
                break;
            case SDL_CONTROLLERDEVICEADDED:
                openController(e.cdevice.which);
                break;
            case SDL_CONTROLLERDEVICEREMOVED:
                closeController(e.cdevice.which);
                break;
            case SDL_TEXTINPUT:
                typeText(consoleText(e.text.text));
                break;
            case SDL_KEYDOWN:
                if (e.key.repeat) break;
                if (e.key.keysym.scancode == SDL_GetScancodeFromName(kQuitKey)) return false;
                for (size_t i = 0; i < std::size(kKeyMap); ++i)
                    if (g.keys[i] == e.key.keysym.scancode) g.latched |= kKeyMap[i].button;
                break;
            case SDL_CONTROLLERBUTTONDOWN:
                for (const auto& b : kControllerButtons)
                    if (b.button == e.cbutton.button) g.latched |= b.bit;
                break;
            default:
                break;
        }
    }
    buttons = g.latched;
    g.latched = 0;
    const Uint8* state = SDL_GetKeyboardState(nullptr);
    const bool help = g.helpKey != SDL_SCANCODE_UNKNOWN && state[g.helpKey];
    if (help != g.showKeys) {
        g.showKeys = help;
        g.needPresent = true;
    }
    for (size_t i = 0; i < std::size(kKeyMap); ++i)
        if (g.keys[i] != SDL_SCANCODE_UNKNOWN && state[g.keys[i]]) buttons |= kKeyMap[i].button;
    for (SDL_GameController* c : g.controllers) {
        for (const auto& b : kControllerButtons)
            if (SDL_GameControllerGetButton(c, b.button)) buttons |= b.bit;
        if (SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT) > kAxisThreshold) buttons |= kL2;
        if (SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT) > kAxisThreshold) buttons |= kR2;
        const int x = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
        const int y = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY);
        if (x < -kAxisThreshold) buttons |= kLeft;
        if (x > kAxisThreshold) buttons |= kRight;
        if (y < -kAxisThreshold) buttons |= kUp;
        if (y > kAxisThreshold) buttons |= kDown;
    }
    return true;
}

void windowClose() {
    WindowState& g = g_window;
    if (!g.tried) return;
    for (SDL_GameController* c : g.controllers) SDL_GameControllerClose(c);
    g.controllers.clear();
    if (g.texture) SDL_DestroyTexture(g.texture);
    if (g.keyMap) SDL_DestroyTexture(g.keyMap);
    g.keyMap = nullptr;
    g.showKeys = false;
    if (g.renderer) SDL_DestroyRenderer(g.renderer);
    if (g.window) SDL_DestroyWindow(g.window);
    g.texture = nullptr;
    g.renderer = nullptr;
    g.window = nullptr;
    g.textureWidth = g.textureHeight = 0;
    g.tried = false;
    g.controllersOpened = false;
    SDL_Quit();
}

}  // namespace koru::host

#endif

namespace koru::host {
void closeWindow() { windowClose(); }
}  // namespace koru::host

#if !KORU_SDL  // no SDL: no window

namespace koru::host {

// A console that is not headless needs a window; without one it would run its frames
// unpaced and show nothing.
bool windowOpen() {
    if (!options().headless) noDisplay();
    return false;
}
void windowPresent() {}
bool windowPoll(uint16_t& buttons) {
    buttons = 0;
    return true;
}
void windowClose() {}

}  // namespace koru::host

#endif
