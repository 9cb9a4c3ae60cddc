// The NES player: a cartridge image runs on the emulator core with the pads as NES
// controllers, its picture on the screen and its sound through the audio client; a
// battery save is read at the start and written back at the end. NSF music plays on the
// music screen (information page and channel page). Log prefixes "InfoNES: ", "NES: ".
#pragma once

#include <cstddef>
#include <cstdint>

namespace koru {

enum : int {
    NESPLAY_DONE = 0,          // the user left the player
    NESPLAY_NOT_PLAYED = -1,   // not a cartridge this player runs (the log says why)
    NESPLAY_NO_MEMORY = -2,
    NESPLAY_NOT_BUILT = -3,    // an NSFE file: that form is not read yet
};

// Plays the file at `path` whose bytes are `data` (the caller keeps them). NESPLAY_DONE when
// the user leaves, or one of the negative codes above before anything is shown.
int nesPlay(const char* path, const uint8_t* data, size_t size);
// Why the last nesPlay did not play its file ("Mapper #5 is unsupported", "NSF player not
// built"), or "" when it played.
const char* nesPlayProblem();

// The battery save's path for the image at `path`: the extension replaced by ".sav" (added
// when there is none); for an image inside an archive or card image (a path with a second
// ':') the save goes beside that archive or image, named after the member. Returns false
// when the result would not fit in `size` bytes.
bool nesSavePath(const char* path, char* out, size_t size);

}  // namespace koru
