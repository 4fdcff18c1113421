// The JSON string escaper, which steps over plain ASCII eight bytes at a time,
// against the same escapes written a byte at a time. Usage: perf_string_escaper [tools] [rounds]
#include <simdjson.h>

#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "catalog/catalog_json.h"
#include "json/escape.h"
#include "perf_timing.h"
#include "support/dev_control_plane.h"

namespace {

// The plain form: one byte at a time, the UTF-8 check as the real one does it.
void appendBytewise(std::string& out, std::string_view value) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20) {
                const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                out.append(escape, sizeof escape);
            } else {
                out += ch;
            }
        }
    }
    if (!simdjson::validate_utf8(value.data(), value.size())) out += "?";  // the catalogue here is UTF-8
    out += '"';
}

}  // namespace

int main(int argc, char** argv) {
    using namespace brackle;
    const int tools = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 20000) : 5000;
    const int rounds = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 100) : 20;
    const Catalog cat = decodeCatalog(testing::generatedCatalog(tools));
    std::vector<std::string_view> texts;
    std::size_t bytes = 0;
    for (const Tool& t : cat.tools) {
        texts.push_back(t.description);
        for (const auto& [name, prop] : *t.inputSchema.properties) texts.push_back(prop.description);
    }
    for (auto t : texts) bytes += t.size();
    std::string out;
    out.reserve(bytes * 2);
    const double word = perf::medianMs(rounds, [&] {
        out.clear();
        for (auto t : texts) json::appendString(out, t, json::Escaping::Plain);
    });
    const std::string wordOut = out;
    const double bytewise = perf::medianMs(rounds, [&] {
        out.clear();
        for (auto t : texts) appendBytewise(out, t);
    });
    std::printf("%zu strings, %zu bytes\n", texts.size(), bytes);
    perf::report("word-at-a-time string escaper", word, bytewise);
    return wordOut == out ? 0 : 1;
}
