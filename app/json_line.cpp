// One JSON object on one line, as every `--json` of the commands prints it: names in UTF-8
// (with their own bytes in hex beside when they were not UTF-8), times in ISO 8601 with the
// console's +09:00 offset, absent values as null.
#include "app/commands.h"

#include <cstdio>

namespace koru::app {

JsonLine& JsonLine::key(const char* name) {
    line_ += line_.size() > 1 ? ",\"" : "\"";
    line_ += name;
    line_ += "\":";
    return *this;
}

JsonLine& JsonLine::text(const char* name, const std::string& utf8) {
    key(name);
    jsonText(line_, utf8);
    return *this;
}

JsonLine& JsonLine::bytes(const char* name, const char* value) {
    const bool utf8 = isUtf8(value);
    text(name, utf8 ? std::string(value) : sjisToUtf8(value));
    // A name that is not UTF-8 was read as Shift-JIS; its own bytes go along.
    if (!utf8) {
        key((std::string(name) + "_hex").c_str());
        line_ += '"';
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(value); *p; ++p) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02x", *p);
            line_ += hex;
        }
        line_ += '"';
    }
    return *this;
}

JsonLine& JsonLine::number(const char* name, int64_t value) {
    key(name);
    line_ += std::to_string(value);
    return *this;
}

JsonLine& JsonLine::flag(const char* name, bool value) {
    key(name);
    line_ += value ? "true" : "false";
    return *this;
}

JsonLine& JsonLine::null(const char* name) {
    key(name);
    line_ += "null";
    return *this;
}

JsonLine& JsonLine::time(const char* name, const DateTime& t) {
    key(name);
    if (t.month < 1 || t.month > 12) {
        line_ += "null";
        return *this;
    }
    char text[40];
    std::snprintf(text, sizeof text, "\"%04d-%02d-%02dT%02d:%02d:%02d+09:00\"", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    line_ += text;
    return *this;
}

JsonLine& JsonLine::texts(const char* name, const std::vector<std::string>& utf8) {
    key(name);
    line_ += '[';
    for (size_t i = 0; i < utf8.size(); ++i) {
        if (i) line_ += ',';
        jsonText(line_, utf8[i]);
    }
    line_ += ']';
    return *this;
}

void JsonLine::print() {
    line_ += "}\n";
    std::fwrite(line_.data(), 1, line_.size(), stdout);
    line_ = "{";
}

}  // namespace koru::app
