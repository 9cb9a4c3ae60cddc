// Build tool: the software keyboard's page tables, made from standard sources so that no
// table is typed in by hand:
//   - the double-byte character set's layout (the C library's CP932 converter): the kana
//     rows, the symbol rows, and the Unicode value of every character code;
//   - Unicode's character data (Debian package unicode-data): which kana is small, voiced
//     or half-voiced and which syllable it spells, for the syllabary order;
//   - the kanji reading dictionary (Debian package kanjidic): on- and kun-readings.
//
//   mkkeyboard UnicodeData.txt kanjidic OUT.cpp
//
// Character codes are the keyboard's: 1-255 single bytes, 256 + lead index * 188 + trail
// index for a Shift-JIS pair. Any problem fails the build without writing OUT.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int kCodes = 11536;
constexpr int kCells = 5;   // one syllabary row: a i u e o

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "mkkeyboard: %s\n", what.c_str());
    std::exit(1);
}

bool readFile(const char* path, std::string& out) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// ---- Codes, Shift-JIS and JIS rows ----

int codeOf(unsigned lead, unsigned trail) {
    const bool leadOk = (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC);
    if (!leadOk || trail < 0x40 || trail > 0xFC || trail == 0x7F) return -1;
    const unsigned li = lead < 0xA1 ? lead - 0x81 : lead - 0xC1;
    const unsigned ti = trail < 0x80 ? trail - 0x40 : trail - 0x41;
    return static_cast<int>(256 + li * 188 + ti);
}

void bytesOf(int code, unsigned& lead, unsigned& trail) {
    const int li = (code - 256) / 188, ti = (code - 256) % 188;
    lead = static_cast<unsigned>(li < 31 ? 0x81 + li : 0xC1 + li);
    trail = static_cast<unsigned>(ti < 63 ? 0x40 + ti : 0x41 + ti);
}

// Code of JIS row and cell (both 1-94).
int codeOfJis(int row, int cell) {
    const unsigned lead = static_cast<unsigned>((row - 1) / 2 + (row <= 62 ? 0x81 : 0xC1));
    unsigned trail;
    if (row % 2) trail = static_cast<unsigned>(cell + 0x3F + (cell >= 64 ? 1 : 0));
    else trail = static_cast<unsigned>(cell + 0x9E);
    return codeOf(lead, trail);
}

iconv_t g_decode, g_encode;

