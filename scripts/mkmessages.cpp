// Build tool: turns the UTF-8 message texts (settings/messages_en.txt, messages_ja.txt) into
// a C++ file of Shift-JIS texts for the message table, checking that each converts and
// fits its 64-byte slot(s) without reaching into another message's slot.
//
//   mkmessages ENGLISH.txt JAPANESE.txt OUT.cpp OUT_NAMES.h
//
// OUT_NAMES.h names every English message after its first words (MSG_READING_SYSTEM_CNF),
// so code says which text it means; a name two texts would share gets the number added.
//
// Input lines: NUMBER<TAB>"TEXT" or FIRST-LAST<TAB>"TEXT" (a text running on into the
// following slots); '#' lines and blank lines are skipped. Escapes: \n \t \" \\.
// Any problem is reported as FILE:LINE and the build fails without writing OUT.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <string>
#include <vector>

namespace {

constexpr int kMessageCount = 546;
constexpr int kSlotSize = 64;

struct Text {
    int first = 0;
    int last = 0;
    std::string source;   // as written in the file, for the comment
    std::string sjis;     // converted bytes, no terminator
};

bool g_failed = false;

void complain(const char* file, int line, const std::string& what) {
    std::fprintf(stderr, "mkmessages: %s:%d: %s\n", file, line, what.c_str());
    g_failed = true;
}

bool readFile(const char* path, std::string& out) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

bool parseNumber(const std::string& s, size_t& at, int& value) {
    const size_t start = at;
    value = 0;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9' && at - start < 6) value = value * 10 + (s[at++] - '0');
    return at > start;
}

// CP932 is the Shift-JIS table that keeps ASCII as ASCII (backslash, tilde) and maps the
// button symbols and full-width punctuation as the console's font expects.
bool toShiftJis(iconv_t cd, const std::string& utf8, std::string& out, size_t& badAt) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::vector<char> in(utf8.begin(), utf8.end());
    std::vector<char> buffer(utf8.size() * 2 + 16);
    char* inPtr = in.data();
    size_t inLeft = in.size();
    char* outPtr = buffer.data();
    size_t outLeft = buffer.size();
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) {
        badAt = static_cast<size_t>(inPtr - in.data());
        return false;
    }
    out.assign(buffer.data(), buffer.size() - outLeft);
    return true;
}

// Reads one language's file; returns false (after reporting) on any problem.
bool readTexts(const char* path, iconv_t cd, std::vector<Text>& texts) {
    std::string data;
    if (!readFile(path, data)) {
        std::fprintf(stderr, "mkmessages: cannot read %s\n", path);
        g_failed = true;
        return false;
    }
    int lineNo = 0;
    int previousFirst = -1;
    int previousLast = -1;
    size_t pos = 0;
    while (pos < data.size()) {
        size_t end = data.find('\n', pos);
        if (end == std::string::npos) end = data.size();
        std::string line = data.substr(pos, end - pos);
        pos = end + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;

        Text t;
        size_t at = 0;
        if (!parseNumber(line, at, t.first)) {
            complain(path, lineNo, "expected a message number");
            continue;
        }
        t.last = t.first;
        if (at < line.size() && line[at] == '-') {
            ++at;
            if (!parseNumber(line, at, t.last) || t.last <= t.first) {
                complain(path, lineNo, "expected FIRST-LAST with LAST above FIRST");
                continue;
            }
        }
        if (at >= line.size() || line[at] != '\t' || at + 2 >= line.size() || line[at + 1] != '"' ||
            line.back() != '"') {
            complain(path, lineNo, "expected NUMBER<TAB>\"TEXT\"");
            continue;
        }
        const std::string label = "message " + std::to_string(t.first);
        if (t.last >= kMessageCount) {
            complain(path, lineNo, label + ": the table has slots 0 to " + std::to_string(kMessageCount - 1));
            continue;
        }
        if (t.first <= previousLast) {
            complain(path, lineNo,
                     label + " overlaps the slots of message " + std::to_string(previousFirst) + " (" +
                         std::to_string(previousFirst) + "-" + std::to_string(previousLast) +
                         "); numbers must rise and a long text's slots are its own");
            continue;
        }
        previousFirst = t.first;
        previousLast = t.last;

        t.source = line.substr(at + 2, line.size() - at - 3);
        std::string utf8;
        bool ok = true;
        for (size_t i = 0; i < t.source.size() && ok; ++i) {
            const char c = t.source[i];
            if (c == '\\') {
                const char e = i + 1 < t.source.size() ? t.source[++i] : 0;
                if (e == 'n') utf8 += '\n';
                else if (e == 't') utf8 += '\t';
                else if (e == '"' || e == '\\') utf8 += e;
                else ok = false;
            } else if (c == '"') {
                ok = false;
            } else if (static_cast<unsigned char>(c) < 0x20) {
                ok = false;
            } else {
                utf8 += c;
            }
        }
        if (!ok) {
            complain(path, lineNo, label + ": bad escape, bare quote or control character (use \\n \\t \\\" \\\\)");
            continue;
        }
        size_t badAt = 0;
        if (!toShiftJis(cd, utf8, t.sjis, badAt)) {
            complain(path, lineNo,
                     label + ": does not convert to Shift-JIS at byte " + std::to_string(badAt) + " of the text");
            continue;
        }
        const int slots = t.last - t.first + 1;
        const size_t room = static_cast<size_t>(slots) * kSlotSize;
        if (t.sjis.size() + 1 > room) {
            complain(path, lineNo,
                     label + ": " + std::to_string(t.sjis.size()) + " bytes in Shift-JIS do not fit " +
                         std::to_string(slots) + " slot(s) (" + std::to_string(room - 1) + " at most)");
            continue;
        }
        if (slots > 1 && t.sjis.size() + 1 <= room - kSlotSize) {
            complain(path, lineNo,
                     label + ": " + std::to_string(t.sjis.size()) + " bytes need fewer slots than " +
                         std::to_string(t.first) + "-" + std::to_string(t.last));
            continue;
        }
        texts.push_back(std::move(t));
    }
    return !g_failed;
}

