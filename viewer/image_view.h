// The image viewer: a decoded picture on the screen, fitted or at 1:1 with panning, in the
// window under the title or full screen, with the television's pixel aspect, animation and
// the passes of interlaced PNGs; and the decoders' calling sequence with its memory
// fallbacks. Log prefixes "viewer: " and "vi: ".
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/decode.h"
#include "image/image.h"

namespace koru {

// ---- View state ----

// Kept until the program ends; set whenever the viewer settings are applied, changed by the
// view's toggles.
struct ImageViewSettings {
    int fit;           // fit to the screen (imageresize 0)
    int fullscreen;    // fullscreen
    int animation;     // autoanimation
    int offset;        // imageoffset: 0 LEFT-TOP ... 8 RIGHT-BOTTOM
    int pixelAspect;   // pixel_aspect
    int sdtvAspect;    // sdtv_aspect
    int smoothing;     // R2; starts off
};
extern ImageViewSettings imageViewSettings;
// Hands the settings' values to the viewer (out-of-range values take the defaults).
void setImageViewSettings(int imageresize, int fullscreen, int autoanimation, int imageoffset, int pixelAspect,
                          int sdtvAspect);

// ---- Decoding for the view ----

// What the viewer, the wallpaper and the palette tables decode with: work blocks from the
// viewer's counting allocator, colours into the shared palette (imagePalette).
ImageContext viewerImageContext();

// A decoded picture: one viewer block holding frames × height × width pixels and, for
// animated pictures, one 32-bit delay (microseconds) per frame after them, aligned to 4.
struct DecodedImage {
    uint8_t* block;    // viewer allocator; the caller frees it
    int width;
    int height;
    int kind;          // pixel size, + PIXEL_TRANSPARENT when a pixel is see-through
    int frames;        // 1 for a still picture
    int animated;      // the frames carry delays
};

// Results of decodeForView besides 0.
constexpr int IMAGE_NO_MEMORY = -2;
constexpr int IMAGE_REFUSED = -11;      // wrong kind or zero size: shown as text
constexpr int IMAGE_NOT_BUILT = -12;    // this build has no decoder for the type

// How the image viewer sizes, checks and logs the pictures of one decoder: the picture
// column of the viewer's table of file kinds (viewer/viewer.h), read by decodePicture.
enum : int {
    PIXELS_AS_ASKED = 0,          // the pixel size asked for
    PIXELS_UP_TO_SOURCE,          // no more bytes than the source pixel has (3 becomes 4)
    PIXELS_INDEX_UNLESS_COLOUR,   // palette and grey pictures keep indices (3 becomes 4)
};
enum : int {
    FRAMES_ONE = 0,
    FRAMES_ICON,        // every frame and a delay each: needed, no fallback
    FRAMES_PASSES,      // an interlaced picture's seven passes when memory allows
    FRAMES_ANIMATION,   // every frame, the decoder's canvas and the delays when memory allows
};
enum : int { SCAN_NEVER = 0, SCAN_ALPHA, SCAN_ALWAYS };   // the transparency scan
struct PictureRules {
    const ImageDecoder* decoder;
    int pixel;              // 0: as `narrow` says; else always this pixel size
    int narrow;             // PIXELS_*
    int frames;             // FRAMES_*
    bool smaller;           // short of memory, a single frame is tried at 2 bytes a pixel
    size_t room;            // bytes after the pixels
    size_t work;            // work area handed to the decoder, 0 for none
    bool strict;            // a positive decoder result refuses the picture too
    int scan;               // SCAN_*
    bool timed;             // logs "viewer: decoded time %ld frames"
    // The info line: formatted from kind, width, height, depth, images (kind, depth, width,
    // height when depthFirst).
    const char* infoLine;
    bool depthFirst;
    // The message for a picture the decoder refused; null for MSG_CAN_NOT_DECODE_THE.
    int (*refusal)(const uint8_t* data, size_t size);
};
extern const PictureRules picturesJPG, picturesPNG, picturesPBP, picturesGIF, picturesBMP, picturesPS2ICO,
    picturesPS1ICO;

// The pixel size to decode at for the current screen mode: its colour depth in bytes, but
// 4 for a 16-bit mode with dithering on.
int viewPixelSize();
// Runs the decoder of `rules` over the data, aiming at `pixelSize` bytes a pixel (2, 3 or 4)
// and falling back to smaller pixels or a single frame when memory runs short, and scans
// for transparency as the rules say. `note` (at least 32 bytes, or null) receives " [%d/%d]"
// when only the last frame could be kept. 0 with `out` filled, IMAGE_NO_MEMORY,
// IMAGE_REFUSED, or the decoder's negative result.
int decodePicture(const PictureRules& rules, const uint8_t* data, size_t size, int pixelSize, DecodedImage* out,
                  char* note);
// decodePicture for the file kind `type` (FT_JPG, FT_PNG, FT_PBP, FT_GIF, FT_BMP, FT_ICO,
// FT_PS1), a pixel size outside 2 to 4 taken as 4, with `note` cleared first. 0 with `out`
// filled, IMAGE_NO_MEMORY, IMAGE_REFUSED, IMAGE_NOT_BUILT, or the decoder's negative result.
int decodeForView(int type, const uint8_t* data, size_t size, int pixelSize, DecodedImage* out, char* note);
// The message number that says why the last decodeForView gave no picture: out of memory,
// which kind of JPEG is not supported, or that the picture could not be decoded; 0 after a
// picture (or a type without a decoder).
int decodeProblem();

// ---- Showing ----

// Mode bits.
constexpr int IMAGE_BROWSE = 2;      // the browser steps through pictures: L1/R1, Up/Down
constexpr int IMAGE_ANIMATED = 8;    // the frames are an animation with a delay table
// Results.
constexpr int IMAGE_LEAVE = 0;
constexpr int IMAGE_PREVIOUS = 1;
constexpr int IMAGE_NEXT = 2;

// Shows `image` (frames × height × width pixels, then the delays when animated) until the
// user leaves. `pixelFrames` = pixel kind, or frames × 256 + pixel kind with several frames.
// The caller keeps the image. IMAGE_LEAVE, IMAGE_PREVIOUS or IMAGE_NEXT (browse mode).
int showImage(int mode, const char* title, const uint8_t* image, int width, int height, int pixelFrames);

// ---- The view, a frame at a time (for tests and the screens that embed it) ----

struct ImageView;
// Opens a view over the picture (see showImage); null when even the view record cannot be
// allocated.
ImageView* imageViewOpen(int mode, const char* title, const uint8_t* image, int width, int height, int pixelFrames);
// One frame: reads the pads, acts, redraws after a change, presents. -1 to go on, else the
// result of showImage.
int imageViewStep(ImageView* view);
void imageViewClose(ImageView* view);

// What the view shows now (for tests).
struct ImageViewGeometry {
    int areaX, areaY, areaWidth, areaHeight;   // frame-buffer pixels (field lines in field modes)
    int x, y;                                  // top-left of the shown picture
    int shownWidth, shownHeight;               // size on the screen (field lines in field modes)
    int panX, panY;                            // first shown image column and row (1:1)
    int frame;                                 // frame shown
    int path;                                  // drawing path of the last redraw
};
enum : int {
    IMAGE_PATH_NONE = 0,
    IMAGE_PATH_ROWS = 1,      // rows copied into the frame buffer
    IMAGE_PATH_POINTS = 2,    // 1:1 as pairs of points
    IMAGE_PATH_REDUCE = 3,    // rectangles (or shaded strips with smoothing) per source pixel
    IMAGE_PATH_SAMPLE = 4,    // each screen pixel from the nearest source pixel
};
ImageViewGeometry imageViewGeometry(const ImageView* view);

}  // namespace koru
