// `koru nes ROM`: runs a cartridge image on the emulator core without a screen, for test
// programs and for checking the core: a processor trace, the status a test program leaves
// in its work RAM, pictures of chosen frames and the sound as a WAV file.
#include "app/commands.h"

#include "core/viewer_alloc.h"
#include "nes/core/nes.h"
#include "platform/host/host.h"
#include "viewer/viewer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace koru::app {

namespace {

// Sixty frames, the default run when --status is not given.
constexpr long kDefaultFrames = 60;
// 7200 frames, two minutes at 60 frames a second.
constexpr long kDefaultStatusFrames = 60 * 120;   // a test program gets two minutes of machine time
// Six frames, about 100 ms at 60 frames a second.
constexpr int kResetDelayFrames = 6;              // a test asking for reset waits 100 ms first

// The protocol of test programs: status at $6000, signature DE B0 61 at $6001, text from $6004.
enum : int { STATUS_RUNNING = 0x80, STATUS_RESET = 0x81 };

// The status byte means anything only once these three bytes are present.
bool hasSignature(const nes::Machine& m) {
    return nes::peek(m, 0x6001) == 0xDE && nes::peek(m, 0x6002) == 0xB0 && nes::peek(m, 0x6003) == 0x61;
}

std::string statusText(const nes::Machine& m) {
    std::string text;
    // The text is zero-terminated. It is read at most up to $7FFF, so a missing terminator cannot
    // run past work RAM.
    for (uint16_t a = 0x6004; a < 0x8000; ++a) {
        const uint8_t c = nes::peek(m, a);
        if (!c) break;
        text += static_cast<char>(c);
    }
    return text;
}

// A pad script of the command: lines "FRAMES BUTTONS" with the NES buttons joined by '+'.
struct PadStep {
    long frames;
    uint8_t buttons;
};

// "30 A+RIGHT" gives 30 frames with PAD_A|PAD_RIGHT, and "10 -" gives 10 frames with nothing held.
// Text after '#' is dropped, and a line holding no fields (blank or comment only) is skipped. A
// third field is an error. Line numbers count every line, blank ones included.
bool parsePads(const std::string& text, std::vector<PadStep>& steps, std::string& error) {
    static constexpr std::pair<const char*, uint8_t> kNames[] = {
        {"A", nes::PAD_A},       {"B", nes::PAD_B},       {"SELECT", nes::PAD_SELECT}, {"START", nes::PAD_START},
        {"UP", nes::PAD_UP},     {"DOWN", nes::PAD_DOWN}, {"LEFT", nes::PAD_LEFT},     {"RIGHT", nes::PAD_RIGHT}};
    size_t at = 0;
    int lineNumber = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // The last line is read even without a final newline.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        ++lineNumber;
        if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        char buttons[128] = {};
        long frames = 0;
        char extra = 0;
        // %s and %c skip whitespace, so a trailing '\r' on CRLF lines adds no field.
        const int fields = std::sscanf(line.c_str(), "%ld %127s %c", &frames, buttons, &extra);
        if (fields <= 0) continue;
        if (fields != 2 || frames < 0) {
            error = "pad script line " + std::to_string(lineNumber) + ": expected FRAMES BUTTONS";
            return false;
        }
        uint8_t bits = 0;
        if (std::strcmp(buttons, "-") != 0) {
            // strtok splits the local buffer in place. A button named twice is simply ORed in
            // again.
            for (char* name = std::strtok(buttons, "+"); name; name = std::strtok(nullptr, "+")) {
                bool known = false;
                for (const auto& [n, bit] : kNames)
                    if (std::strcmp(n, name) == 0) {
                        bits |= bit;
                        known = true;
                    }
                if (!known) {
                    error = "pad script line " + std::to_string(lineNumber) + ": unknown button " + name +
                            " (A B SELECT START UP DOWN LEFT RIGHT)";
                    return false;
                }
            }
        }
        steps.push_back({frames, bits});
    }
    return true;
}