void emitTable(std::string& out, const char* name, const std::vector<Text>& texts) {
    out += "extern const MessageText " + std::string(name) + "[];\n";
    out += "const MessageText " + std::string(name) + "[] = {\n";
    for (const Text& t : texts) {
        out += "    // " + std::to_string(t.first) + " \"" + t.source + "\"\n";
        out += "    {" + std::to_string(t.first) + ", " + std::to_string(t.last - t.first + 1) + ", " +
               std::to_string(t.sjis.size()) + ", \"";
        for (unsigned char c : t.sjis) {
            char escaped[8];
            if (c == '"' || c == '\\') {
                escaped[0] = '\\';
                escaped[1] = static_cast<char>(c);
                escaped[2] = 0;
            } else if (c >= 0x20 && c < 0x7F) {
                escaped[0] = static_cast<char>(c);
                escaped[1] = 0;
            } else {
                // Octal escapes stop after three digits, so a following digit stays a digit.
                std::snprintf(escaped, sizeof escaped, "\\%03o", c);
            }
            out += escaped;
        }
        out += "\"},\n";
    }
    out += "};\n";
    out += "extern const int " + std::string(name) + "Count;\n";
    out += "const int " + std::string(name) + "Count = " + std::to_string(texts.size()) + ";\n\n";
}

// MSG_ and up to four words of the English text, in capitals; MSG_<number> for a text
// without letters.
std::string nameOf(const Text& t) {
    std::string name = "MSG";
    int words = 0;
    bool inWord = false;
    for (unsigned char c : t.source) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) {
            inWord = false;
            continue;
        }
        if (!inWord) {
            if (words == 4) break;
            ++words;
            name += '_';
            inWord = true;
        }
        name += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    if (words == 0) name += "_" + std::to_string(t.first);
    return name;
}

std::string emitNames(const std::vector<Text>& texts) {
    std::vector<std::string> names;
    for (const Text& t : texts) names.push_back(nameOf(t));
    std::string out = "// Generated by mkmessages from settings/messages_en.txt; do not edit.\n"
                      "// Message numbers by name (message(MSG_OK)).\n#pragma once\n\nnamespace koru {\n\n";
    for (size_t i = 0; i < texts.size(); ++i) {
        int same = 0;
        for (size_t j = 0; j < names.size(); ++j) same += names[j] == names[i];
        std::string name = names[i];
        // The first text keeps the plain name; later ones add their number.
        bool first = true;
        for (size_t j = 0; j < i; ++j) first = first && names[j] != names[i];
        if (same > 1 && !first) name += "_" + std::to_string(texts[i].first);
        out += "constexpr int " + name + " = " + std::to_string(texts[i].first) + ";\n";
    }
    out += "\n}  // namespace koru\n";
    return out;
}

// Writes `text` to `path` through a temporary file, so a failed build leaves no half file.
bool writeWhole(const std::string& path, const std::string& text) {
    const std::string temp = path + ".tmp";
    FILE* f = std::fopen(temp.c_str(), "wb");
    bool written = f != nullptr;
    if (f) {
        written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        written = std::fclose(f) == 0 && written;
    }
    if (!written || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "mkmessages: cannot write %s\n", path.c_str());
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: mkmessages ENGLISH.txt JAPANESE.txt OUT.cpp OUT_NAMES.h\n");
        return 2;
    }
    iconv_t cd = iconv_open("CP932", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        std::fprintf(stderr, "mkmessages: this system's iconv has no CP932 table\n");
        return 1;
    }
    std::vector<Text> english, japanese;
    readTexts(argv[1], cd, english);
    readTexts(argv[2], cd, japanese);
    iconv_close(cd);
    if (g_failed) {
        std::remove(argv[3]);
        std::remove(argv[4]);
        return 1;
    }

    std::string out = "// Generated by mkmessages from settings/messages_en.txt and messages_ja.txt; do not edit.\n"
                      "#include \"settings/message.h\"\n\nnamespace koru {\n\n";
    emitTable(out, "kEnglishMessages", english);
    emitTable(out, "kJapaneseMessages", japanese);
    out += "}  // namespace koru\n";

    if (!writeWhole(argv[3], out) || !writeWhole(argv[4], emitNames(english))) return 1;
    return 0;
}
