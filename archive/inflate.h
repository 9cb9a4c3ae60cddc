// Raw inflate (RFC 1951, and the Deflate64 variant), the gzip wrapper (RFC 1952) and the
// gzip size probe. Log prefixes "inflate: ", "gzdecode: ", "gz_getsize: ".
//
// Whole-buffer decoding: the whole compressed stream and the whole output are in memory,
// the output buffer is the history (back-references may reach any earlier output byte),
// and its size is known before decoding. One decoder state serves the program; it is not
// re-entrant.
#pragma once

#include <cstddef>
#include <cstdint>

namespace koru {

constexpr int kInflatePieces = 128;   // input pieces held inside the state before the list grows
constexpr int kGzipMaxSize = 0x40000000;   // gz_getsize refuses this unpacked size and more
// The most output one byte of deflate data can give: a 258-byte copy takes at least two bits
// (Deflate64: a 65,538-byte copy at least 18 bits).
constexpr int kDeflateMaxRatio = 1032;
constexpr int kDeflate64MaxRatio = 29128;

// ---- Raw inflate, called in this order: reset, output, pieces, method, run ----

// Forgets the output and the pieces (frees a grown piece list).
void inflate_reset();
// The output buffer and its size in bytes. The buffer is the caller's.
void inflate_output(void* out, int limit);
// Appends one input piece; the pieces are read one after another as one bit stream, so a
// code may run across a boundary. The bytes stay the caller's and must live until the run.
// 0, or -1 when the piece list cannot grow.
int inflate_add(const void* data, int length);
// The method number: its low bit selects Deflate64 (9); 8 is plain deflate.
void inflate_method(int method);
// Decodes until the final block ends or the output is full. The output bytes not written
// are zero. Returns write position - limit: 0 when the output was filled exactly (even
// when no final block was seen), a negative number of missing bytes when the stream ended
// early or is malformed; -1 without an output buffer or without any piece (or when
// several pieces cannot be joined for want of memory).
int inflate_run();
// The same run in steps, for a reader that uses the output while it is made: after the
// same calls as before inflate_run, inflate_start (0, or -1 as inflate_run's -1), then
// inflate_until as often as wanted (decodes until at least `bytes` output bytes are there
// or the stream stops; returns how many are there: fewer than asked only when the stream
// has stopped), then inflate_end (zeroes the rest and returns what inflate_run would).
// Output already decoded is history that later data may copy from: up to 32 KiB behind
// the decoding position (64 KiB for Deflate64) must stay as it was decoded.
int inflate_start();
int inflate_until(int bytes);
int inflate_end();

// reset, output, one piece, method, run, reset: one buffer into another.
int inflate_buffer(void* out, int outSize, const void* in, int inSize, int method);

// ---- gzip ----

// Whether `data` begins like a gzip stream the decoder takes: 0x1F 0x8B 0x08 and a flag
// byte below 32.
bool is_gzip(const void* data, size_t size);

// Unpacks a whole gzip file (method 8, or 9 for Deflate64) into `out` of `outSize` bytes.
// 0 when the output was filled exactly; a negative number of missing bytes when the
// stream ended early or is malformed; -1 when the header is not acceptable (17 bytes or
// fewer, wrong magic, another method, reserved flags, or optional fields past the data).
// The stored CRC-32 is only logged: a file whose CRC does not match is still accepted.
int gzdecode(void* out, int outSize, const void* in, int inSize);

// The unpacked size stored in the last four bytes of a gzip file (after the same header
// checks as gzdecode), or -1; sizes of kGzipMaxSize and more give -1, and so does a size
// the deflate data between header and trailer cannot expand to (kDeflateMaxRatio).
int gz_getsize(const void* in, int inSize);

}  // namespace koru