// Unicode of a code through CP932, 0 when the set has none.
uint32_t unicodeOf(int code) {
    char in[2];
    size_t inLength = 1;
    if (code < 256) {
        in[0] = static_cast<char>(code);
    } else {
        unsigned lead, trail;
        bytesOf(code, lead, trail);
        in[0] = static_cast<char>(lead);
        in[1] = static_cast<char>(trail);
        inLength = 2;
    }
    uint32_t out[2] = {0, 0};
    char* ip = in;
    char* op = reinterpret_cast<char*>(out);
    size_t il = inLength, ol = sizeof out;
    iconv(g_decode, nullptr, nullptr, nullptr, nullptr);
    if (iconv(g_decode, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0 || ol != sizeof out - 4)
        return 0;
    return out[0] > 0xFFFF ? 0 : out[0];
}

// Code of a Unicode value through CP932, -1 when the set has none.
int codeOfUnicode(uint32_t u) {
    uint32_t in[1] = {u};
    char out[4];
    char* ip = reinterpret_cast<char*>(in);
    char* op = out;
    size_t il = sizeof in, ol = sizeof out;
    iconv(g_encode, nullptr, nullptr, nullptr, nullptr);
    if (iconv(g_encode, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) return -1;
    const size_t n = sizeof out - ol;
    if (n == 1) return static_cast<unsigned char>(out[0]);
    if (n == 2) return codeOf(static_cast<unsigned char>(out[0]), static_cast<unsigned char>(out[1]));
    return -1;
}

// ---- Unicode's character data ----

struct CharData {
    std::string name;
    uint32_t base = 0;   // first code point of the canonical decomposition
    uint32_t mark = 0;   // second one (the voicing mark of a voiced kana)
};
std::map<uint32_t, CharData> g_chars;

void readUnicodeData(const char* path) {
    std::string text;
    if (!readFile(path, text)) fail(std::string("cannot read ") + path + " (Debian package unicode-data)");
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        std::vector<std::string> f;
        size_t s = 0;
        for (size_t semi; (semi = line.find(';', s)) != std::string::npos; s = semi + 1) f.push_back(line.substr(s, semi - s));
        f.push_back(line.substr(s));
        if (f.size() < 6) continue;
        const uint32_t cp = static_cast<uint32_t>(std::strtoul(f[0].c_str(), nullptr, 16));
        if (cp < 0x3040 || cp > 0x30FF) continue;   // only the kana blocks are asked for
        CharData d;
        d.name = f[1];
        if (!f[5].empty() && f[5][0] != '<') {
            char* next = nullptr;
            d.base = static_cast<uint32_t>(std::strtoul(f[5].c_str(), &next, 16));
            d.mark = static_cast<uint32_t>(std::strtoul(next, nullptr, 16));
        }
        g_chars[cp] = d;
    }
    if (g_chars.size() < 150) fail(std::string(path) + " holds no kana data");
}

// ---- Kana in syllabary order ----

enum Kind { Base = 0, Voiced = 1, HalfVoiced = 2, Small = 3 };

struct Kana {
    uint32_t cp = 0;
    Kind kind = Base;
    std::string syllable;   // "KA", "GA", "N" ...; a small kana's own syllable ("TU")
    std::string plain;      // the syllable without voicing or smallness ("KA" for GA)
};

bool describeKana(uint32_t cp, Kana& k) {
    auto it = g_chars.find(cp);
    if (it == g_chars.end()) return false;
    const std::string& name = it->second.name;
    const char* prefixes[] = {"HIRAGANA LETTER ", "KATAKANA LETTER "};
    std::string rest;
    for (const char* p : prefixes)
        if (name.rfind(p, 0) == 0) rest = name.substr(std::strlen(p));
    if (rest.empty()) return false;
    k.cp = cp;
    k.kind = Base;
    if (rest.rfind("SMALL ", 0) == 0) {
        k.kind = Small;
        rest = rest.substr(6);
    }
    if (rest.find(' ') != std::string::npos) return false;
    k.syllable = rest;
    k.plain = rest;
    if (it->second.mark == 0x3099 || it->second.mark == 0x309A) {
        k.kind = it->second.mark == 0x3099 ? Voiced : HalfVoiced;
        Kana base;
        if (!describeKana(it->second.base, base)) return false;
        k.plain = base.plain;
    }
    return true;
}

int vowelOf(const std::string& syllable) {
    const char* p = std::strchr("AIUEO", syllable.back());
    return p ? static_cast<int>(p - "AIUEO") : -1;
}

// The kana of one JIS row laid out by syllabary rows of five cells: the plain rows (a, ka,
// ... wa and the lone n) in the set's order, then the voiced, half-voiced and small rows.
// Each kana sits in its row at its vowel's place.
std::vector<uint16_t> kanaPage(int jisRow) {
    struct Group {
        Kind kind;
        std::string key;
        uint16_t cells[kCells] = {};
    };
    std::vector<Group> groups;
    for (int cell = 1; cell <= 94; ++cell) {
        const int code = codeOfJis(jisRow, cell);
        Kana k;
        if (!describeKana(unicodeOf(code), k)) continue;
        const int vowel = vowelOf(k.syllable);
        const std::string consonant = vowel < 0 ? k.syllable + "*" : k.syllable.substr(0, k.syllable.size() - 1);
        auto g = std::find_if(groups.begin(), groups.end(), [&](const Group& x) { return x.kind == k.kind && x.key == consonant; });
        if (g == groups.end()) {
            groups.push_back(Group{k.kind, consonant});
            g = groups.end() - 1;
        }
        uint16_t& slot = g->cells[vowel < 0 ? 0 : vowel];
        if (slot) fail("two kana in one cell in JIS row " + std::to_string(jisRow));
        slot = static_cast<uint16_t>(code);
    }
    std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.kind < b.kind; });
    std::vector<uint16_t> page;
    for (const Group& g : groups) page.insert(page.end(), g.cells, g.cells + kCells);
    return page;
}

