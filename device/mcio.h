// Memory-card request layer: every card call logged, and virtual cards (slot -1) served by
// the card-image file system with their result held until the next mcSync.
// Callers always pair a request with mcSync, for real and virtual cards alike.
// The names match the console service's (koru::platform); call them as koru::mcGetDir when an
// argument is a platform record.
#pragma once

#include "platform/platform.h"

namespace koru {

using platform::McTableEntry;

constexpr int kMcTableMax = 2046;   // entries of one get-directory request

// Each request returns 0 once started (a real card: the service's own answer; mcFormat and
// mcUnformat on a virtual card: -1, nothing pending). The outcome comes from mcSync.
int mcGetInfo(int port, int slot, int* type, int* free, int* format);
int mcMkDir(int port, int slot, const char* name);
// Fills up to `maxent` entries of `table`; the result is the number of entries, or -4.
int mcGetDir(int port, int slot, const char* name, unsigned mode, int maxent, McTableEntry* table);
int mcSetFileInfo(int port, int slot, const char* name, const McTableEntry* info, unsigned flags);
// A name ending in '/' removes a folder of a virtual card.
int mcDelete(int port, int slot, const char* name);
int mcFormat(int port, int slot);
int mcUnformat(int port, int slot);
int mcRename(int port, int slot, const char* oldName, const char* newName);
// Hands out the last request's command number and result (either output may be null).
// Returns 1 when a request completed, else the service's answer (mode 0 waits).
int mcSync(int mode, int* cmd, int* result);

// The calling pattern in one call: drain, request, wait. The request's result, or the
// service's negative answer when it could not be started.
int mcWaitResult();

// Forgets a virtual card's pending result (console reset).
void mcReset();

}  // namespace koru
