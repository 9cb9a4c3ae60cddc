// Host controllers: pad script steps, test queues and the window's keys drive the ports;
// the USB keyboard's typed bytes queue here too.
#include "platform/platform.h"
#include "platform/host/host.h"
#include "platform/host/internal.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iconv.h>
#include <sstream>

namespace koru::host {
namespace {

// One queued action for a port. A Hold keeps `buttons` pressed while its `frames` are counted down
// by padsFrame. Shot, Type and Quit run as soon as they reach the head of the queue. `text` holds
// the shot name or the bytes to type.
struct Step {
    enum Kind { Hold, Shot, Type, Quit } kind = Hold;
    long frames = 0;
    uint16_t buttons = 0;
    std::string text;
};

// State of one controller port. `open` follows padPortOpen and padPortClose, and `connected`
// follows setPadConnected; padGetState needs both to report a stable pad.
struct Port {
    bool open = false;
    bool connected = true;
    std::deque<Step> steps;
    uint16_t held = 0;   // buttons of the current hold step
    int mainMode = platform::PAD_TYPE_DIGITAL;
};

// `keys` is the typed-byte queue that Type steps and typeText fill and keyboardByte drains.
// `lastStepFrame` is the frame of the last step taken, which padsFrame uses to end an idle run.
// `windowButtons` is the window's pressed set, which is merged into port 0 only.
struct PadState {
    Port ports[2];
    std::deque<uint8_t> keys;
    bool scripted = false;
    long lastStepFrame = 0;
    uint16_t windowButtons = 0;
};
PadState g_pads;

constexpr struct {
    const char* name;
    uint16_t bit;
} kButtonNames[] = {
    {"SELECT", 0x0001}, {"L3", 0x0002},     {"R3", 0x0004},     {"START", 0x0008},
    {"UP", 0x0010},     {"RIGHT", 0x0020},  {"DOWN", 0x0040},   {"LEFT", 0x0080},
    {"L2", 0x0100},     {"R2", 0x0200},     {"L1", 0x0400},     {"R1", 0x0800},
    {"TRIANGLE", 0x1000}, {"CIRCLE", 0x2000}, {"CROSS", 0x4000}, {"SQUARE", 0x8000},
};

// Turns text such as "CROSS+L1" into the OR of the named bits: 0x4000 | 0x0400 = 0x4400. "-" means
// no buttons. Names must match exactly, including case, and a repeated name just sets its bit
// again.
bool parseButtons(const std::string& text, uint16_t& bits) {
    bits = 0;
    if (text == "-") return true;
    // Every name between the '+' signs must be a button: "CROSS+" and "+CROSS" are not.
    if (text.empty() || text.front() == '+' || text.back() == '+' || text.find("++") != std::string::npos)
        return false;
    std::stringstream in(text);
    std::string name;
    // getline splits on '+'. The checks above ensure that no piece is empty.
    while (std::getline(in, name, '+')) {
        bool found = false;
        for (const auto& b : kButtonNames)
            if (name == b.name) {
                bits |= b.bit;
                found = true;
            }
        // One unknown name fails the whole field.
        if (!found) return false;
    }
    return true;
}

// A `type` step's text: C-style escapes (\r \n \t \\ \xNN) give those bytes; other text is
// UTF-8 and is typed in the console's Shift-JIS. False on an unknown or short escape.
bool typedBytes(const std::string& text, std::string& out) {
    out.clear();
    std::string plain;
    // Converts the plain run gathered so far before an escape's byte is appended, so escaped bytes
    // skip the Shift-JIS conversion and keep their exact value.
    auto flush = [&] {
        out += consoleText(plain);
        plain.clear();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            plain.push_back(text[i]);
            continue;
        }
        // A lone backslash at the very end counts as a short escape.
        if (++i == text.size()) return false;
        flush();
        switch (text[i]) {
        case 'r': out.push_back('\r'); break;
        case 'n': out.push_back('\n'); break;
        case 't': out.push_back('\t'); break;
        case '\\': out.push_back('\\'); break;
        case 'x': {
            // Two hex digits must follow 'x': "\x41" gives 0x41, while "\x4" at the end of the
            // text fails.
            if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
                return false;
            const char digits[3] = {text[i + 1], text[i + 2], 0};
            out.push_back(static_cast<char>(std::strtol(digits, nullptr, 16)));
            // Skips both digits here; the loop's ++i then moves on to the next character.
            i += 2;
            break;
        }
        default: return false;
        }
    }
    flush();
    return true;
}

// Runs the immediate steps at the head of port 0's queue and settles the held buttons.
void settle(Port& port) {
    // Steps are consumed until a Hold with frames left reaches the head. That hold's buttons
    // become `held`, and the queue waits there. Holds with zero frames are dropped without effect.
    while (!port.steps.empty()) {
        Step& s = port.steps.front();
        if (s.kind == Step::Hold) {
            if (s.frames > 0) {
                port.held = s.buttons;
                return;
            }
            port.steps.pop_front();
            continue;
        }
        // The step is copied before pop_front, because popping destroys the element that `s`
        // refers to.
        Step step = s;
        port.steps.pop_front();
        // Each immediate step restarts the idle count that padsFrame uses to end a headless run.
        g_pads.lastStepFrame = frameCount();
        switch (step.kind) {
        case Step::Shot: takeShot(step.text); break;
        case Step::Type:
            for (char c : step.text) g_pads.keys.push_back(static_cast<uint8_t>(c));
            break;
        case Step::Quit: endRun(0);
        case Step::Hold: break;
        }
    }
    // An emptied queue leaves no button held.
    port.held = 0;
}

}  // namespace