// The fifty-cell syllabary index of a page: its plain rows that have a vowel (a to wa).
std::vector<uint16_t> indexOf(const std::vector<uint16_t>& page) {
    std::vector<uint16_t> index;
    for (size_t g = 0; g + kCells <= page.size(); g += kCells) {
        Kana k;
        bool plainRow = false;
        for (int c = 0; c < kCells; ++c)
            if (page[g + c] && describeKana(unicodeOf(page[g + c]), k)) plainRow = k.kind == Base && vowelOf(k.syllable) >= 0;
        if (!plainRow) continue;
        index.insert(index.end(), page.begin() + static_cast<long>(g), page.begin() + static_cast<long>(g + kCells));
    }
    if (index.size() != 50) fail("the syllabary index has " + std::to_string(index.size()) + " cells, not 50");
    return index;
}

// Place in the index of the kana that starts a reading (voicing and smallness folded), -1
// when it has none.
std::map<std::string, int> g_indexPlace;   // plain syllable -> cell

void buildIndexPlaces(const std::vector<uint16_t>& index) {
    for (size_t i = 0; i < index.size(); ++i) {
        Kana k;
        if (index[i] && describeKana(unicodeOf(index[i]), k)) g_indexPlace[k.plain] = static_cast<int>(i);
    }
}

int placeOf(uint32_t cp) {
    Kana k;
    if (!describeKana(cp, k)) return -1;
    auto it = g_indexPlace.find(k.plain);
    return it == g_indexPlace.end() ? -1 : it->second;
}

// ---- The reading dictionary ----

struct Kanji {
    int code;
    std::vector<std::u32string> on, kun;
};

std::u32string decodeEuc(iconv_t cd, const std::string& s) {
    std::vector<char> in(s.begin(), s.end());
    std::vector<uint32_t> out(s.size() + 4);
    char* ip = in.data();
    char* op = reinterpret_cast<char*>(out.data());
    size_t il = in.size(), ol = out.size() * 4;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) return {};
    std::u32string r;
    for (size_t i = 0; i < (out.size() * 4 - ol) / 4; ++i) r.push_back(out[i]);
    return r;
}

bool isHiragana(char32_t c) { return c >= 0x3041 && c <= 0x3096; }
bool isKatakana(char32_t c) { return c >= 0x30A1 && c <= 0x30FA; }

// A reading without its affix marks ("-") and okurigana separator (".").
std::u32string cleanReading(const std::u32string& token) {
    std::u32string r;
    for (char32_t c : token)
        if (c != U'-' && c != U'.') r.push_back(c);
    return r;
}

// Lines: KANJI JIS-HEX fields...; readings are the kana fields before "T1"/"T2" (name
// readings and radical names follow those markers); meanings are in braces.
std::vector<Kanji> readKanjidic(const char* path) {
    std::string text;
    if (!readFile(path, text)) fail(std::string("cannot read ") + path + " (Debian package kanjidic)");
    iconv_t cd = iconv_open("UTF-32LE", "EUC-JP");
    if (cd == reinterpret_cast<iconv_t>(-1)) fail("no EUC-JP converter");
    std::vector<Kanji> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        bool braces = false;
        size_t s = 0;
        for (size_t i = 0; i <= line.size(); ++i) {
            if (i < line.size() && line[i] == '{') braces = true;
            if (i < line.size() && line[i] == '}') braces = false;
            if (i == line.size() || (line[i] == ' ' && !braces)) {
                if (i > s) fields.push_back(line.substr(s, i - s));
                s = i + 1;
            }
        }
        if (fields.size() < 2 || fields[1].size() != 4) continue;
        const int jis = static_cast<int>(std::strtol(fields[1].c_str(), nullptr, 16));
        const int row = (jis >> 8) - 0x20, cell = (jis & 0xFF) - 0x20;
        if (row < 16 || row > 84 || cell < 1 || cell > 94) continue;
        Kanji k{codeOfJis(row, cell), {}, {}};
        for (size_t f = 2; f < fields.size(); ++f) {
            if (fields[f] == "T1" || fields[f] == "T2") break;
            if (fields[f][0] == '{' || (static_cast<unsigned char>(fields[f][0]) < 0x80 && fields[f][0] != '-')) continue;
            const std::u32string r = cleanReading(decodeEuc(cd, fields[f]));
            if (r.empty()) continue;
            if (isKatakana(r[0])) k.on.push_back(r);
            else if (isHiragana(r[0])) k.kun.push_back(r);
        }
        out.push_back(k);
    }
    iconv_close(cd);
    if (out.size() < 6000) fail(std::string(path) + " holds only " + std::to_string(out.size()) + " kanji");
    return out;
}

