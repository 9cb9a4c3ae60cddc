// INI text store: one INI-style file held in memory as a table of lines. Every line it does
// not understand is kept, so a file written back differs only in the keys set or deleted.
// There is one store in the process; a user loads, works, and frees it. Log prefix "cnf: ".
#pragma once

#include <cstddef>

#include <cstdint>

namespace koru {

constexpr int kCnfLines = 4096;    // the line table's capacity
constexpr int kCnfValueMax = 512;  // output buffers of cnf_get (511 characters + terminator)

// Line kinds.
enum : uint8_t {
    CNF_DELETED = 0,
    CNF_SECTION_COMMENT = 1,  // comment that moves with the section header below it
    CNF_COMMENT = 2,          // comment or unparsed line
    CNF_SECTION = 3,          // "[name]"
    CNF_BLANK = 4,
    CNF_KEY = 5,  // key=value
};

struct CnfLine {
    uint8_t kind;
    uint8_t owned;         // 1: text allocated by the store; 0: points into the file text
    uint32_t length;       // whole line without its line end
    int32_t section;       // index of the section header line, -1 for the global part
    uint32_t nameLength;   // key (kind 5) or section name (kind 3)
    uint32_t valueLength;  // kind 5
    char* text;
    char* name;
    char* value;
};

// Frees any previous content, allocates the zeroed line table; spacing style 0, global part
// selected. 1 on success, 0 when the table cannot be allocated.
int cnf_init();
// Frees everything the store holds and clears its state. Safe at any time.
void cnf_free();
// Loads a plain (or tek-compressed) text file, replacing the store's lines. 0 on success;
// -1 when not initialised, the file cannot be opened or read, or no text could be obtained.
int cnf_load(const char* path);
// Loads text already in memory (a copy is taken), as cnf_load does a file's. 0 or -1.
int cnf_loadBuffer(const char* data, size_t size);
// Writes the lines back grouped by section, each line ending in "\r\n". The whole text is
// built before the file is touched, and a write that does not complete puts the previous
// bytes back, so a failed save leaves the old file. 0, or -1 when not initialised, out of
// memory, or the file cannot be created or written.
int cnf_save(const char* path);
// The text cnf_save would write: up to `size` bytes into `out` (null: just measure), not
// terminated. Returns the whole text's length, or -1 when not initialised.
int cnf_text(char* out, int size);
// Copies `def` into `out`, then the key's value when the current section holds it; both are
// cut to size - 1 characters. 0 found, -3 absent (out holds the default), -1 not initialised.
int cnf_get(const char* key, char* out, const char* def, int size = kCnfValueMax);
// Changes or adds key=value in the current section. A value ends at its first line end
// (a value cannot start a new line of the file). 0 changed, 1 added, -1 not initialised,
// -3 out of memory, -4 line table full.
int cnf_set(const char* key, const char* value);
// Deletes the key from the current section. 1, -3 absent, -1 not initialised.
int cnf_delete(const char* key);
// Selects a section; null selects the global part (0). An existing header is selected (0);
// otherwise a header line "[name]" is added and selected (1). -3 out of memory, -4 table
// full, -1 not initialised.
int cnf_section(const char* name);
// Spacing of lines added later: bit 0 clear "key=value", set "key = value".
void cnf_spacing(int flag);

// Live blocks of the store's allocator (for leak checks).
int cnf_liveBlocks();

}  // namespace koru