// Converts UTF-8 to CP932 through iconv, writing output in 256-byte chunks. If the conversion
// cannot be opened, the text is returned unchanged.
std::string consoleText(const std::string& utf8) {
    std::string out;
    iconv_t cd = iconv_open("CP932", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return utf8;
    std::string in = utf8;
    char* ip = in.data();
    size_t il = in.size();
    char buffer[256];
    while (il > 0) {
        char* op = buffer;
        size_t ol = sizeof buffer;
        const size_t r = iconv(cd, &ip, &il, &op, &ol);
        out.append(buffer, static_cast<size_t>(op - buffer));
        // E2BIG only means the chunk is full, so the loop goes round again with a fresh buffer.
        // Any other error is an unconvertible or malformed character.
        if (r == static_cast<size_t>(-1) && errno != E2BIG) {
            // A character the console's set lacks, or bytes that are not UTF-8: one "?" and on.
            out.push_back('?');
            // Skips the bad lead byte and then its continuation bytes (10xxxxxx), so one bad
            // character yields exactly one '?'.
            ++ip;
            --il;
            while (il > 0 && (static_cast<unsigned char>(*ip) & 0xC0) == 0x80) ++ip, --il;
        }
    }
    iconv_close(cd);
    return out;
}

// Clears the queues, holds and typed keys, and reconnects both ports. `open` and the main mode
// keep their values.
void padsReset() {
    for (Port& port : g_pads.ports) {
        port.steps.clear();
        port.held = 0;
        port.connected = true;
    }
    g_pads.keys.clear();
    g_pads.lastStepFrame = 0;
    g_pads.windowButtons = 0;
}

// Parses the whole script into a local queue first, so a bad line leaves port 0 untouched. Only on
// success are the steps appended after any that are already queued. Line numbers in error text
// count from 1.
bool loadPadScript(const std::string& text, std::string& error) {
    std::stringstream in(text);
    std::string line;
    int number = 0;
    std::deque<Step> steps;
    while (std::getline(in, line)) {
        ++number;
        // '#' starts a comment anywhere on a line, so a type step needs "\x23" to type '#'.
        if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos) continue;
        line.erase(0, start);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
        Step step;
        if (line == "quit") {
            step.kind = Step::Quit;
        } else if (line.rfind("shot ", 0) == 0) {
            step.kind = Step::Shot;
            step.text = line.substr(5);
        } else if (line.rfind("type ", 0) == 0) {
            step.kind = Step::Type;
            if (!typedBytes(line.substr(5), step.text)) {
                error = "pad script line " + std::to_string(number) + ": bad escape in \"" + line + "\"";
                return false;
            }
        } else {
            std::stringstream words(line);
            std::string frames, buttons, extra;
            // A hold line is "<frames> <buttons>": "30 CROSS+START" holds those two buttons for 30
            // frames. A third word fails the line. Zero frames is accepted, and settle drops such
            // a hold.
            words >> frames >> buttons >> extra;
            char* end = nullptr;
            long n = std::strtol(frames.c_str(), &end, 10);
            // A non-zero `*end` means text follows the number, as in "30x".
            if (frames.empty() || *end || n < 0 || buttons.empty() || !extra.empty() ||
                !parseButtons(buttons, step.buttons)) {
                error = "pad script line " + std::to_string(number) + ": cannot read \"" + line + "\"";
                return false;
            }
            step.frames = n;
        }
        steps.push_back(step);
    }
    Port& port = g_pads.ports[0];
    for (auto& s : steps) port.steps.push_back(s);
    g_pads.scripted = true;
    return true;
}

