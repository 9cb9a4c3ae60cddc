// NSF music: the header, the music placed in 4 KB banks, and its init and play routines
// called as a player program would, on a machine with no cartridge.
#include "nes/core/internal.h"

#include <cstring>

namespace koru::nes {

namespace {

constexpr uint32_t kHeaderSize = 128;
constexpr uint16_t kNtscPeriod = 16639;      // 1/60.1 s in microseconds
constexpr double kCyclesPerMicrosecond = 1.789773;
constexpr uint32_t kCyclesPerFrame = 29781;
constexpr uint16_t kReturnTrap = 0x4FF0;      // a routine "returns" here: nothing is mapped there
constexpr uint32_t kRoutineLimit = 2 * kCyclesPerFrame;

uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void text(char (&out)[33], const uint8_t* in) {
    std::memcpy(out, in, 32);
    out[32] = '\0';
}

// Gives the offset in the image where the file's data starts. Banked files keep only load's place
// inside its 4 KB bank (load $8123 gives $123). Unbanked files sit where they load in a flat 32 KB
// image (load $A000 gives $2000), so window i showing bank i puts each byte at its address.
uint32_t padding(const NsfInfo& info) { return info.banked ? (info.load & 0xFFFu) : info.load - 0x8000u; }

// Calls a routine as JSR would, with a return address that ends the call; cut off when it
// runs longer than kRoutineLimit cycles.
void callRoutine(Machine& m, uint16_t address) {
    Cpu& c = m.cpu;
    // RTS adds one to the address it pulls, so pushing kReturnTrap - 1 leaves pc exactly on
    // kReturnTrap when the routine returns.
    const uint16_t back = kReturnTrap - 1;
    // The high byte goes on first, then the low byte, each store at $0100 | s followed by a
    // decrement, matching the order JSR pushes.
    m.ram[0x100 | c.s] = static_cast<uint8_t>(back >> 8);
    c.s--;
    m.ram[0x100 | c.s] = static_cast<uint8_t>(back);
    c.s--;
    c.pc = address;
    const uint64_t start = c.cycles;
    while (c.pc != kReturnTrap) {
        // The check comes before each step, so a routine that jams or runs past two frames is
        // abandoned and the song flagged as stuck. Clearing jammed lets the next call run again.
        if (c.cycles - start > kRoutineLimit || c.jammed) {
            m.nsf.stuck = true;
            c.jammed = false;
            break;
        }
        step(m);
    }
    // busyCycles adds up the cycles of every call since it was last cleared (at the start of a
    // song and of each frame), including calls that were cut off.
    m.nsf.busyCycles += static_cast<uint32_t>(c.cycles - start);
}

}  // namespace

int parseNsf(const uint8_t* data, size_t size, NsfInfo* info) {
    *info = {};
    // Input shorter than the header, or without the five marker bytes, is rejected before any
    // field is read. info has already been zeroed, so it holds no fields on that path.
    if (size < kHeaderSize || std::memcmp(data, "NESM\x1A", 5) != 0) return NSF_NOT_NSF;
    info->songs = data[6];
    // A start song of zero is taken as song 1.
    info->startSong = data[7] ? data[7] : 1;
    info->load = u16(data + 8);
    info->init = u16(data + 10);
    info->play = u16(data + 12);
    text(info->title, data + 14);
    text(info->artist, data + 46);
    text(info->copyright, data + 78);
    info->period = u16(data + 110);
    std::memcpy(info->banks, data + 112, 8);
    // The file counts as banked when any of the eight bank bytes is nonzero. All zeros means the
    // data is placed flat.
    for (uint8_t b : info->banks)
        if (b) info->banked = true;
    info->chips = data[123];
    // Everything past the 128-byte header is data, which can be zero bytes long. The fields above
    // are filled in even when the check below then returns NSF_BAD_HEADER.
    info->dataSize = static_cast<uint32_t>(size - kHeaderSize);
    if (info->songs == 0 || info->load < 0x8000) return NSF_BAD_HEADER;
    return NSF_OK;
}

// A period of zero in the header falls back to the NTSC default.
uint16_t nsfPlayPeriod(const NsfInfo& info) { return info.period ? info.period : kNtscPeriod; }

size_t nsfRomSize(const NsfInfo& info) {
    // Whole 4 KB banks, and at least the 32 KB the processor sees.
    const size_t used = padding(info) + static_cast<size_t>(info.dataSize);
    // Rounds up to whole banks. Banked load $8123 with $9000 bytes uses $9123, which is 10 banks
    // or 40 KB. A flat file of $5000 bytes at $8000 needs 5 banks, raised to 8.
    const size_t banks = (used + 0xFFF) / 0x1000;
    return (banks < 8 ? 8 : banks) * 0x1000;
}

int loadNsf(Machine& m, const uint8_t* data, size_t size, uint8_t* rom, size_t romSize) {
    NsfInfo info;
    const int parsed = parseNsf(data, size, &info);
    if (parsed != NSF_OK) return parsed;
    // rom must be at least nsfRomSize bytes. The caller owns it, and m.prg points into it
    // afterwards, so it has to outlive the machine's use of it.
    if (romSize < nsfRomSize(info)) return NSF_BAD_HEADER;
    std::memset(rom, 0, romSize);
    std::memcpy(rom + padding(info), data + kHeaderSize, info.dataSize);
    m.cart = {};
    m.cart.mapper = kNsfMapper;
    m.cart.prgSize = static_cast<uint32_t>(romSize);
    m.prg = rom;
    m.chr = m.chrRam;
    m.chrSize = sizeof m.chrRam;
    m.chrWritable = true;
    m.nsf = {};
    m.nsf.active = true;
    m.nsf.init = info.init;
    m.nsf.play = info.play;
    // The bank count comes from romSize rather than from the data, so a larger buffer adds
    // zero-filled banks that bank numbers can select.
    m.nsf.banks = static_cast<uint32_t>(romSize / 0x1000);
    // Unbanked files map bank i into window i; banked files take the header's eight bank numbers.
    for (int i = 0; i < 8; ++i) m.nsf.initialBanks[i] = info.banked ? info.banks[i] : static_cast<uint8_t>(i);
    // Converts the play period to CPU cycles. The NTSC default, 16639 µs, gives about 29780.5
    // cycles, close to one frame.
    m.nsf.period = nsfPlayPeriod(info) * kCyclesPerMicrosecond;
    power(m);
    return NSF_OK;
}

void nsfStartSong(Machine& m, int song) {
    std::memset(m.ram, 0, sizeof m.ram);
    std::memset(m.prgRam, 0, sizeof m.prgRam);
    // Bank numbers wrap by the bank count, so with 10 banks a header bank of 12 selects bank 2,
    // offset $2000.
    for (int i = 0; i < 8; ++i) m.board.prgWindow[i] = (m.nsf.initialBanks[i] % m.nsf.banks) * 0x1000u;
    m.board.prgRamEnabled = m.board.prgRamWritable = true;
    for (uint16_t a = 0x4000; a <= 0x4013; ++a) apuWrite(m, a, 0);
    apuWrite(m, 0x4015, 0);
    // $4015 is cleared and then written 0x0F; $4017 is written 0x40 before init runs.
    apuWrite(m, 0x4015, 0x0F);
    apuWrite(m, 0x4017, 0x40);
    Cpu& c = m.cpu;
    c.a = static_cast<uint8_t>(song);
    c.x = 0;   // NTSC
    c.y = 0;
    c.s = 0xFD;
    // 0x24 sets the interrupt-disable flag and bit 5.
    c.p = 0x24;
    c.jammed = false;
    m.nsf.stuck = false;
    m.nsf.busyCycles = 0;
    callRoutine(m, m.nsf.init);
    // A zero count makes the first nsfRunFrame call play straight away.
    m.nsf.untilPlay = 0;
}

void nsfRunFrame(Machine& m) {
    NsfRun& n = m.nsf;
    n.busyCycles = 0;
    // The frame ends after kCyclesPerFrame cycles, but a play call already under way may carry
    // past the end.
    const uint64_t end = m.cpu.cycles + kCyclesPerFrame;
    while (m.cpu.cycles < end) {
        if (n.untilPlay <= 0) {
            const uint64_t before = m.cpu.cycles;
            callRoutine(m, n.play);
            // untilPlay counts cycles still to wait. The time play itself took comes off the
            // period, and any fraction or overshoot carries over, keeping the average rate. With a
            // period of 29780.5 and a 3000-cycle play, 26780.5 remains.
            n.untilPlay += n.period - static_cast<double>(m.cpu.cycles - before);
            continue;
        }
        // Between calls the processor waits; the sound and picture units go on.
        const uint64_t left = end - m.cpu.cycles;
        // Waits up to the next play call, rounded up (0.3 waits 1), or to the frame's end,
        // whichever is sooner. At least one cycle always passes, so the loop moves on.
        const int idle = static_cast<int>(n.untilPlay < static_cast<double>(left) ? n.untilPlay + 0.999 : static_cast<double>(left));
        cpuStall(m, idle > 0 ? idle : 1);
        n.untilPlay -= idle > 0 ? idle : 1;
    }
    apuFlush(m);
}

}  // namespace koru::nes