// Level-1 kanji are ordered by reading. Each gets the index cell of one of its readings'
// first kana so that the cells never go back along the codes and as many kanji as possible
// get a reading of their own (the few that fit none stay with their neighbours). Returns
// the first code and the count of each cell's run.
void onRows(const std::vector<Kanji>& dict, uint16_t first[50], uint16_t count[50], int& unmatched) {
    std::vector<const Kanji*> level1;
    for (const Kanji& k : dict)
        if (k.code < codeOfJis(48, 1)) level1.push_back(&k);
    std::sort(level1.begin(), level1.end(), [](const Kanji* a, const Kanji* b) { return a->code < b->code; });
    const size_t n = level1.size();
    // An on-reading weighs more than a kun-reading: the set orders most kanji by their
    // on-reading, which settles the kanji at the border of two rows.
    std::vector<std::map<int, int>> cand(n);
    for (size_t i = 0; i < n; ++i) {
        for (const std::u32string& r : level1[i]->kun)
            if (int p = placeOf(r[0]); p >= 0) cand[i][p] = 1;
        for (const std::u32string& r : level1[i]->on)
            if (int p = placeOf(r[0]); p >= 0) cand[i][p] = 2;
    }
    auto weight = [&](size_t i, int p) {
        auto it = cand[i].find(p);
        return it == cand[i].end() ? 0 : it->second;
    };
    // best[i][p]: the best weight of kanji 0..i, kanji i at cell p.
    std::vector<std::vector<int>> best(n, std::vector<int>(50, -1)), from(n, std::vector<int>(50, 0));
    for (int p = 0; p < 50; ++p) best[0][p] = weight(0, p);
    for (size_t i = 1; i < n; ++i) {
        int top = -1, topAt = 0;
        for (int p = 0; p < 50; ++p) {
            if (best[i - 1][p] > top) top = best[i - 1][p], topAt = p;
            best[i][p] = top + weight(i, p);
            from[i][p] = topAt;
        }
    }
    std::vector<int> cellOf(n);
    int p = static_cast<int>(std::max_element(best[n - 1].begin(), best[n - 1].end()) - best[n - 1].begin());
    unmatched = 0;
    for (size_t i = n; i-- > 0;) {
        cellOf[i] = p;
        unmatched += weight(i, p) == 0;
        p = from[i][p];
    }
    for (int c = 0; c < 50; ++c) first[c] = count[c] = 0;
    for (size_t i = 0; i < n; ++i) {
        const int c = cellOf[i];
        if (!count[c]) first[c] = static_cast<uint16_t>(level1[i]->code);
        if (level1[i]->code != first[c] + count[c]) fail("a reading row is not a run of codes");
        ++count[c];
    }
}

// ---- Output ----

