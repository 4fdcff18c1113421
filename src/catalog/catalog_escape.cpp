#include "catalog/catalog_escape.h"

#include <simdjson.h>

#include <cstdint>
#include <cstring>

#include "core/text.h"

namespace brackle {

namespace {

// True when none of the eight bytes at p needs an escape or is above 0x7F.
bool isPlainWord(const char* p) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    const auto hasZero = [&](std::uint64_t x) { return (x - ones) & ~x & highs; };
    const std::uint64_t control = (word - ones * 0x20) & ~word & highs;
    return ((word & highs) | control | hasZero(word ^ (ones * '"')) | hasZero(word ^ (ones * '\\'))) == 0;
}

// Appends value with the escapes JSON requires, copying runs of plain bytes in one go.
// Returns false when value holds any byte above 0x7F, whose UTF-8 the caller then checks.
bool escaped(std::string& out, std::string_view value) {
    static constexpr char kHex[] = "0123456789abcdef";
    const char* data = value.data();
    const std::size_t size = value.size();
    std::size_t runStart = 0;
    unsigned char seen = 0;
    for (std::size_t i = 0; i < size; ++i) {
        // Most text is plain ASCII: step over it eight bytes at a time.
        while (i + 8 <= size && isPlainWord(data + i)) i += 8;
        if (i == size) break;
        const auto c = static_cast<unsigned char>(data[i]);
        seen |= c;
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(data + runStart, i - runStart);
        runStart = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default: {
            const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
            out.append(escape, sizeof escape);
        }
        }
    }
    out.append(data + runStart, size - runStart);
    return (seen & 0x80) == 0;
}

void replacingInvalid(std::string& out, std::string_view value) {
    for (std::size_t pos = 0; pos < value.size();) {
        std::size_t length = 0;
        if (decodeUtf8(value, pos, length) < 0) {
            out += "\xEF\xBF\xBD";
        } else {
            escaped(out, value.substr(pos, length));
        }
        pos += length;
    }
}

}  // namespace

void appendCatalogString(std::string& out, std::string_view value) {
    const std::size_t start = out.size();
    out += '"';
    if (escaped(out, value)) {
        out += '"';
        return;
    }
    // Bytes above 0x7F were seen; they are kept when they form UTF-8, and written again with
    // U+FFFD for each bad byte otherwise, so the file stays readable JSON.
    if (simdjson::validate_utf8(value.data(), value.size())) {
        out += '"';
        return;
    }
    out.resize(start + 1);
    replacingInvalid(out, value);
    out += '"';
}

}  // namespace brackle