// Returns false only when the file cannot be opened. Reading stops once the text reaches 1 MiB,
// which a last chunk can pass by up to 4096 bytes.
bool readTextFile(const char* path, std::string& text) {
    FILE* in = std::fopen(path, "rb");
    if (!in) return false;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0 && text.size() < (1u << 20)) text.append(buffer, n);
    std::fclose(in);
    return true;
}

int writeShot(const nes::Machine& m, const std::string& path) {
    std::vector<uint8_t> rgba(nes::kScreenWidth * nes::kScreenHeight * 4);
    for (int i = 0; i < nes::kScreenWidth * nes::kScreenHeight; ++i) {
        // The frame holds palette indices, and masking with 0x3F keeps them within the 64 entries.
        // Each entry is taken as 0xRRGGBB, split into bytes, with alpha set to 255.
        const uint32_t c = nes::kPalette[m.frame[i] & 0x3F];
        rgba[4 * i] = static_cast<uint8_t>(c >> 16);
        rgba[4 * i + 1] = static_cast<uint8_t>(c >> 8);
        rgba[4 * i + 2] = static_cast<uint8_t>(c);
        rgba[4 * i + 3] = 255;
    }
    return host::writePngFile(path, rgba.data(), nes::kScreenWidth, nes::kScreenHeight);
}

// The sound of the run, collected for a WAV file.
void collectSamples(void* user, const int16_t* samples, int count) {
    // user is the vector that commandNes passes as soundUser.
    auto* all = static_cast<std::vector<int16_t>*>(user);
    all->insert(all->end(), samples, samples + count);
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    // Least significant byte first, as WAV needs.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

int writeWav(const char* path, const std::vector<int16_t>& samples) {
    std::vector<uint8_t> out;
    const uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size excludes the first 8 bytes: the 44-byte header minus 8 is 36, plus the data. A
    // second of sound at rate R is 2R data bytes.
    put32(out, 36 + bytes);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(out, 16);
    // Two 16-bit fields in one little-endian word: format 1 comes first, then channel count 1.
    put32(out, 1 | 1 << 16);   // PCM, one channel
    put32(out, nes::kSampleRate);
    // Bytes per second: one channel of 2-byte samples.
    put32(out, nes::kSampleRate * 2);
    put32(out, 2 | 16 << 16);  // block of 2 bytes, 16 bits a sample
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put32(out, bytes);
    for (int16_t s : samples) {
        out.push_back(static_cast<uint8_t>(s));
        out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
    }
    // A whole new file under a temporary name, then the rename.
    const std::string temporary = std::string(path) + ".tmp";
    FILE* f = std::fopen(temporary.c_str(), "wb");
    if (!f) return -1;
    const bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    // The rename runs only after a complete write and close. Any failure removes the temporary
    // file, so a partial WAV is never left under the target name.
    if (std::fclose(f) != 0 || !written || std::rename(temporary.c_str(), path) != 0) {
        std::remove(temporary.c_str());
        return -1;
    }
    return 0;
}

// -1 in start and frames means the option was not given. shots holds 1-based frame numbers with
// their PNG paths.
struct Options {
    const char* rom = nullptr;
    const char* trace = nullptr;
    const char* audio = nullptr;
    const char* pads = nullptr;
    long start = -1;
    long frames = -1;
    bool status = false;
    std::vector<std::pair<long, std::string>> shots;
};

int parseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool valued = a == "--trace" || a == "--start" || a == "--frames" || a == "--shot" || a == "--audio" ||
                            a == "--pads";
        // Checked before reading argv[++i], so a valued option at the end is refused rather than
        // read past argv.
        if (valued && i + 1 >= argc) {
            std::fprintf(stderr, "koru nes: %s needs a value\n", argv[i]);
            return 2;
        }
        char* end = nullptr;
        if (a == "--trace") {
            o.trace = argv[++i];
        } else if (a == "--audio") {
            o.audio = argv[++i];
        } else if (a == "--pads") {
            o.pads = argv[++i];
        } else if (a == "--start") {
            o.start = std::strtol(argv[++i], &end, 16);
            // "C000" gives 0xC000. An empty value or trailing characters is refused.
            if (!*argv[i] || *end || o.start < 0 || o.start > 0xFFFF) {
                std::fprintf(stderr, "koru nes: --start takes a hexadecimal address (C000)\n");
                return 2;
            }
        } else if (a == "--frames") {
            o.frames = std::strtol(argv[++i], &end, 10);
            if (!*argv[i] || *end || o.frames < 0) {
                std::fprintf(stderr, "koru nes: --frames takes a number\n");
                return 2;
            }
        } else if (a == "--shot") {
            const std::string v = argv[++i];
            const size_t colon = v.find(':');
            const std::string number = colon == std::string::npos ? std::string() : v.substr(0, colon);
            // "120:out.png" gives frame 120. Without a number or colon, frame is -1 and the check
            // fails before end is read. A colon at the end leaves no file name and is refused too.
            const long frame = number.empty() ? -1 : std::strtol(number.c_str(), &end, 10);
            if (frame < 1 || *end || colon + 1 >= v.size()) {
                std::fprintf(stderr, "koru nes: --shot takes FRAME:FILE.png (frames count from 1)\n");
                return 2;
            }
            o.shots.emplace_back(frame, v.substr(colon + 1));
        } else if (a == "--status") {
            o.status = true;
        } else if (!o.rom && a.rfind("--", 0) != 0) {
            o.rom = argv[i];
        } else {
            std::fprintf(stderr, "koru nes: unexpected %s\n", argv[i]);
            return 2;
        }
    }
    if (!o.rom) {
        std::fprintf(stderr, "usage: koru nes ROM [--frames N] [--shot F:OUT.png] [--audio OUT.wav] [--pads SCRIPT]\n"
                             "                    [--trace OUT.log] [--start ADDR] [--status]\n");
        return 2;
    }
    // A status run defaults to the long limit, since a test program ends itself.
    if (o.frames < 0) o.frames = o.status ? kDefaultStatusFrames : kDefaultFrames;
    return 0;
}

}  // namespace