// Appends a hold to either port and settles at once, so on an empty queue the buttons are held
// immediately.
void queuePads(int port, uint16_t buttons, int frames) {
    if (port < 0 || port > 1 || frames <= 0) return;
    Step step;
    step.frames = frames;
    step.buttons = buttons;
    g_pads.ports[port].steps.push_back(step);
    settle(g_pads.ports[port]);
}

void setPadConnected(int port, bool connected) {
    if (port >= 0 && port < 2) g_pads.ports[port].connected = connected;
}

void typeText(const std::string& text) {
    // Keys typed while nothing reads the keyboard must not pile up for the next reader.
    constexpr size_t kKeyQueue = 256;
    for (char c : text) g_pads.keys.push_back(static_cast<uint8_t>(c));
    while (g_pads.keys.size() > kKeyQueue) g_pads.keys.pop_front();
}

// Returns the next typed byte, first in first out, as 0..255, or -1 when the queue is empty.
int keyboardByte() {
    if (g_pads.keys.empty()) return -1;
    int c = g_pads.keys.front();
    g_pads.keys.pop_front();
    return c;
}

// Called once per frame. Counts down each port's head hold, drops it at zero and records the
// frame, then settles. The next step therefore takes effect in this same frame.
void padsFrame(uint16_t windowButtons) {
    g_pads.windowButtons = windowButtons;
    for (Port& port : g_pads.ports) {
        if (!port.steps.empty() && port.steps.front().kind == Step::Hold && port.steps.front().frames > 0) {
            if (--port.steps.front().frames == 0) {
                port.steps.pop_front();
                g_pads.lastStepFrame = frameCount();
            }
        }
        settle(port);
    }
    // A headless run without a frame limit ends 600 frames after the script's last step.
    if (options().endWhenIdle && options().headless && options().frames < 0 && g_pads.ports[0].steps.empty() &&
        frameCount() - g_pads.lastStepFrame >= 600)
        endRun(0);
}

}  // namespace koru::host

namespace koru::platform {
using namespace koru::host;

int padInit() { return 1; }

// Only slot 0 exists. Opening settles the port, so steps queued before the open apply from the
// first read.
int padPortOpen(int port, int slot, void*) {
    if (port < 0 || port > 1 || slot != 0) return 0;
    g_pads.ports[port].open = true;
    settle(g_pads.ports[port]);
    return 1;
}

int padPortClose(int port, int slot) {
    if (port < 0 || port > 1 || slot != 0) return 0;
    g_pads.ports[port].open = false;
    return 1;
}

int padGetState(int port, int slot) {
    // A closed port reads as disconnected, whatever `connected` says.
    if (port < 0 || port > 1 || slot != 0 || !g_pads.ports[port].open) return PAD_STATE_DISCONN;
    return g_pads.ports[port].connected ? PAD_STATE_STABLE : PAD_STATE_DISCONN;
}

// Buttons are active-low: with CROSS held the word is ~0x4000 = 0xBFFF. Port 0 also gets the
// window's buttons. The analog sticks read centred at 0x80, and every other field is zero.
int padRead(int port, int slot, PadData* data) {
    if (padGetState(port, slot) != PAD_STATE_STABLE || !data) return 0;
    uint16_t held = g_pads.ports[port].held;
    if (port == 0) held |= g_pads.windowButtons;
    std::memset(data, 0, sizeof *data);
    data->buttons = static_cast<uint16_t>(~held);
    // Pressure of the direction buttons: full when held.
    const uint16_t order[4] = {0x0020, 0x0080, 0x0010, 0x0040};
    for (int i = 0; i < 4; ++i) data->pressure[i] = (held & order[i]) ? 0xFF : 0;
    for (auto& a : data->analog) a = 0x80;
    return 1;
}

// Two modes are reported: index 0 is digital and index 1 is DualShock.
int padInfoModeCount(int port, int slot) { return padGetState(port, slot) == PAD_STATE_STABLE ? 2 : 0; }

int padInfoModeId(int port, int slot, int index) {
    if (padGetState(port, slot) != PAD_STATE_STABLE) return 0;
    return index == 0 ? PAD_TYPE_DIGITAL : index == 1 ? PAD_TYPE_DUALSHOCK : 0;
}

int padSetMainMode(int port, int slot, int mode, int) {
    if (padGetState(port, slot) != PAD_STATE_STABLE) return 0;
    // Any non-zero mode selects DualShock; the last argument is ignored.
    g_pads.ports[port].mainMode = mode ? PAD_TYPE_DUALSHOCK : PAD_TYPE_DIGITAL;
    return 1;
}

int padEnterPressMode(int port, int slot) { return padGetState(port, slot) == PAD_STATE_STABLE ? 1 : 0; }

}  // namespace koru::platform
