// Glue between the host console's own files. Not for product code or tests.
#pragma once

#include <cstdint>
#include <string>

namespace koru::host {

// window.cpp: the SDL window; all no-ops headless or without SDL.
bool windowOpen();                    // true when a window is shown
void windowPresent();                 // shows the displayed picture
// Polls events; returns false when the user closed the window. Fills the keyboard/controller
// buttons of port 0 (active high).
bool windowPoll(uint16_t& buttons);
void windowClose();

// pads.cpp: advances the pad script by one frame.
void padsFrame(uint16_t windowButtons);
// Forgets queued steps, typed bytes and unplugged ports.
void padsReset();
// UTF-8 text (the window's text input, a pad script's `type`) in the console's Shift-JIS;
// a character it lacks becomes "?".
std::string consoleText(const std::string& utf8);
// Next byte typed on the USB keyboard, or -1.
int keyboardByte();

// graphics.cpp
int refreshRate();
void graphicsReset();
// Advances whenever the displayed picture may have changed (drawing into a shown buffer,
// uploads over it, a new mode, another buffer shown); the window re-uploads only then.
uint64_t pictureGeneration();
// Woven fields of which only one was drawn into since pictureTaken: the picture mixes the
// new frame's field with the old frame's.
bool pictureHalfDrawn();
void pictureTaken();
// Output mode of the last video mode (0x02 NTSC, 0x51 1080i ...), for the window's aspect.
int pictureOutputMode();

// audio.cpp: finishes the --audio file (declared for tests in host.h).
void audioEnd();

// kernel.cpp
// Closes the window, flushes the log and exits; with status 0 it reports --shot pictures
// the run ended before, and exits 1 when that or anything reported by runError failed.
[[noreturn]] void endRun(int status);
// Reports a failure of the run's own output (a picture or the log) on standard error; the
// run goes on but will not end with status 0.
void runError(const std::string& text);
// Writes the displayed picture to `path`, reporting a failure with runError.
void takeShot(const std::string& path);
void logLine(const std::string& text);

// http.cpp: the "http" device, once the HTTP client module has started.
bool isUrl(const char* path);                     // "http://..." or "https://..."
int httpOpen(const char* url, int flags);         // transfer handle, or negative
int httpRead(int handle, void* buffer, int length);
int64_t httpSeek(int handle, int64_t offset, int whence);   // end: the length, 0 unknown
int httpClose(int handle);
void httpCloseAll();

// files.cpp, memcard.cpp: forget every open descriptor and pending request (I/O reset).
void filesReset();
void memcardReset();

// modules.cpp: power-on (every module forgotten, --preload applies again) and an
// I/O-processor reset (every module forgotten, --preload ones too).
void modulesReset();
void modulesIopReset();

}  // namespace koru::host
