// The NES machine: processor, picture unit, sound unit and cartridge boards, as one record.
// No display, pads, files or globals: the caller owns the record and the cartridge bytes,
// gives the pad bits for each frame, reads the picture as palette indices and takes the
// sound through a callback.
#pragma once

#include <cstddef>
#include <cstdint>

namespace koru::nes {

constexpr int kScreenWidth = 256;
constexpr int kScreenHeight = 240;
constexpr int kSampleRate = 48000;
constexpr double kFrameRate = 60.0988;   // NTSC: 39375000/11 / 4 / (341 * 262 - 0.5) * 3

// Pad bits as the controller shifts them out: A first.
enum : uint8_t {
    PAD_A = 0x01, PAD_B = 0x02, PAD_SELECT = 0x04, PAD_START = 0x08,
    PAD_UP = 0x10, PAD_DOWN = 0x20, PAD_LEFT = 0x40, PAD_RIGHT = 0x80,
};

// ---- Cartridge image (iNES header) ----

enum : int {
    CART_OK = 0,
    CART_NOT_INES = -1,       // no "NES" 0x1A signature or too short for its header
    CART_TRUNCATED = -2,      // the header claims more ROM than the image holds
    CART_UNSUPPORTED = -3,    // a mapper this core does not emulate
};

enum Mirroring : uint8_t { MIRROR_HORIZONTAL, MIRROR_VERTICAL, MIRROR_SINGLE0, MIRROR_SINGLE1, MIRROR_FOUR };

struct CartInfo {
    int mapper;
    uint32_t prgOffset, prgSize;   // program ROM: where in the image, how many bytes
    uint32_t chrOffset, chrSize;   // character ROM (0: the board has character RAM)
    bool battery;                  // battery-backed work RAM at $6000
    bool trainer;                  // a 512-byte trainer precedes the program ROM (skipped)
    Mirroring mirroring;
};

// Reads the 16-byte header of a cartridge image of `size` bytes. CART_OK with `info`
// filled, or CART_NOT_INES / CART_TRUNCATED / CART_UNSUPPORTED (info->mapper is set then).
int parseCart(const uint8_t* image, size_t size, CartInfo* info);

// Whether the core emulates the board with this iNES mapper number.
bool mapperSupported(int mapper);

// ---- The machine record ----

struct Cpu {
    uint16_t pc;
    uint8_t a, x, y, s, p;
    uint64_t cycles;          // processor cycles since power-on
    bool nmiPrevious, nmiPending;
    bool irqPoll;             // the IRQ line as sampled before the last cycle of an instruction
    bool jammed;              // a KIL opcode stopped the processor
};

struct Ppu {
    int line, dot;            // 0-239 picture, 240 idle, 241-260 vertical blank, 261 pre-render
    bool oddFrame;
    uint64_t frames;
    uint8_t ctrl, mask, status, oamAddr;
    uint16_t v, t;            // current and temporary VRAM address
    uint8_t fineX;
    bool w;                   // first/second write toggle of $2005/$2006
    uint8_t readBuffer, latch;
    bool nmiLine;             // vertical blank flag AND NMI enable
    bool frameDone;
    // Background: sixteen dots of palette entries (four bits each, the next dot on top) and
    // the fetches that feed them.
    uint64_t bgShift;
    uint8_t ntByte, atByte, tileLo, tileHi;
    // Sprites of the current line (evaluated on the line before), drawn into one byte a dot:
    // the palette entry (0x10-0x1F, 0 where transparent), 0x40 behind the background,
    // 0x80 sprite 0.
    uint8_t spriteLine[kScreenWidth];
    uint8_t oam[256];
    uint8_t palette[32];
};

struct Pulse {
    bool enabled;
    uint8_t duty, dutyStep;
    uint16_t timer, period;
    uint8_t length;
    bool halt, constant;
    uint8_t volume, envDivider, envDecay;
    bool envStart;
    bool sweepEnabled, sweepNegate, sweepReload;
    uint8_t sweepPeriod, sweepShift, sweepDivider;
    bool muted;               // period below 8 or the sweep's target above $7FF
};

struct Triangle {
    bool enabled, control, linearReload;
    uint16_t timer, period;
    uint8_t length, linear, linearPeriod, step;
};

struct Noise {
    bool enabled, halt, constant, mode;
    uint16_t timer, period, shift;
    uint8_t length, volume, envDivider, envDecay;
    bool envStart;
};

struct Dmc {
    bool enabled, irqEnabled, loop, irq;
    uint16_t timer, period;
    uint8_t output;
    uint16_t sampleAddress, sampleLength, address, remaining;
    uint8_t shift, bits, buffer;
    bool bufferFull, silence;
};

struct Apu {
    Pulse pulse[2];
    Triangle triangle;
    Noise noise;
    Dmc dmc;
    bool fiveStep, irqInhibit, frameIrq;
    uint32_t frameCycle, frameNext;   // cycle in the sequence, and of its next event
    int resetDelay;           // cycles until a $4017 write restarts the sequence
    bool evenCycle;
    int dmcStall;             // cycles the processor owes to the sample fetches
    // Resampling to kSampleRate: a running sum over the cycles of one sample.
    int32_t sampleClock;
    float sum;
    int sumCount;
    float highPassPrev, highPassOut, lowPass;
};

// Board state: the bank windows every mapper writes into, and its own registers.
struct Board {
    uint32_t prgWindow[8];    // offsets into program ROM of each 4 KB from $8000
    uint32_t chrWindow[8];    // offsets into character memory of each 1 KB at $0000-$1FFF
    uint16_t nameWindow[4];   // offsets into name-table RAM of $2000, $2400, $2800, $2C00
    bool prgRamEnabled, prgRamWritable;
    uint8_t reg[16];
    // MMC1
    uint8_t shift, shiftCount;
    uint64_t lastWriteCycle;
    // MMC3
    uint8_t irqLatch, irqCounter;
    bool irqReload, irqEnabled, irq;
    uint16_t lastA12;
    uint64_t a12LowSince;
};

// ---- NSF music files ----

constexpr int kNsfMapper = -1;   // the board of an NSF: 4 KB banks switched at $5FF8-$5FFF

enum : int {
    NSF_OK = 0,
    NSF_NOT_NSF = -1,      // no "NESM" 0x1A signature or shorter than the 128-byte header
    NSF_BAD_HEADER = -2,   // no songs, or a load address below $8000
};

// Expansion sound chips an NSF asks for (header byte 123).
enum : uint8_t { NSF_VRC6 = 0x01, NSF_VRC7 = 0x02, NSF_FDS = 0x04, NSF_MMC5 = 0x08, NSF_N163 = 0x10, NSF_S5B = 0x20 };

struct NsfInfo {
    int songs;                 // how many
    int startSong;             // first song, counted from 1
    uint16_t load, init, play;
    char title[33], artist[33], copyright[33];
    uint16_t period;           // play period in microseconds (NTSC); 0 in some files
    uint8_t banks[8];          // initial 4 KB banks of $8000-$FFFF
    bool banked;
    uint8_t chips;
    uint32_t dataSize;         // bytes after the header
};

// Reads the 128-byte header. NSF_OK with `info` filled, or a negative NSF_* code.
int parseNsf(const uint8_t* data, size_t size, NsfInfo* info);
// The play period actually used: the header's, or 1/60 s when the header says 0.
uint16_t nsfPlayPeriod(const NsfInfo& info);
// Bytes of program memory the music occupies once placed at its load address in 4 KB banks.
size_t nsfRomSize(const NsfInfo& info);

// How busy the NSF's routines kept the processor: cycles of init and play in the last frame.
struct NsfRun {
    bool active;
    uint16_t init, play;
    uint32_t banks;            // 4 KB banks in the program memory
    uint8_t initialBanks[8];
    double untilPlay;          // processor cycles until the next call of play
    double period;             // processor cycles between calls
    uint32_t busyCycles;       // spent in init and play during the last frame
    bool stuck;                // a routine ran past its limit and was cut off
};

using SoundSink = void (*)(void* user, const int16_t* samples, int count);

struct Machine {
    Cpu cpu;
    Ppu ppu;
    Apu apu;
    Board board;
    CartInfo cart;
    NsfRun nsf;
    const uint8_t* prg;       // the caller's image bytes; they must outlive the machine
    const uint8_t* chrRom;
    uint8_t* chr;             // character ROM or RAM as the picture unit reads it
    uint32_t chrSize;
    bool chrWritable;
    uint8_t ram[0x800];
    uint8_t nameRam[0x1000];
    uint8_t prgRam[0x2000];   // work RAM at $6000 (battery-backed on some cartridges)
    uint8_t chrRam[0x2000];
    uint8_t pad[2], padShift[2];
    bool padStrobe;
    uint8_t openBus;
    uint8_t frame[kScreenWidth * kScreenHeight];   // palette indices 0-63 (with emphasis bits 6-8 dropped)
    SoundSink sound;
    void* soundUser;
    int16_t samples[1024];
    int sampleCount;
};

// Sets up `m` for the cartridge image (kept by pointer, not copied) and powers it on.
// CART_OK, or the error of parseCart. The work RAM is cleared; a battery save may be
// copied into m.prgRam afterwards (before the first frame).
int load(Machine& m, const uint8_t* image, size_t size);
// The power switch (everything back to its power-on state, work RAM kept) and the reset button.
void power(Machine& m);
void reset(Machine& m);

// Runs until the picture unit has finished the next frame. Pad bits for ports 1 and 2.
void runFrame(Machine& m, uint8_t pad1, uint8_t pad2);
// Runs one instruction (or the entry into an interrupt). The processor cycles it took.
int step(Machine& m);

// A byte of processor memory as a debugger sees it: no side effects. Registers of the
// picture and sound units read as 0xFF.
uint8_t peek(const Machine& m, uint16_t address);
// Sets up `m` to play an NSF: its data is placed into `rom` (nsfRomSize bytes, the caller's,
// kept while the machine runs) and the machine is powered on without a cartridge. NSF_OK
// or the error of parseNsf.
int loadNsf(Machine& m, const uint8_t* data, size_t size, uint8_t* rom, size_t romSize);
// Starts song `song` (counted from 0): memory and sound cleared, banks set, init called.
void nsfStartSong(Machine& m, int song);
// Runs one frame of time, calling play at its period.
void nsfRunFrame(Machine& m);

// One line describing the instruction at the program counter and the registers before it:
// "C000  4C F5 C5  JMP $C5F5                       A:00 X:00 Y:00 P:24 SP:FD PPU:  0, 21 CYC:7".
// Writes at most `size` bytes with the terminator; the line's length.
int traceLine(const Machine& m, char* out, size_t size);

// The NTSC palette as 0xRRGGBB for each of the 64 colours.
extern const uint32_t kPalette[64];

}  // namespace koru::nes
