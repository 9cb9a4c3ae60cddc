// The boot dispatcher: turns one path into a started program, a disc boot or a built-in
// tool. Log prefix "booting: ".
#pragma once

#include <cstddef>

namespace koru {

// Set when the launcher showed "No Disc"; cleared once a disc is reported or a disc's
// start-up file is read.
extern bool noDiscSeen;

// Runs a "MISC/" command, checks and starts a program, or boots the disc's program. Returns
// only when nothing was started (a tool finished, or the path could not be started); the
// reason is then in the status line. An empty or null path returns at once.
void booting(const char* path);


// Finds the program of a disc's start-up file: after the first "BOOT2", skips blanks, one
// character (the '=') and blanks, then copies up to and including the first ";1" that ends
// at the fourth character or later. The text ends at `size` or at its first zero byte; the
// copy also stops at a line end and is cut to fit `out`. Returns the length of the path
// written into `out`, or -1 when there is no "BOOT2" or nothing follows it.
int systemCnfBootPath(const char* text, size_t size, char* out, size_t outSize);

// Writes the disc state for a disc type into the status line, as the launcher shows it:
// "No Disc", "Detecting Disc", or "Stop Disc" with the disc kind once after "No Disc".
void writeDiscState(int type);

// Forgets the last program path and partition (console reset).
void bootingReset();

}  // namespace koru