void writeArray(FILE* out, const char* name, const std::vector<uint16_t>& v, bool withCount = true) {
    std::fprintf(out, "extern const uint16_t %s[];\nconst uint16_t %s[] = {", name, name);
    for (size_t i = 0; i < v.size(); ++i) std::fprintf(out, "%s%u,", i % 16 ? "" : "\n    ", v[i]);
    std::fprintf(out, "\n};\n");
    if (withCount) std::fprintf(out, "extern const int %sCount;\nconst int %sCount = %zu;\n", name, name, v.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) fail("usage: mkkeyboard UnicodeData.txt kanjidic OUT.cpp");
    g_decode = iconv_open("UTF-32LE", "CP932");
    g_encode = iconv_open("CP932", "UTF-32LE");
    if (g_decode == reinterpret_cast<iconv_t>(-1) || g_encode == reinterpret_cast<iconv_t>(-1)) fail("no CP932 converter");
    readUnicodeData(argv[1]);
    const std::vector<Kanji> dict = readKanjidic(argv[2]);

    // Kana pages: JIS rows 4 (hiragana) and 5 (katakana).
    const std::vector<uint16_t> hiragana = kanaPage(4), katakana = kanaPage(5);
    const std::vector<uint16_t> kunIndexAll = indexOf(hiragana), onIndexKana = indexOf(katakana);
    buildIndexPlaces(onIndexKana);

    // Numbers and marks: the single bytes, their full-width forms, then the symbol rows 1
    // and 2 of the set without the ideographic space and without repeats.
    const char singles[] = "12345,.%&|67890+-*/=";
    std::vector<uint16_t> marks;
    for (const char* c = singles; *c; ++c) marks.push_back(static_cast<uint16_t>(*c));
    for (const char* c = singles; *c; ++c) {
        const int code = codeOfUnicode(static_cast<uint32_t>(*c) + 0xFEE0);
        if (code < 256) fail(std::string("no full-width form of ") + *c);
        marks.push_back(static_cast<uint16_t>(code));
    }
    for (int row = 1; row <= 2; ++row)
        for (int cell = 1; cell <= 94; ++cell) {
            const int code = codeOfJis(row, cell);
            const uint32_t u = unicodeOf(code);
            if (!u || u == 0x3000 || std::find(marks.begin(), marks.end(), code) != marks.end()) continue;
            marks.push_back(static_cast<uint16_t>(code));
        }

    // Kanji-on: the runs of level-1 kanji by reading.
    uint16_t onFirst[50], onCount[50];
    int unmatched = 0;
    onRows(dict, onFirst, onCount, unmatched);
    if (unmatched > 60) fail(std::to_string(unmatched) + " level-1 kanji fit no reading row");

    // Kanji-kun: for each index kana, the kanji (both levels) with a kun-reading that begins
    // with it, in the order of those readings.
    std::vector<std::vector<std::pair<std::u32string, int>>> kun(50);
    for (const Kanji& k : dict) {
        std::set<int> seen;
        std::vector<std::u32string> readings = k.kun;
        std::sort(readings.begin(), readings.end());
        for (const std::u32string& r : readings) {
            const int p = placeOf(r[0]);
            if (p < 0 || !seen.insert(p).second) continue;
            kun[p].push_back({r, k.code});
        }
    }
    std::vector<uint16_t> kunIndex(50), kunStart(50), kunCount(50), kunCodes;
    for (int p = 0; p < 50; ++p) {
        std::sort(kun[p].begin(), kun[p].end());
        kunIndex[p] = kun[p].empty() ? 0 : kunIndexAll[p];
        kunStart[p] = static_cast<uint16_t>(kunCodes.size());
        kunCount[p] = static_cast<uint16_t>(kun[p].size());
        for (const auto& e : kun[p]) kunCodes.push_back(static_cast<uint16_t>(e.second));
    }

    std::vector<uint16_t> unicode(kCodes);
    for (int code = 1; code < kCodes; ++code) unicode[code] = static_cast<uint16_t>(unicodeOf(code));

    FILE* out = std::fopen(argv[3], "wb");
    if (!out) fail(std::string("cannot write ") + argv[3]);
    std::fprintf(out, "// Generated by scripts/mkkeyboard.cpp from the CP932 layout, Unicode's character data\n"
                      "// and the kanjidic reading dictionary. Do not edit.\n#include <cstdint>\n\nnamespace koru {\n\n");
    writeArray(out, "kSkbdHiragana", hiragana);
    writeArray(out, "kSkbdKatakana", katakana);
    writeArray(out, "kSkbdMarks", marks);
    std::vector<uint16_t> onIndex(50);
    for (int p = 0; p < 50; ++p) onIndex[p] = onCount[p] ? onFirst[p] : 0;
    writeArray(out, "kSkbdOnIndex", onIndex, false);
    writeArray(out, "kSkbdOnCount", std::vector<uint16_t>(onCount, onCount + 50), false);
    writeArray(out, "kSkbdKunIndex", kunIndex, false);
    writeArray(out, "kSkbdKunStart", kunStart, false);
    writeArray(out, "kSkbdKunCount", kunCount, false);
    writeArray(out, "kSkbdKunCodes", kunCodes);
    writeArray(out, "kSkbdUnicode", unicode, false);
    std::fprintf(out, "\n}  // namespace koru\n");
    if (std::fclose(out) != 0) fail(std::string("cannot write ") + argv[3]);
    std::printf("mkkeyboard: %zu hiragana, %zu katakana, %zu marks cells; %d level-1 kanji without a row reading; "
                "%zu kun entries\n",
                hiragana.size(), katakana.size(), marks.size(), unmatched, kunCodes.size());
    return 0;
}
