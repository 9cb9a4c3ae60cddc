// Wallpaper: a picture decoded once, placed and scaled into a screen-sized buffer in the
// frame buffer's pixel format, and copied back wherever a screen restores its background;
// and the per-frame idle hook (screenshot buttons, wallpaper toggle).
// Log prefix "wallpapersetup: ".
#pragma once

#include <cstdint>

namespace koru {

// Wallpaper modes (record 1 value 0), also the display state after a build.
enum : int {
    WALLPAPER_OFF = 0,
    WALLPAPER_SCREEN = 1,        // "ON (ONLY SCREEN)": behind screens, windows filled
    WALLPAPER_AND_WINDOWS = 2,   // "ON (SCREEN AND WINDOW)": also inside windows
};

// Placements (record 1 value 1).
enum : int {
    WALLPAPER_CENTER = 0,
    WALLPAPER_TILE = 1,
    WALLPAPER_FIT_INSIDE = 2,    // the whole picture visible
    WALLPAPER_FIT_OUTSIDE = 3,   // the screen covered, the picture cropped
    WALLPAPER_STRETCH = 4,
};

// Rebuilds the wallpaper from `wallpaperpath` and the wallpaper records when forced or when
// the path, the placement or the video mode changed since the last build. Mode 0 or an
// empty path removes the screen buffer (state 0). The file or the decoded picture is kept
// as a cache, so a mode change does not read the card again. While it works, the title
// line says what it does; a picture that cannot be read or decoded leaves no wallpaper and
// the title line "Wallpaper was failed" (with the reason in the status line). Writes the
// geometry used back into record 1. Returns the display state (0, 1 or 2).
int wallpapersetup(int force);

// Releases the cache ("wallpapersetup: wallpaper cache removed").
void removeWallpaperCache();
// Releases cache and screen buffer; the display state becomes 0 (before another program
// starts, and at a console reset).
void removeWallpaper();
// 0: the raw file becomes the cache as soon as it is read; 1: the choice is made after
// decoding (pictures of 3 or 4 bytes a pixel keep the decoded picture, others the file).
// Either call allows caching again after a removal.
void setWallpaperCaching(int decodedAllowed);

// Display state: 0 plain background colour, 1 wallpaper behind screens, 2 also inside
// windows. Text gets a one-pixel shadow whenever it is not 0.
int wallpaperState();

// Copies the area [x1, x2) x [y1, y2) of the wallpaper into the drawing buffer and lays the
// record's brightness over it (`record` is wallpaper record 1 for screens or 2 for windows:
// its value 2, -128..128, white at that alpha when positive, black at its negation when
// negative). Returns true; false when no wallpaper is shown or the buffer no longer matches
// the screen's pixel format, and then the area is filled with color_background.
bool restoreBackground(int x1, int y1, int x2, int y2, const int32_t* record);
// The whole screen with the screen brightness.
bool restoreScreen();

// The buttons of the idle hook, acting on the pad state just read: with `screenshot` 1
// and a newly pressed bit of `screenshotpad` while all its bits are held, those bits are
// taken out of the newly pressed buttons and a screenshot is saved as
// "<screenshotpath>SS_YYYYMMDD-HHMMSS.BMP" (the combination stays hidden from the screen
// while held); otherwise a newly pressed L3 cycles the display state 0 -> 1 -> 2 -> 0 while
// a wallpaper is loaded, and asks the screen to redraw. readPads and present both run it;
// a press acts once.
void idleButtons();

// The per-frame idle hook for screens that wait without present(): idleButtons, then the
// wait for the next vertical blank. The image viewer calls it on every frame it does not
// redraw.
void idleHook();

}  // namespace koru
