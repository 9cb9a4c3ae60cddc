// The NES player's loop, menu, picture and sound, and the battery save.
#include "nesplay/player.h"

#include "archive/crc32.h"
#include "core/pads.h"
#include "core/path.h"
#include "core/viewer_alloc.h"
#include "device/dirlist.h"
#include "device/fio.h"
#include "display/draw.h"
#include "display/font.h"
#include "nes/core/nes.h"
#include "platform/platform.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace koru {

namespace {

// Battery RAM is exactly this many bytes (8192); readSave and writeSave both treat anything
// shorter as a failure.
constexpr int kSaveSize = 0x2000;
constexpr int kSampleBytes = 2;
// The sound queue is kept between these many frames' worth of samples: fewer and the
// player runs an extra frame, more and it skips one.
constexpr int kQueueLowFrames = 2;
constexpr int kQueueHighFrames = 5;
// One frame's worth of mono 16-bit samples in bytes, with the samples per frame truncated first.
// For example, if the rate were 44100 and the frame rate 60, this gives 735 samples, or 1470
// bytes.
constexpr int kBytesPerFrame = static_cast<int>(nes::kSampleRate / nes::kFrameRate) * kSampleBytes;

// The pads as NES controllers: ○ is A, × is B.
uint8_t nesButtons(uint16_t held) {
    // Each entry pairs a console pad bit with the NES controller bit it sets. Several pad bits may
    // be held at once, and their NES bits are ORed together.
    static constexpr struct {
        uint16_t pad;
        uint8_t nes;
    } kMap[] = {{PAD_CIRCLE, nes::PAD_A}, {PAD_CROSS, nes::PAD_B},     {PAD_SELECT, nes::PAD_SELECT},
                {PAD_START, nes::PAD_START}, {PAD_UP, nes::PAD_UP},     {PAD_DOWN, nes::PAD_DOWN},
                {PAD_LEFT, nes::PAD_LEFT},  {PAD_RIGHT, nes::PAD_RIGHT}};
    uint8_t bits = 0;
    for (const auto& m : kMap)
        if (held & m.pad) bits |= m.nes;
    return bits;
}

// Empty while a file plays. nesPlay clears it on entry, and it is filled only on the paths that
// refuse a file; nesPlayProblem hands it out.
char g_problem[64] = "";

// The core's sound callback, installed only when audio set up. count is in samples, so it is
// doubled to bytes for the audio client.
void playSamples(void*, const int16_t* samples, int count) { platform::audioPlay(samples, count * kSampleBytes); }

// ---- Picture ----

// The frame as large as whole multiples fit, in the frame buffer's own pixel format.
void drawNesFrame(const nes::Machine& m, uint8_t* scratch) {
    // Integer scale factors, never below 1, so each NES pixel becomes an sx by sy block. For
    // example, if the frame were 256 wide on a 640-wide screen, sx is 2 and w is 512.
    const int sx = std::max(1, screen.width / nes::kScreenWidth);
    const int sy = std::max(1, screen.height / nes::kScreenHeight);
    // Only the height is clamped to the screen. With sy at 1 on a screen shorter than the frame,
    // the bottom rows are dropped.
    const int w = nes::kScreenWidth * sx, h = std::min(nes::kScreenHeight * sy, screen.height);
    const int bpp = screen.pixelBytes;
    for (int y = 0; y < h; ++y) {
        // Each output row y repeats source row y / sy, so every source row is drawn sy times.
        const uint8_t* src = m.frame + (y / sy) * nes::kScreenWidth;
        uint8_t* out = scratch + static_cast<size_t>(y) * w * bpp;
        for (int x = 0; x < w; ++x, out += bpp) {
            // Palette indices are masked to their low 6 bits. The entry is read as red in bits
            // 16-23, green in 8-15 and blue in 0-7.
            const uint32_t c = nes::kPalette[src[x / sx] & 0x3F];
            const uint8_t r = static_cast<uint8_t>(c >> 16), g = static_cast<uint8_t>(c >> 8), b = static_cast<uint8_t>(c);
            if (bpp == 2) {
                // Two-byte pixels keep the top 5 bits of each colour: red in bits 0-4, green in
                // 5-9 and blue in 10-14, with bit 15 set. They are stored low byte first.
                const uint16_t p = static_cast<uint16_t>((r >> 3) | (g >> 3) << 5 | (b >> 3) << 10 | 0x8000);
                out[0] = static_cast<uint8_t>(p);
                out[1] = static_cast<uint8_t>(p >> 8);
            } else {
                // Three- and four-byte pixels are red, green, blue in that order; the fourth byte,
                // when present, is 0x80.
                out[0] = r;
                out[1] = g;
                out[2] = b;
                if (bpp == 4) out[3] = 0x80;
            }
        }
    }
    // The whole screen is cleared to black first, so the borders around the centred image are
    // blank. scratch must hold w*h*bpp bytes.
    clearScreen(opaque(0));
    uploadImage((screen.width - w) / 2, (screen.height - h) / 2, w, h, scratch);
}

// Draws on the bottom line. A black box is sized from the text length so the picture underneath
// does not show through the hint.
void drawHint(const char* text) {
    const int y = screen.height - linePitch - 2;
    fillRect(0, y - 1, static_cast<int>(std::strlen(text)) * charPitch + 8, y + linePitch + 1, opaque(0));
    drawString(text, 4, y, normalTextColour());
}

// ---- Battery save ----

int readSave(const char* savePath, uint8_t* ram) {
    // Returns -1 when the file cannot be opened or holds fewer than 8 KB. nesPlay ignores the
    // result, so a missing save just leaves the RAM as loading set it.
    const int fd = nopen(savePath, platform::FIO_O_RDONLY);
    if (fd < 0) return -1;
    const int got = nread(fd, ram, kSaveSize);
    nclose(fd);
    if (got != kSaveSize) return -1;
    platform::dbgprintf("InfoNES: readed savedata from %s\n", savePath);
    return 0;
}

// Writes the 8 KB under a temporary name beside the save, then puts it in the save's place.
int writeSave(const char* savePath, const uint8_t* ram) {
    const char* slash = std::strrchr(savePath, '/');
    const char* colon = std::strrchr(savePath, ':');
    // The folder part ends after whichever of the last '/' or ':' comes later. For example,
    // "mc0:/NES/game.sav" keeps "mc0:/NES/", and "mc0:game.sav" keeps "mc0:".
    const char* end = slash && slash > colon ? slash + 1 : colon ? colon + 1 : savePath;
    char temporary[kPathMax];
    const size_t folder = static_cast<size_t>(end - savePath);
    // Refuses when the folder plus the temporary name and its terminator would not fit, before
    // anything is copied.
    if (folder + kTempNameLength + 1 > sizeof temporary) return -1;
    std::memcpy(temporary, savePath, folder);
    // The temporary name is derived from the CRC of the full save path, so saves in the same
    // folder get different temporaries.
    tempName(temporary + folder, crc32_buffer(savePath, std::strlen(savePath)));
    const int fd = nopen(temporary, platform::FIO_O_WRONLY | platform::FIO_O_CREAT | platform::FIO_O_TRUNC);
    if (fd < 0) return fd;
    const int written = nwrite(fd, ram, kSaveSize);
    const int closed = nclose(fd);
    // Any failed step removes the temporary file. The existing save is only touched by a
    // successful nreplace.
    if (written != kSaveSize || closed < 0 || nreplace(temporary, savePath) < 0) {
        nremove(temporary);
        return -1;
    }
    platform::dbgprintf("InfoNES: wroted savedata to %s\n", savePath);
    return 0;
}

// ---- The menu: ○ continue, × reset the processor, START reset the machine, △/SELECT quit ----

enum MenuChoice { MENU_CONTINUE, MENU_QUIT };

// Redraws the frozen picture each pass; the machine runs no frames while the menu is open. The
// tests run in order, so if several buttons arrive in one read, ○ wins over ×, × over START, and
// START over quitting.
MenuChoice runMenu(nes::Machine& m, uint8_t* scratch) {
    while (true) {
        drawNesFrame(m, scratch);
        drawHint("\x81\x9B:Continue \x81\x7E/START:Reset \x81\xA2/SELECT:Quit");
        present();
        readPads();
        const uint16_t fresh = pads.fresh;
        if (fresh & PAD_CIRCLE) return MENU_CONTINUE;
        if (fresh & PAD_CROSS) {
            nes::reset(m);
            return MENU_CONTINUE;
        }
        if (fresh & PAD_START) {
            nes::power(m);
            return MENU_CONTINUE;
        }
        if (fresh & (PAD_TRIANGLE | PAD_SELECT)) return MENU_QUIT;
    }
}

// Says on the screen that the battery save was not written, until ○ or × is pressed.
void saveFailedNotice(const char* savePath, const nes::Machine& m, uint8_t* scratch) {
    // The buffer leaves room for the prefix beside a full path. snprintf truncates anything
    // longer.
    char text[kPathMax + 48];
    std::snprintf(text, sizeof text, "Cannot write the save %s", savePath);
    while (true) {
        drawNesFrame(m, scratch);
        drawHint(text);
        present();
        readPads();
        if (pads.fresh & (PAD_CIRCLE | PAD_CROSS)) return;
    }
}

// ---- NSF music screen ----

// "VRC6/VRC7/FDS/MMC5/N163/SUN5B" for the chips present.
void chipList(uint8_t chips, char* out, size_t size) {
    // Bit i of chips selects kNames[i]. For example, chips 0b101 gives "VRC6/FDS".
    static constexpr const char* kNames[] = {"VRC6", "VRC7", "FDS", "MMC5", "N163", "SUN5B"};
    out[0] = '\0';
    size_t used = 0;
    for (int i = 0; i < 6; ++i)
        if (chips & (1 << i)) {
            const int n = std::snprintf(out + used, size - used, "%s%s", used ? "/" : "", kNames[i]);
            // Stops adding names once one no longer fits, so the list ends early rather than
            // overrunning.
            if (n < 0 || used + static_cast<size_t>(n) >= size) return;
            used += static_cast<size_t>(n);
        }
}

// A channel's note name from its frequency ("A 4"), or "---".
void noteName(double hz, char* out, size_t size) {
    static constexpr const char* kNotes[] = {"C ", "C#", "D ", "D#", "E ", "F ", "F#", "G ", "G#", "A ", "A#", "B "};
    // Zero, as given for the noise channel and silent channels, falls outside this range and shows
    // "---".
    if (hz < 20 || hz > 20000) {
        std::snprintf(out, size, "---");
        return;
    }
    // 440 Hz maps to 69 and each semitone adds one. For example, 261.63 Hz gives lround(12 *
    // -0.75) + 69 = 60.
    const int n = static_cast<int>(std::lround(12 * std::log2(hz / 440.0))) + 69;   // 15 to 135 here
    // The octave is n/12 - 1, so 69 gives "A 4" and 60 gives "C 4". The % 10 keeps the 135 end at
    // one digit.
    std::snprintf(out, size, "%s%d", kNotes[n % 12], (n / 12 - 1) % 10);
}

struct Channel {
    const char* name;
    int volume;
    double hz;
};

// Fills exactly five entries, so out must have room for five. Pulse pitch is kClock / (16 *
// (period + 1)); for example, period 253 gives 1789773 / 4064 ≈ 440.4 Hz.
int channels(const nes::Machine& m, Channel* out) {
    const nes::Apu& a = m.apu;
    constexpr double kClock = 1789773.0;
    for (int i = 0; i < 2; ++i) {
        const nes::Pulse& p = a.pulse[i];
        const bool sounding = p.length && !p.muted;
        out[i] = {i ? "Pulse 2" : "Pulse 1", sounding ? (p.constant ? p.volume : p.envDecay) : 0,
                  sounding ? kClock / (16.0 * (p.period + 1)) : 0};
    }
    const nes::Triangle& t = a.triangle;
    // The triangle counts as sounding only with both counters running and a period of at least 2;
    // it is then shown at full volume 15.
    const bool triangle = t.length && t.linear && t.period >= 2;
    out[2] = {"Triangle", triangle ? 15 : 0, triangle ? kClock / (32.0 * (t.period + 1)) : 0};
    const nes::Noise& n = a.noise;
    out[3] = {"Noise", n.length ? (n.constant ? n.volume : n.envDecay) : 0, 0};
    // DMC volume is its output level shifted down by 3. Its pitch is reported only while bytes
    // remain.
    out[4] = {"DMC", a.dmc.output >> 3, a.dmc.remaining ? kClock / a.dmc.period : 0};
    return 5;
}

// Holds a reference to playNsf's NsfInfo and pointers into its chips and speed buffers, so it must
// not outlive that call.
struct MusicScreen {
    const nes::NsfInfo& info;
    const char* chips;
    const char* speed;
    int song = 0;            // counted from 0
    int page = 0;
    bool paused = false;     // L2
    bool fast = false;       // R2: two frames of music a frame
    long frames = 0;         // played of this song
    // CPU load in percent for the last frame played, and the highest seen since the current song
    // started.
    int loadNow = 0, loadMax = 0;
};

// Page 0 shows the file's information; any other page shows the five APU channels read live from
// the machine.
void drawMusicScreen(const nes::Machine& m, const MusicScreen& s, const char* name) {
    clearScreen(backgroundColour());
    char status[96];
    std::snprintf(status, sizeof status, "\x81\x9B:Play  \x81\xA9\x81\xA8:Song  L1/R1:Page  L2:Pause%s  R2:Fast%s  \x81\xA2:Quit",
                  s.paused ? "*" : "", s.fast ? "*" : "");
    drawScreenFrame(name, status);
    const uint32_t colour = normalTextColour();
    int y = listTop();
    const int x = charPitch * 2;
    char line[160];
    auto put = [&](const char* text) {
        drawString(text, x, y, colour);
        y += linePitch;
    };
    if (s.page == 0) {
        std::snprintf(line, sizeof line, "BGM No.%3d / %d", s.song + 1, s.info.songs);
        put(line);
        std::snprintf(line, sizeof line, "Title    : %s", s.info.title);
        put(line);
        std::snprintf(line, sizeof line, "Artist   : %s", s.info.artist);
        put(line);
        std::snprintf(line, sizeof line, "Copyright: %s", s.info.copyright);
        put(line);
        std::snprintf(line, sizeof line, "Extra    : %s", s.chips);
        put(line);
        std::snprintf(line, sizeof line, "Speed    : %s", s.speed);
        put(line);
        // Elapsed time comes from frames played, not from wall time, so pausing stops it and fast
        // mode doubles it. For example, 3725 seconds shows "  1:02:05".
        const long seconds = static_cast<long>(s.frames / nes::kFrameRate);
        std::snprintf(line, sizeof line, "Time     :%3ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60, seconds % 60);
        put(line);
        std::snprintf(line, sizeof line, "CPU      : now %3d%%, max %3d%%", s.loadNow, s.loadMax);
        put(line);
        if (s.info.chips) put("(the expansion chips' sound is not built: only the console's own channels play)");
    } else {
        put("Channel    Vol  Frequency  Note");
        Channel ch[5];
        const int count = channels(m, ch);
        for (int i = 0; i < count; ++i) {
            char note[16];
            noteName(ch[i].hz, note, sizeof note);
            // A channel with a pitch shows it in Hz; one without shows dashes in that column.
            if (ch[i].hz > 0)
                std::snprintf(line, sizeof line, "%-9s  %3d  %8.1f Hz  %s", ch[i].name, ch[i].volume, ch[i].hz, note);
            else
                std::snprintf(line, sizeof line, "%-9s  %3d         --    %s", ch[i].name, ch[i].volume, note);
            put(line);
        }
    }
}

int playNsf(const char* path, const uint8_t* data, size_t size) {
    nes::NsfInfo info;
    if (nes::parseNsf(data, size, &info) != nes::NSF_OK) {
        platform::dbgprintf("InfoNES: not a playable NSF file\n");
        std::snprintf(g_problem, sizeof g_problem, "damaged NSF file");
        return NESPLAY_NOT_PLAYED;
    }
    char chips[48];
    chipList(info.chips, chips, sizeof chips);
    char speed[48];
    // A period of 0 plays at 60 Hz and says so.
    std::snprintf(speed, sizeof speed, "%8.2f fps ( 1000000 / $%04X )", 1000000.0 / nes::nsfPlayPeriod(info),
                  nes::nsfPlayPeriod(info));
    platform::dbgprintf("NES: bank=%d, read=%04x, init=%04x, play=%04x, exsnd=%s\n", info.banked ? 1 : 0, info.load,
                        info.init, info.play, chips);
    platform::dbgprintf("NES: NSF PlayProc call speed:%s\n", speed);

    const size_t romSize = nes::nsfRomSize(info);
    // Both blocks are released if either allocation fails, and nothing has been shown yet at that
    // point.
    auto* m = static_cast<nes::Machine*>(viewerMalloc(sizeof(nes::Machine)));
    auto* rom = static_cast<uint8_t*>(viewerMalloc(romSize));
    if (!m || !rom) {
        viewerFree(m);
        viewerFree(rom);
        return NESPLAY_NO_MEMORY;
    }
    // Placement new value-initialises the machine in the raw block; the explicit destructor call
    // before viewerFree ends its life.
    new (m) nes::Machine{};
    nes::loadNsf(*m, data, size, rom, romSize);
    // Sound is optional. Without it, no callback is installed and the queue correction below is
    // skipped, since queued stays -1.
    const bool sound = platform::audioInit() == 0 && platform::audioSetFormat(16, nes::kSampleRate, 1) == 0;
    if (sound) m->sound = playSamples;
    else platform::dbgprintf("audsrv returned error string: %s\n", platform::audioErrorString());

    MusicScreen s{info, chips, speed};
    // The file's start song is counted from 1; it becomes 0-based and is clamped into the song
    // range.
    s.song = std::clamp(info.startSong - 1, 0, info.songs - 1);
    nes::nsfStartSong(*m, s.song);
    const char* slash = std::strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    double due = 0;
    while (true) {
        readPads();
        const uint16_t fresh = pads.fresh;
        if (fresh & PAD_TRIANGLE) break;
        int next = s.song;
        if (fresh & PAD_LEFT) next -= 1;
        if (fresh & PAD_RIGHT) next += 1;
        if (fresh & PAD_UP) next -= 10;
        if (fresh & PAD_DOWN) next += 10;
        // Wraps both ways. For example, with 25 songs, UP from song 3 gives -7 and then ((-7 % 25)
        // + 25) % 25 = 18.
        next = ((next % info.songs) + info.songs) % info.songs;
        // ○ restarts the current song even when no arrow changed it, clearing the timer and peak
        // load.
        if (next != s.song || (fresh & PAD_CIRCLE)) {
            s.song = next;
            s.frames = 0;
            s.loadMax = 0;
            nes::nsfStartSong(*m, s.song);
        }
        if (fresh & (PAD_L1 | PAD_R1)) s.page ^= 1;
        if (fresh & PAD_L2) s.paused = !s.paused;
        if (fresh & PAD_R2) s.fast = !s.fast;
        // Adds this vertical blank's share of machine frames and carries the fraction. For
        // example, at a frame rate near 60 on a 50 Hz screen, about 1.2 is added each time, giving
        // a second frame every few blanks.
        due += nes::kFrameRate / std::max(1, screen.refreshRate);
        int frames = static_cast<int>(due);
        due -= frames;
        // Only a device that drains a queue steers the pace: below two frames of sound, one extra
        // frame runs; above five, one is dropped.
        if (const int queued = sound ? platform::audioQueued() : -1; queued >= 0) {
            if (queued < kQueueLowFrames * kBytesPerFrame) ++frames;
            if (queued > kQueueHighFrames * kBytesPerFrame && frames > 0) --frames;
        }
        if (s.paused) frames = 0;
        for (int i = 0; i < frames * (s.fast ? 2 : 1); ++i) {
            nes::nsfRunFrame(*m);
            ++s.frames;
            // loadNow is busyCycles as a percentage of 29781, so 29781 busy cycles reads 100.
            s.loadNow = static_cast<int>(m->nsf.busyCycles * 100 / 29781);
            s.loadMax = std::max(s.loadMax, s.loadNow);
        }
        drawMusicScreen(*m, s, name);
        present();
    }
    if (sound) platform::audioStop();
    m->~Machine();
    viewerFree(m);
    viewerFree(rom);
    return NESPLAY_DONE;
}

}  // namespace

// Worked example with two colons: "mass:/roms/pack.zip:dir/mario.nes" gives the member "mario.nes"
// and the folder "mass:/roms/", hence "mass:/roms/mario.sav". With one colon or none, the whole
// path is kept.
bool nesSavePath(const char* path, char* out, size_t size) {
    const char* first = std::strchr(path, ':');
    const char* last = std::strrchr(path, ':');
    char built[kPathMax];
    if (first && last != first) {
        // Inside an archive or card image: beside the outer file, named after the member.
        const char* outer = path;
        const char* outerEnd = last;   // the outer file's path ends at the last ':'
        // The search starts at the last ':', so only a '/' inside the member path counts.
        const char* memberName = std::strrchr(last, '/');
        memberName = memberName ? memberName + 1 : last + 1;
        const char* folderEnd = outerEnd;
        while (folderEnd > outer && folderEnd[-1] != '/' && folderEnd[-1] != ':') --folderEnd;
        const int n = std::snprintf(built, sizeof built, "%.*s%s", static_cast<int>(folderEnd - outer), outer, memberName);
        if (n < 0 || static_cast<size_t>(n) >= sizeof built) return false;
    } else {
        if (std::strlen(path) >= sizeof built) return false;
        std::strcpy(built, path);
    }
    char* name = std::strrchr(built, '/');
    if (!name) name = std::strrchr(built, ':');
    name = name ? name + 1 : built;
    char* dot = std::strrchr(name, '.');
    // A dot at the very start of the name is kept, so ".nes" becomes ".nes.sav"; a name without a
    // dot simply gets ".sav" added.
    if (dot && dot != name) *dot = '\0';
    const int n = std::snprintf(out, size, "%s.sav", built);
    return n >= 0 && static_cast<size_t>(n) < size;
}

const char* nesPlayProblem() { return g_problem; }

// The file is told apart by its first four bytes: "NSFE" is refused, "NESM" goes to the music
// player, and anything else is tried as a cartridge.
int nesPlay(const char* path, const uint8_t* data, size_t size) {
    g_problem[0] = '\0';
    if (size >= 4 && std::memcmp(data, "NSFE", 4) == 0) {
        std::snprintf(g_problem, sizeof g_problem, "NSFE player not built");
        return NESPLAY_NOT_BUILT;
    }
    if (size >= 4 && std::memcmp(data, "NESM", 4) == 0) return playNsf(path, data, size);
    nes::CartInfo info;
    const int parsed = nes::parseCart(data, size, &info);
    if (parsed == nes::CART_UNSUPPORTED) {
        platform::dbgprintf("Mapper #%d is unsupported.\n", info.mapper);
        std::snprintf(g_problem, sizeof g_problem, "Mapper #%d is unsupported", info.mapper);
        return NESPLAY_NOT_PLAYED;
    }
    if (parsed != nes::CART_OK) {
        platform::dbgprintf("InfoNES: not a playable cartridge image\n");
        std::snprintf(g_problem, sizeof g_problem, "damaged cartridge image");
        return NESPLAY_NOT_PLAYED;
    }
    const uint8_t* prg = data + info.prgOffset;
    const uint8_t* chr = data + info.chrOffset;
    // The combined CRC continues the PRG CRC over the CHR bytes; the two parts are also logged
    // separately.
    platform::dbgprintf("InfoNES: Mapper:%4d, CRC:%08x, ROM %d KB ( %08x ), VROM %d KB ( %08x )\n", info.mapper,
                        crc32_update(crc32_buffer(prg, info.prgSize), chr, info.chrSize), info.prgSize / 1024,
                        crc32_buffer(prg, info.prgSize), info.chrSize / 1024, crc32_buffer(chr, info.chrSize));

    auto* m = static_cast<nes::Machine*>(viewerMalloc(sizeof(nes::Machine)));
    // Four bytes per screen pixel covers the widest pixel format drawNesFrame writes.
    auto* scratch = static_cast<uint8_t*>(viewerMalloc(static_cast<size_t>(screen.width) * screen.height * 4));
    if (!m || !scratch) {
        viewerFree(m);
        viewerFree(scratch);
        return NESPLAY_NO_MEMORY;
    }
    new (m) nes::Machine{};
    nes::load(*m, data, size);
    char savePath[kPathMax] = "";
    // The save is read only for battery cartridges whose save path fits. A read failure leaves the
    // RAM as loaded.
    if (info.battery && nesSavePath(path, savePath, sizeof savePath)) readSave(savePath, m->prgRam);

    const bool sound = platform::audioInit() == 0 && platform::audioSetFormat(16, nes::kSampleRate, 1) == 0;
    if (sound) m->sound = playSamples;
    else platform::dbgprintf("audsrv returned error string: %s\n", platform::audioErrorString());

    // Frames follow the machine's own clock, not the screen's: a share of a frame per
    // vertical blank, corrected by the sound queue when there is one.
    double due = 0;
    while (true) {
        readPads();
        // Both shoulders held together open the menu. continue skips running and drawing frames in
        // that pass, since the menu draws its own.
        if ((pads.pressed & (PAD_L1 | PAD_R1)) == (PAD_L1 | PAD_R1)) {
            if (runMenu(*m, scratch) == MENU_QUIT) break;
            continue;
        }
        due += nes::kFrameRate / std::max(1, screen.refreshRate);
        int frames = static_cast<int>(due);
        due -= frames;
        if (const int queued = sound ? platform::audioQueued() : -1; queued >= 0) {
            if (queued < kQueueLowFrames * kBytesPerFrame) ++frames;
            if (queued > kQueueHighFrames * kBytesPerFrame && frames > 0) --frames;
        }
        // The controller state is sampled once per pass, and every frame run in that pass sees the
        // same buttons.
        const uint8_t buttons = nesButtons(pads.pressed);
        for (int i = 0; i < frames; ++i) nes::runFrame(*m, buttons, 0);
        drawNesFrame(*m, scratch);
        drawHint("L1+R1:Menu");
        present();
    }

    if (sound) platform::audioStop();
    // Runs after the sound stops. If the path could not be built or the write failed, the notice
    // names the save path, or the image path when there is none, and waits for ○ or ×.
    if (info.battery && (!savePath[0] || writeSave(savePath, m->prgRam) < 0)) {
        platform::dbgprintf("InfoNES: cannot write savedata to %s\n", savePath[0] ? savePath : path);
        saveFailedNotice(savePath[0] ? savePath : path, *m, scratch);
    }
    // The destructor runs before the block is freed, matching the placement new above.
    m->~Machine();
    viewerFree(m);
    viewerFree(scratch);
    return NESPLAY_DONE;
}

}  // namespace koru
