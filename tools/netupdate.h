// The network download tool ("MISC/NetworkDownload" and its other names): an update list of
// offered files, a menu to pick one, preview it, choose where it goes and under what name,
// and a download that is checked against the list before it is saved. Downloaded files are
// only ever saved or shown, never started. Log prefix "update: ".
#pragma once

#include <cstddef>
#include <cstdint>

namespace koru {

// The list and where it is fetched from when nothing else is named.
constexpr char kUpdateListName[] = "koru_upd.ini";
constexpr char kUpdateListUrl[] = "http://update.koru.example/koru_upd.ini";
constexpr char kUpdateListFallbackUrl[] = "http://192.168.0.2/koru_upd.ini";

// The check word: start value (for a length that is a multiple of 4) and multiplier.
constexpr uint32_t kCheckWordStart = 0x4B4F5255;
constexpr uint32_t kCheckWordMultiplier = 0x01000193;
constexpr int32_t kNoCheckWord = -1;

// Download results beyond the console's error numbers.
constexpr int kDownloadAborted = -123456;   // the user stopped it; nothing is shown
constexpr int kDownloadMax = 0x1C00000;     // larger downloads fail with -27

// Results of saveFromMemory.
constexpr int SAVE_DONE = 0;
constexpr int SAVE_NOT_CREATED = -1;
constexpr int SAVE_SHORT = -2;

// One offered file of the list: `file%d` = number, size hint, check word, "URL", "name",
// "English text", "Japanese text"[, "SHA-256 in hex"].
struct UpdateRecord {
    int32_t number;      // not used by the tool
    int32_t sizeHint;    // bytes, for a server that sends no length; 0 none
    int32_t checkWord;   // kNoCheckWord for none
    char url[256];
    char name[32];
    char english[80];
    char japanese[80];
    char sha256[72];     // empty when the list gives none
};

struct UpdateList {
    UpdateRecord* records;   // platform::allocate'd; freeUpdateList gives it back
    int count;
};

// Reads an update list's text (INI, keys outside any section): `files` records, read from
// file0 on up to the first missing key. Uses the INI store (initialised and freed here).
// Returns the number of records (> 0), 0 for a list without files, -1 when the text is no
// list, -12 when the records cannot be allocated.
int parseUpdateList(const char* text, size_t size, UpdateList& list);
void freeUpdateList(UpdateList& list);

// The check word of `size` bytes: the start value is the last 1 to 3 bytes (little-endian)
// when the length is not a multiple of 4, else kCheckWordStart; each whole 32-bit
// little-endian word w then makes it value * kCheckWordMultiplier + w.
uint32_t checkWord(const uint8_t* data, size_t size);

// Where the list comes from: the URL given to the front end (--update-url), else the
// `update_list_url` setting, else kUpdateListUrl and then kUpdateListFallbackUrl. A named
// location is the only one tried. `first` null goes back to the settings and defaults.
void setUpdateListUrls(const char* first, const char* fallback);
// The locations tried in order (second may be null).
void updateListUrls(const char** first, const char** fallback);

// Loads the driver modules of the network for downloads (each once); the http device
// appears with them, using the proxy and user agent the settings give the HTTP client.
void startDownloadNetwork();

// Whether transfers draw the progress window and read the pads (the screens, the default)
// or run without a screen (the PC commands).
void setDownloadScreen(bool on);

// Downloads `url` into a new block (platform::allocate'd, the caller releases it), with the
// progress window once a frame; △ asks whether to stop. Returns the length (>= 0) with
// *data set, kDownloadAborted, or a negative error (*data null).
int downloadToMemory(const char* url, int sizeHint, uint8_t** data);

// Writes `length` bytes to `path` 4096 at a time with the progress window, under a temporary
// name beside it that takes the real name only when whole. SAVE_DONE, SAVE_NOT_CREATED
// (cannot be created, or the name is not one entry of the folder), SAVE_SHORT (fewer bytes
// could be written: no file is left under either name).
int saveFromMemory(const char* path, const uint8_t* data, int length);

// The file a download into `folder` named `name` is written to: "mc:" becomes the card of
// the program (started from a card) or of the settings; other folders stay. 0 or -1 (too long).
int downloadDestination(const char* folder, const char* name, char* out, size_t size);

// Whether `data` passes the record's checks (check word unless kNoCheckWord, SHA-256 when
// given). Logs nothing.
bool verifyDownload(const UpdateRecord& record, const uint8_t* data, size_t size);

// Execute for one record without the menu: download, verify, save to `folder` + `name`.
// Returns 0 saved, kDownloadAborted, or the message number of the failure with `error`
// set to the download's error number (0 when there is none).
int executeDownload(const UpdateRecord& record, const char* folder, const char* name, int* error);

// The tool itself; its last result goes into `message` (the status line, 512 bytes).
void networkDownload(char* message);

}  // namespace koru
