// Viewer commands: detect (content type and character set of files) and text (a file as the
// text viewer shows it, converted to UTF-8), over the device layer and the viewer's own code.
#include "app/commands.h"

#include "device/fio.h"
#include "display/font.h"
#include "image/decode.h"
#include "image/image.h"
#include "image/stretch.h"
#include "platform/host/host.h"
#include "viewer/image_view.h"
#include "viewer/text.h"
#include "viewer/viewer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace koru::app {

namespace {

// A loaded file, unpacked as the viewer would; frees both blocks on the way out.
struct Loaded {
    // The file as read; the destructor releases it with viewerFree after the unpacked block.
    uint8_t* file = nullptr;
    size_t fileSize = 0;
    // Set only when viewerUnpack produced data; data() and size() then use it in place of the
    // file.
    uint8_t* unpacked = nullptr;
    size_t unpackedSize = 0;
    int unpack = 0;   // viewerUnpack's result
    int packed = 0;   // FT_TEK, FT_GZ or 0
    ~Loaded() {
        if (unpacked) viewerFree(unpacked);
        if (file) viewerFree(file);
    }
    const uint8_t* data() const { return unpacked ? unpacked : file; }
    size_t size() const { return unpacked ? unpackedSize : fileSize; }
    // 0, or a reason the file cannot be read.
    const char* load(const char* path) {
        // Any negative code other than VIEW_NO_MEMORY becomes the general read failure.
        const int rc = loadViewerFile(path, &file, &fileSize, false);
        if (rc == VIEW_NO_MEMORY) return "too large for the viewer's memory";
        if (rc < 0) return "cannot be opened or read";
        // The packed format is kept so that unpackNote can name the format that failed.
        packed = packedType(file, fileSize);
        // A failed unpack is not a load error: the file is used as read, and unpackNote tells why.
        unpack = viewerUnpack(file, fileSize, &unpacked, &unpackedSize);
        return nullptr;
    }
    // Why the packed data is used as it is, or null.
    const char* unpackNote() const {
        if (unpack >= 0) return nullptr;
        return packed == FT_TEK ? "tek unpacking failed" : "gzip unpacking failed";
    }
};

// CS_BINARY gets its own label; every other set takes its name from charsetName.
const char* detectedName(int set) { return set == CS_BINARY ? "BINARY" : charsetName(set); }

// The viewer shows every type as text except the audio types and the pictures it has a
// decoder for (and, once it exists, the NES/NSF files).
bool shownAsText(int type) { return type != FT_MP3 && type != FT_WAV && !(isImageType(type) && imageDecoderBuilt(type)); }

// Appends the UTF-8 form of a character.
void putUtf8(std::string& out, uint32_t c) {
    // Three ranges cover values below 0x10000; U+3042, for example, gives the bytes E3 81 82.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// A converted line in UTF-8 as the screen shows it: control codes by their substitutes (TAB
// as a blank), line ends left out, codes without a character as U+FFFD.
void lineToUtf8(std::string& out, const char* line, int length, bool singleByte) {
    const auto* p = reinterpret_cast<const unsigned char*>(line);
    for (int i = 0; i < length; ++i) {
        const unsigned c = p[i];
        // Line ends are dropped, so the caller adds exactly one newline per line.
        if (c == '\r' || c == '\n') continue;
        if (c == '\t') {
            out += ' ';
            continue;
        }
        // The remaining codes below 0x20 become the single byte that kControlSubstitutes holds for
        // them.
        if (c < 0x20) {
            out += static_cast<char>(kControlSubstitutes[c]);
            continue;
        }
        // Outside single-byte sets, a byte pair that sjisGlyphIndex accepts is one character and
        // both bytes are used; a lead byte at the very end of the line falls through to the
        // single-byte path.
        if (!singleByte && i + 1 < length) {
            const int glyph = sjisGlyphIndex(c, p[i + 1]);
            if (glyph >= 0) {
                const uint32_t u = sjisToUnicode(glyph);
                putUtf8(out, u ? u : 0xFFFD);
                ++i;
                continue;
            }
        }
        // DEL maps to 0 and so to U+FFFD, as does any byte that sjisToUnicode has no character
        // for.
        const uint32_t u = c == 0x7F ? 0 : sjisToUnicode(static_cast<int>(c));
        putUtf8(out, u ? u : 0xFFFD);
    }
}

}  // namespace

int commandDetect(int argc, char** argv) {
    bool json = false;
    int first = 1;
    // --json counts as the option only as the first argument; anywhere else it is taken as a path.
    if (argc > 1 && std::strcmp(argv[1], "--json") == 0) {
        json = true;
        first = 2;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: koru detect [--json] PATH...\n");
        return 2;
    }
    int status = 0;
    for (int i = first; i < argc; ++i) {
        const char* path = argv[i];
        // The type found from the path is the one the report names first; a negative type means
        // the file cannot be opened, and load is not tried.
        const int type = formatcheckfile(path);
        Loaded file;
        const char* error = type < 0 ? "cannot be opened" : file.load(path);
        if (error) {
            std::fprintf(stderr, "koru detect: %s: %s\n", path, error);
            status = 1;
            continue;
        }
        // The viewer's type comes from the unpacked data, so a packed file reports both types,
        // printed as "type -> viewer type" when they differ.
        const int viewerType = formatcheck(file.data(), file.size());
        const bool text = shownAsText(viewerType);
        int kind = 0;
        // The character set is detected only for files the viewer shows as text.
        const int set = text ? textdetect(file.data(), file.size(), &kind) : 0;
        const char* note = file.unpackNote();
        if (json) {
            const char* name = fileTypeName(type);
            JsonLine line;
            line.bytes("path", path).number("type", type).number("viewer_type", viewerType).text("type_name", name ? name : "BINARY");
            // The charset fields appear in the JSON only for text files.
            if (text) line.number("charset", set).text("charset_name", detectedName(set));
            if (note) line.text("note", note);
            line.print();
        } else {
            const char* name = fileTypeName(type);
            std::printf("%s: %s", path, name ? name : "BINARY");
            if (viewerType != type) {
                const char* shown = fileTypeName(viewerType);
                std::printf(" -> %s", shown ? shown : "BINARY");
            }
            if (text) std::printf(" %s", detectedName(set));
            if (note) std::printf(" (%s)", note);
            std::printf("\n");
        }
        nunload();
    }
    nunload();
    return status;
}

int commandText(int argc, char** argv) {
    const char* path = nullptr;
    bool force = false;
    // A second path turns path into an empty string, which the usage check below rejects.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--force") == 0) force = true;
        else if (!path) path = argv[i];
        else path = "";
    }
    if (!path || !*path) {
        std::fprintf(stderr, "usage: koru text [--force] PATH\n");
        return 2;
    }
    Loaded file;
    if (const char* error = file.load(path)) {
        std::fprintf(stderr, "koru text: %s: %s\n", path, error);
        nunload();
        return 1;
    }
    // A picture or a sound would reach the terminal as bytes of binary data.
    if (const int type = formatcheck(file.data(), file.size()); !force && !shownAsText(type)) {
        const char* name = fileTypeName(type);
        std::fprintf(stderr, "koru text: %s: not text: the viewer opens it as %s (give --force to show it as text)\n",
                     path, name ? name : "BINARY");
        nunload();
        return 1;
    }
    if (const char* note = file.unpackNote()) std::fprintf(stderr, "koru text: %s: %s, shown packed\n", path, note);
    const int set = textdetect(file.data(), file.size(), nullptr);
    // ASCII and binary text is read byte by byte; other sets let lineToUtf8 try Shift-JIS pairs.
    const bool singleByte = set == CS_ASCII || set == CS_BINARY;
    // One entry beyond kTextMaxLines, whose start is read at the end to tell whether the text went
    // on past the limit.
    std::vector<TextLine> lines(kTextMaxLines + 1);
    TextLine* table = lines.data();
    const int count = textcount(file.data(), file.size(), table, 0, kTextMaxLines);
    // Static, so its kLineBufferSize bytes are not on the stack; convertLine writes one converted
    // line into it at a time, with tabs expanded to tabWidth.
    static char converted[kLineBufferSize];
    std::string out;
    for (int i = 0; i < count; ++i) {
        const TextLine& l = table[i];
        // The text ends with its last line end: no empty line after it.
        if (i == count - 1 && l.length == 0 && count > 1) break;
        const int n = convertLine(converted, file.data() + l.start, l.length, set, textViewSettings.tabWidth);
        out.clear();
        lineToUtf8(out, converted, n, singleByte);
        out += '\n';
        std::fwrite(out.data(), 1, out.size(), stdout);
    }
    // Reaching kTextMaxLines while the next line still starts inside the file means that lines
    // were cut off.
    if (count == kTextMaxLines && table[count].start < file.size())
        std::fprintf(stderr, "koru text: %s: only the first %d lines are shown\n", path, kTextMaxLines);
    nunload();
    return 0;
}

