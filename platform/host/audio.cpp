// Host audio client: samples queued to SDL2's audio device in a window run, and every sample
// the system plays written to the --audio WAV file (headless runs are otherwise silent).
// The WAV grows under a temporary name and takes its real name when the run or the audio ends.
#include "platform/host/host.h"
#include "platform/host/internal.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#if KORU_SDL
#include <SDL.h>
#endif

namespace koru::platform {

namespace {

struct Wav {
    FILE* file = nullptr;
    std::string path, temporary;
    uint32_t bytes = 0;
    int bits = 0, frequency = 0, channels = 0;
    bool failed = false;
};

struct AudioState {
    bool ready = false;
    bool opened = false;   // the device is open for the current format (always, headless)
    int bits = 16, frequency = 48000, channels = 2;
    int volume = 100;
    const char* error = "";
    Wav wav;
#if KORU_SDL
    SDL_AudioDeviceID device = 0;
#endif
};

AudioState g_audio;

constexpr int kMaxVolume = 100;
constexpr uint32_t kWavLimit = 0xFFFFFFFFu - 44;   // a RIFF size is 32 bits

void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t* p, uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}

void wavHeader(const Wav& w, uint8_t* h) {
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, 36 + w.bytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1);   // PCM
    put16(h + 22, static_cast<uint32_t>(w.channels));
    put32(h + 24, static_cast<uint32_t>(w.frequency));
    const int block = w.channels * w.bits / 8;
    put32(h + 28, static_cast<uint32_t>(w.frequency * block));
    put16(h + 32, static_cast<uint32_t>(block));
    put16(h + 34, static_cast<uint32_t>(w.bits));
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, w.bytes);
}

void wavFail(Wav& w, const std::string& why) {
    if (w.failed) return;
    w.failed = true;
    host::runError("--audio " + w.path + " not written: " + why);
    if (w.file) {
        std::fclose(w.file);
        w.file = nullptr;
        std::remove(w.temporary.c_str());
    }
}

// Starts the WAV at the first samples, in the format they come in.
bool wavStart(Wav& w) {
    if (w.file) return true;
    if (w.failed || host::options().audio.empty()) return false;
    w.path = host::options().audio;
    w.temporary = w.path + ".koru-tmp";
    w.bits = g_audio.bits;
    w.frequency = g_audio.frequency;
    w.channels = g_audio.channels;
    w.file = std::fopen(w.temporary.c_str(), "wb");
    if (!w.file) {
        wavFail(w, "cannot create the file");
        return false;
    }
    uint8_t header[44];
    wavHeader(w, header);
    if (std::fwrite(header, 1, sizeof header, w.file) != sizeof header) wavFail(w, "cannot write");
    return w.file != nullptr;
}

void wavWrite(Wav& w, const void* samples, int bytes) {
    if (!wavStart(w)) return;
    if (w.bits != g_audio.bits || w.frequency != g_audio.frequency || w.channels != g_audio.channels) {
        wavFail(w, "the sample format changed during the run");
        return;
    }
    if (static_cast<uint64_t>(w.bytes) + static_cast<uint32_t>(bytes) > kWavLimit) {
        wavFail(w, "more than 4 GB of sound");
        return;
    }
    if (std::fwrite(samples, 1, static_cast<size_t>(bytes), w.file) != static_cast<size_t>(bytes)) {
        wavFail(w, "cannot write (disk full?)");
        return;
    }
    w.bytes += static_cast<uint32_t>(bytes);
}

// Puts the sizes into the header and gives the file its name.
void wavEnd(Wav& w) {
    if (!w.file) return;
    uint8_t header[44];
    wavHeader(w, header);
    const bool ok = std::fseek(w.file, 0, SEEK_SET) == 0 && std::fwrite(header, 1, sizeof header, w.file) == sizeof header;
    const bool closed = std::fclose(w.file) == 0;
    w.file = nullptr;
    if (!ok || !closed || std::rename(w.temporary.c_str(), w.path.c_str()) != 0) {
        std::remove(w.temporary.c_str());
        w.failed = false;
        wavFail(w, "cannot finish the file");
    }
}

