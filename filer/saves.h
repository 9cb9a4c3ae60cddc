// Save files of other tools, read into one save folder record: .max (LZ with arithmetic
// coding), .cbs (stream cipher over zlib data), .xps and .sps, .psv (PS2 and PS1 saves),
// .mcs (PS1). Every reader takes a whole file in memory and checks every size against the
// bytes it has and against the card's limits before it allocates; names that would lead
// out of the save folder are refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/path.h"

namespace koru {

enum SaveFormat {
    SAVE_UNKNOWN = 0,
    SAVE_PSU,
    SAVE_MAX,
    SAVE_CBS,
    SAVE_SPS,   // .sps and .xps share one layout
    SAVE_PSV,
    SAVE_MCS,
};

// The most bytes one save may hold (all its files together): a 64 MB card's room.
constexpr size_t kSaveMaxBytes = size_t{64} << 20;
constexpr int kSaveMaxFiles = 2046;   // what a card folder lists, "." and ".." aside
constexpr int kPs1NameMax = 20;       // a PS1 save's name in its directory frame
constexpr int kPs1BlockBytes = 8192;

struct SaveFile {
    char name[kCardNameMax + 1] = {};
    uint16_t attr = 0x8497;   // a plain file when the format holds no attributes
    DateTime created{};
    DateTime modified{};
    std::vector<uint8_t> data;
};

struct SaveFolder {
    SaveFormat format = SAVE_UNKNOWN;
    bool ps1 = false;   // a PS1 save: one file of whole blocks, named as the folder
    char name[kCardNameMax + 1] = {};
    uint16_t attr = 0x8427;
    DateTime created{};
    DateTime modified{};
    bool timed = false;   // the format holds the folder's and files' times
    std::vector<SaveFile> files;
};

// Errors of saveRead.
constexpr int SAVE_ERR_FORMAT = -90;   // not a save file of a known format
constexpr int SAVE_ERR_SHORT = -5;     // a header, a file's data or the packed data ends early
constexpr int SAVE_ERR_NAME = -7;      // the folder's or a file's name is empty, too long or not plain
constexpr int SAVE_ERR_COUNT = -8;     // more files than a card folder holds, or a name twice
constexpr int SAVE_ERR_BIG = -27;      // more bytes than kSaveMaxBytes, or a size the data cannot hold
constexpr int SAVE_ERR_DATA = -6;      // the packed data is damaged (does not unpack to its size)
constexpr int SAVE_ERR_KIND = -9;      // the save holds a folder, or a PS1 save is not whole blocks

// The format of a file's bytes, by content alone; its first 512 bytes are enough.
SaveFormat saveFormatOf(const uint8_t* data, size_t size);
// The format's usual name (".max", ...).
const char* saveFormatName(SaveFormat format);

// Reads the save in `data` into `out`. 0, or one of the errors above.
int saveRead(const uint8_t* data, size_t size, SaveFolder& out);

// Writes `save` (a PS2 save) as a .psu file image into `out`. 0, or SAVE_ERR_BIG.
int saveWritePsu(const SaveFolder& save, std::vector<uint8_t>& out);

// Bytes of a PS1 card image without a header: 16 blocks, the first one the directory.
constexpr size_t kPs1ImageBytes = 16 * kPs1BlockBytes;

// Places the PS1 save `save` into the PS1 card image `image` (kPs1ImageBytes, its header
// frame "MC" at 0): its blocks in the lowest free blocks, chained through their directory
// frames, with `now` as its times. A save of that name is replaced when `replace`, and its
// blocks count as free. 0, or: SAVE_ERR_KIND (not a PS1 save or not such an image),
// -17 (the save is there and `replace` is false), -28 (not enough free blocks).
int saveAddToPs1Image(std::vector<uint8_t>& image, const SaveFolder& save, bool replace, const DateTime& now);

// Whether a name from a save file stays one entry of its folder: not empty, not "." or
// "..", no '/', '\\' or ':', no control bytes, and at most `most` bytes.
bool savePlainName(const char* name, size_t most);

}  // namespace koru
