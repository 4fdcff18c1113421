/*
 * Finds where the strings and numbers of JSON text end, working on indexes alone and copying
 * nothing. A failed scan shows in the index it returns: numberEnd gives back its starting
 * position, stringEnd the size of the text. No state is kept between calls.
 */
#include "json/scan.h"

#include <bit>
#include <cstring>

#include "core/ascii.h"

namespace brackle::json {

namespace {

std::size_t digitsEnd(std::string_view s, std::size_t pos) {
    while (pos < s.size() && isAsciiDigit(s[pos])) ++pos;
    return pos;
}

}  // namespace

std::size_t stringRunEnd(std::string_view s, std::size_t pos) {
    if constexpr (std::endian::native == std::endian::little) {
        for (; pos + 8 <= s.size(); pos += 8) {
            if (const std::uint64_t hits = runEndBytes(loadWord(s.data() + pos)); hits != 0) {
                // The first hit, in byte k, sets bit 8k + 7, so a quote in byte 2 gives 23 / 8 =
                // 2. This needs the first byte in memory to be the lowest of the word, hence the
                // little-endian test.
                return pos + static_cast<std::size_t>(std::countr_zero(hits)) / 8;
            }
        }
    }
    while (pos < s.size()) {
        const auto c = static_cast<unsigned char>(s[pos]);
        if (c < 0x20 || c == '"' || c == '\\') return pos;
        ++pos;
    }
    return pos;
}

std::size_t stringEnd(std::string_view s, std::size_t pos) {
    std::size_t from = pos + 1;
    while (from < s.size()) {
        const void* hit = std::memchr(s.data() + from, '"', s.size() - from);
        // A string that closes on the last byte also ends at s.size(), so that value alone does
        // not tell the two cases apart.
        if (hit == nullptr) return s.size();
        std::size_t quote = static_cast<std::size_t>(static_cast<const char*>(hit) - s.data());
        // A quote after an odd run of backslashes is itself escaped.
        std::size_t backslashes = 0;
        while (quote - backslashes > pos + 1 && s[quote - backslashes - 1] == '\\') ++backslashes;
        if (backslashes % 2 == 0) return quote + 1;
        from = quote + 1;
    }
    return s.size();
}

std::size_t numberEnd(std::string_view s, std::size_t pos) {
    std::size_t i = pos;
    if (i < s.size() && s[i] == '-') ++i;
    if (i < s.size() && s[i] == '0') {
        ++i;  // a leading zero stands alone
    } else {
        std::size_t end = digitsEnd(s, i);
        if (end == i) return pos;
        i = end;
    }
    if (i < s.size() && s[i] == '.') {
        std::size_t end = digitsEnd(s, i + 1);
        if (end == i + 1) return pos;
        i = end;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t end = digitsEnd(s, i);
        if (end == i) return pos;
        i = end;
    }
    return i;
}

// For "01" numberEnd stops after the zero, 1 against a size of 2; for "1." it gives 0.
bool isJsonNumber(std::string_view text) { return !text.empty() && numberEnd(text, 0) == text.size(); }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace brackle::json