#if KORU_SDL
void closeDevice() {
    g_audio.opened = false;
    if (!g_audio.device) return;
    SDL_CloseAudioDevice(g_audio.device);
    g_audio.device = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

int openDevice() {
    closeDevice();
    if (host::options().headless) {
        g_audio.opened = true;
        return 0;
    }
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        g_audio.error = "the PC has no sound output";
        return -1;
    }
    SDL_AudioSpec want{};
    want.freq = g_audio.frequency;
    want.format = g_audio.bits == 8 ? AUDIO_S8 : AUDIO_S16SYS;
    want.channels = static_cast<Uint8>(g_audio.channels);
    want.samples = 1024;
    g_audio.device = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (!g_audio.device) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        g_audio.error = "the PC's sound device cannot be opened";
        return -1;
    }
    SDL_PauseAudioDevice(g_audio.device, 0);
    g_audio.opened = true;
    return 0;
}
#else
int openDevice() {
    g_audio.opened = true;
    return 0;
}
void closeDevice() { g_audio.opened = false; }
#endif

}  // namespace

int audioInit() {
    if (g_audio.ready) return 0;
    // The client answers only once the sound library and the audio server run.
    if (!host::audioDriversLoaded()) {
        g_audio.error = "audsrv is not loaded";
        return -1;
    }
    // The PC's sound device opens with the first format, when something is about to play:
    // start-up loads the audio server on every start, and a window without sound must not
    // wait for (or be told about) a sound device it does not use.
    g_audio.error = "";
    g_audio.ready = true;
    return 0;
}

const char* audioErrorString() { return g_audio.error; }

int audioSetFormat(int bits, int frequency, int channels) {
    if (!g_audio.ready) return -1;
    if ((bits != 8 && bits != 16) || frequency < 1000 || frequency > 192000 || channels < 1 || channels > 2) return -1;
    if (bits == g_audio.bits && frequency == g_audio.frequency && channels == g_audio.channels && g_audio.opened)
        return 0;
    g_audio.bits = bits;
    g_audio.frequency = frequency;
    g_audio.channels = channels;
    return openDevice();
}

int audioPlay(const void* samples, int bytes) {
    if (!g_audio.ready || bytes < 0 || (bytes > 0 && !samples)) return -1;
    if (!g_audio.opened && openDevice() < 0) return -1;
    const int block = g_audio.channels * g_audio.bits / 8;
    bytes -= bytes % block;   // whole sample frames only
    if (bytes == 0) return 0;
    wavWrite(g_audio.wav, samples, bytes);
#if KORU_SDL
    if (g_audio.device) {
        if (g_audio.volume == kMaxVolume || g_audio.bits != 16) {
            SDL_QueueAudio(g_audio.device, samples, static_cast<Uint32>(bytes));
        } else {
            std::vector<int16_t> scaled(static_cast<size_t>(bytes) / 2);
            std::memcpy(scaled.data(), samples, static_cast<size_t>(bytes));
            for (int16_t& s : scaled) s = static_cast<int16_t>(s * g_audio.volume / kMaxVolume);
            SDL_QueueAudio(g_audio.device, scaled.data(), static_cast<Uint32>(bytes));
        }
    }
#endif
    return bytes;
}

int audioQueued() {
#if KORU_SDL
    if (g_audio.ready && g_audio.device) return static_cast<int>(SDL_GetQueuedAudioSize(g_audio.device));
#endif
    return -1;   // no device drains a queue (a headless run)
}

int audioSetVolume(int volume) {
    if (!g_audio.ready || volume < 0) return -1;
    g_audio.volume = volume > kMaxVolume ? kMaxVolume : volume;
    return 0;
}

void audioStop() {
    // The WAV file stays open: it takes every sample of the run, across stops.
    closeDevice();
    Wav wav = g_audio.wav;
    g_audio = AudioState{};
    g_audio.wav = wav;
}

}  // namespace koru::platform

namespace koru::host {

void audioEnd() {
    platform::audioStop();
    platform::wavEnd(platform::g_audio.wav);
    platform::g_audio.wav = platform::Wav{};
}

}  // namespace koru::host