int commandDecode(int argc, char** argv) {
    const char* usage = "usage: koru decode PATH OUT.png [--frame N]\n";
    const char* path = nullptr;
    const char* out = nullptr;
    long frame = 0;   // 0: the frame the viewer opens on
    for (int i = 1; i < argc; ++i) {
        // A --frame with no number after it is taken as a path.
        if (std::strcmp(argv[i], "--frame") == 0 && i + 1 < argc) {
            char* end = nullptr;
            frame = std::strtol(argv[++i], &end, 10);
            // An empty number, trailing characters or a value below 1 is refused; "2x" and "0"
            // both fail.
            if (!*argv[i] || *end || frame < 1) {
                std::fprintf(stderr, "koru decode: --frame takes a frame number from 1\n");
                return 2;
            }
        } else if (!path) {
            path = argv[i];
        } else if (!out) {
            out = argv[i];
        } else {
            std::fputs(usage, stderr);
            return 2;
        }
    }
    if (!path || !out || !*out) {
        std::fputs(usage, stderr);
        return 2;
    }
    Loaded file;
    if (const char* error = file.load(path)) {
        std::fprintf(stderr, "koru decode: %s: %s\n", path, error);
        nunload();
        return 1;
    }
    const int type = formatcheck(file.data(), file.size());
    const char* typeName = fileTypeName(type);
    if (!isImageType(type)) {
        std::fprintf(stderr, "koru decode: %s: not a picture (%s)\n", path, typeName ? typeName : "BINARY");
        nunload();
        return 1;
    }
    // As the viewer decodes for a 32-bit screen.
    DecodedImage image;
    char note[32];
    // 4 is the bytes per pixel of a 32-bit screen.
    const int rc = decodeForView(type, file.data(), file.size(), 4, &image, note);
    // The loaded file is released right after decoding; only image.block is still held after this.
    nunload();
    if (rc < 0) {
        if (rc == IMAGE_NOT_BUILT)
            std::fprintf(stderr, "koru decode: %s: the %s decoder is not built yet\n", path, imageDecoderName(type));
        else if (rc == IMAGE_REFUSED)
            std::fprintf(stderr, "koru decode: %s: the %s decoder refuses this file (the viewer shows it as text)\n",
                         path, imageDecoderName(type));
        else if (rc == IMAGE_NO_MEMORY)
            std::fprintf(stderr, "koru decode: %s: too large for the viewer's memory\n", path);
        else
            std::fprintf(stderr, "koru decode: %s: the %s decoder failed (%d)\n", path, imageDecoderName(type), rc);
        return 1;
    }
    if (frame > image.frames) {
        std::fprintf(stderr, "koru decode: %s: there is no frame %ld (the picture has %d)\n", path, frame, image.frames);
        viewerFree(image.block);
        return 1;
    }
    // The viewer opens an animation on its first frame and the passes of a PNG on the last.
    const int shown = frame > 0 ? static_cast<int>(frame - 1) : image.animated ? 0 : image.frames - 1;
    // The low four bits of kind give the bytes per pixel; frames lie one after another, each count
    // * pixel bytes long, so the shown frame starts at count * pixel * shown.
    const int pixel = image.kind & 15;
    const size_t count = static_cast<size_t>(image.width) * image.height;
    std::vector<uint8_t> rgba(count * 4);
    const uint8_t* src = image.block + count * pixel * static_cast<size_t>(shown);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t c = readImageColour(src + i * pixel, image.kind);
        const uint32_t alpha = c >> 24;
        // readImageColour gives red in the low byte, then green and blue, with alpha in the top
        // byte.
        rgba[4 * i] = static_cast<uint8_t>(c);
        rgba[4 * i + 1] = static_cast<uint8_t>(c >> 8);
        rgba[4 * i + 2] = static_cast<uint8_t>(c >> 16);
        // An alpha of 0x80 and above is opaque; below that, 0..128 is scaled to 0..255 with
        // rounding, so 0x40 gives (64 * 255 + 64) / 128 = 128.
        rgba[4 * i + 3] = static_cast<uint8_t>(alpha >= 0x80 ? 255 : (alpha * 255 + 64) / 128);
    }
    // Kept before the block is freed, for the PNG write and the report.
    const int width = image.width, height = image.height, frames = image.frames;
    viewerFree(image.block);
    if (host::writePngFile(out, rgba.data(), width, height) < 0) {
        std::fprintf(stderr, "koru decode: cannot write %s\n", out);
        return 1;
    }
    std::printf("%s: %s %dx%d", path, imageDecoderName(type), width, height);
    if (frames > 1) std::printf(", frame %d of %d", shown + 1, frames);
    std::printf(" -> %s\n", out);
    return 0;
}

}  // namespace koru::app
