// One JSON object on one line, as every `--json` of the commands prints it: names in UTF-8
// (with their own bytes in hex beside when they were not UTF-8), times in ISO 8601 with the
// console's +09:00 offset, absent values as null.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "app/commands.h"

namespace koru::app {

struct JsonLine::Fields {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
};

JsonLine::JsonLine() : fields_(std::make_unique<Fields>()) {}
JsonLine::~JsonLine() = default;

JsonLine& JsonLine::text(const char* name, const std::string& utf8) {
    fields_->object[name] = utf8;
    return *this;
}

JsonLine& JsonLine::bytes(const char* name, const char* value) {
    const bool utf8 = isUtf8(value);
    text(name, utf8 ? std::string(value) : sjisToUtf8(value));
    // A name that is not UTF-8 was read as Shift-JIS; its own bytes go along.
    if (!utf8) {
        std::string hex;
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(value); *p; ++p) {
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02x", *p);
            hex += pair;
        }
        fields_->object[std::string(name) + "_hex"] = hex;
    }
    return *this;
}

JsonLine& JsonLine::number(const char* name, int64_t value) {
    fields_->object[name] = value;
    return *this;
}

JsonLine& JsonLine::flag(const char* name, bool value) {
    fields_->object[name] = value;
    return *this;
}

JsonLine& JsonLine::null(const char* name) {
    fields_->object[name] = nullptr;
    return *this;
}

JsonLine& JsonLine::time(const char* name, const DateTime& t) {
    if (t.month < 1 || t.month > 12) return null(name);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d+09:00", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    fields_->object[name] = text;
    return *this;
}

JsonLine& JsonLine::texts(const char* name, const std::vector<std::string>& utf8) {
    fields_->object[name] = utf8;
    return *this;
}

JsonLine& JsonLine::numbers(const char* name, const std::vector<int64_t>& values) {
    fields_->object[name] = values;
    return *this;
}

void JsonLine::print() {
    // Bytes that are not UTF-8 cannot stop a listing: they print as U+FFFD.
    const std::string line =
        fields_->object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    fields_->object = nlohmann::ordered_json::object();
}

}  // namespace koru::app