int commandNes(int argc, char** argv) {
    Options o;
    if (int rc = parseOptions(argc, argv, o); rc != 0) return rc;
    std::vector<PadStep> pads;
    if (o.pads) {
        std::string text, error;
        if (!readTextFile(o.pads, text)) {
            std::fprintf(stderr, "koru nes: cannot read the pad script %s\n", o.pads);
            return 1;
        }
        if (!parsePads(text, pads, error)) {
            std::fprintf(stderr, "koru nes: %s: %s\n", o.pads, error.c_str());
            return 1;
        }
    }

    uint8_t* image = nullptr;
    size_t size = 0;
    // The image is freed by imageGuard, through viewerFree, on every return below.
    if (loadViewerFile(o.rom, &image, &size, false) < 0) {
        std::fprintf(stderr, "koru nes: %s: cannot be opened or read\n", o.rom);
        return 1;
    }
    std::unique_ptr<uint8_t, void (*)(uint8_t*)> imageGuard(image, [](uint8_t* p) { viewerFree(p); });
    // Held on the heap and value-initialised before the sound callback is set.
    auto machine = std::make_unique<nes::Machine>();
    nes::Machine& m = *machine;
    *machine = {};
    std::vector<int16_t> samples;
    if (o.audio) {
        m.sound = collectSamples;
        m.soundUser = &samples;
    }
    nes::CartInfo info;
    // The image is loaded only when parsing accepts it. Otherwise the parse result is taken again
    // to choose the message, and for an unsupported mapper info then holds its number.
    switch (nes::parseCart(image, size, &info) == nes::CART_OK ? nes::load(m, image, size) : nes::parseCart(image, size, &info)) {
        case nes::CART_OK: break;
        case nes::CART_UNSUPPORTED:
            std::fprintf(stderr, "koru nes: %s: Mapper #%d is unsupported.\n", o.rom, info.mapper);
            return 1;
        case nes::CART_TRUNCATED:
            std::fprintf(stderr, "koru nes: %s: the image is shorter than its header says\n", o.rom);
            return 1;
        default:
            std::fprintf(stderr, "koru nes: %s: not an NES cartridge image\n", o.rom);
            return 1;
    }
    // --start overrides the program counter that load left.
    if (o.start >= 0) m.cpu.pc = static_cast<uint16_t>(o.start);

    FILE* trace = nullptr;
    if (o.trace && !(trace = std::fopen(o.trace, "w"))) {
        std::fprintf(stderr, "koru nes: cannot write %s\n", o.trace);
        return 1;
    }
    // Steps run back to back: with {30, A} and {10, -}, frames 0 to 29 hold A and frames 30 to 39
    // hold nothing. Any frame after the script ends also holds nothing.
    auto buttonsAt = [&pads](long f) -> uint8_t {
        long at = 0;
        for (const PadStep& s : pads) {
            if (f < at + s.frames) return s.buttons;
            at += s.frames;
        }
        return 0;
    };
    long resetAt = -1;
    bool ended = false;
    long frame = 0;
    for (; frame < o.frames && !ended; ++frame) {
        const uint8_t buttons = buttonsAt(frame);
        // Tracing steps one instruction at a time, logging each before it runs, until the picture
        // unit finishes the frame. Because of that the pad is set directly here rather than
        // through runFrame.
        if (trace) {
            char line[160];
            m.pad[0] = buttons;
            m.ppu.frameDone = false;
            while (!m.ppu.frameDone) {
                nes::traceLine(m, line, sizeof line);
                std::fprintf(trace, "%s\n", line);
                nes::step(m);
            }
        } else {
            nes::runFrame(m, buttons, 0);
        }
        // Shots count frames from 1, so frame index 0 is shot 1.
        for (const auto& [at, path] : o.shots)
            if (at == frame + 1 && writeShot(m, path) < 0) {
                std::fprintf(stderr, "koru nes: cannot write %s\n", path.c_str());
                if (trace) std::fclose(trace);
                return 1;
            }
        if (o.status && hasSignature(m)) {
            const uint8_t status = nes::peek(m, 0x6000);
            // A first reset request schedules the reset six frames later, and the reset clears
            // that schedule. A status below $80 ends the run; $80 and up keep it going.
            if (status == STATUS_RESET && resetAt < 0) resetAt = frame + kResetDelayFrames;
            if (resetAt >= 0 && frame >= resetAt) {
                nes::reset(m);
                resetAt = -1;
            } else if (status < STATUS_RUNNING) {
                ended = true;
            }
        }
    }
    // Closing flushes the buffered trace, so a failed close means the log is incomplete.
    if (trace && std::fclose(trace) != 0) {
        std::fprintf(stderr, "koru nes: cannot write %s\n", o.trace);
        return 1;
    }
    if (o.audio && writeWav(o.audio, samples) < 0) {
        std::fprintf(stderr, "koru nes: cannot write %s\n", o.audio);
        return 1;
    }
    // Without --status, a completed run exits 0.
    if (!o.status) return 0;
    if (!hasSignature(m)) {
        std::fprintf(stderr, "koru nes: %s: no test status after %ld frames (no DE B0 61 at $6001)\n", o.rom, frame);
        return 1;
    }
    std::string text = statusText(m);
    // The programs frame their text with blank lines for a screen; the command prints it bare.
    while (!text.empty() && text.back() == '\n') text.pop_back();
    // Leading newlines are removed as well; text holding only newlines was already emptied above.
    text.erase(0, text.find_first_not_of('\n') == std::string::npos ? text.size() : text.find_first_not_of('\n'));
    std::printf("%s\n", text.c_str());
    const int status = nes::peek(m, 0x6000);
    // The limit ran out before the program reported an end, so the status is only an interim one.
    if (!ended) {
        std::fprintf(stderr, "koru nes: %s: still running after %ld frames (status $%02X)\n", o.rom, frame, status);
        return 1;
    }
    std::printf("status $%02X\n", status);
    // Exits 0 only for status $00.
    return status == 0 ? 0 : 1;
}

}  // namespace koru::app
