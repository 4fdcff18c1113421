/*
 * Reads UTF-8 one code point at a time and builds trimming, word splitting and padding on that,
 * beside helpers that work on plain bytes. decodeUtf8 is the base step: the scanning loops advance
 * by the length it reports, and a broken sequence counts as one byte so that they keep moving. The
 * white-space helpers answer 0 for "no space here", which ends a trim or continues a word.
 * trimSpace, splitFields and firstLine return views into the caller's text, which must outlive
 * them.
 */
#include "core/text.h"

#include <utf8proc.h>

#include <algorithm>

namespace brackle {

// pos must lie below text.size(), because the number of bytes left is found by subtraction.
long decodeUtf8(std::string_view text, std::size_t pos, std::size_t& length) {
    utf8proc_int32_t codePoint = -1;
    const auto* start = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos);
    utf8proc_ssize_t used = utf8proc_iterate(start, static_cast<utf8proc_ssize_t>(text.size() - pos), &codePoint);
    if (used <= 0 || codePoint < 0) {
        length = 1;
        return -1;
    }
    length = static_cast<std::size_t>(used);
    return codePoint;
}

bool isUnicodeSpace(char32_t c) {
    switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

namespace {

// Length in bytes of the white-space character that starts at pos, or 0.
std::size_t spaceAt(std::string_view text, std::size_t pos) {
    std::size_t length = 0;
    long codePoint = decodeUtf8(text, pos, length);
    return codePoint >= 0 && isUnicodeSpace(static_cast<char32_t>(codePoint)) ? length : 0;
}

// Length in bytes of the white-space character that ends just before end, or 0.
std::size_t spaceBefore(std::string_view text, std::size_t end) {
    // A character is at most four bytes; try the shortest candidate start first.
    for (std::size_t back = 1; back <= 4 && back <= end; ++back) {
        std::size_t length = 0;
        long codePoint = decodeUtf8(text, end - back, length);
        // The decoded length must reach exactly to end. For U+3000 (E3 80 80) one and two bytes
        // back fail to decode, and three back matches. For "a" followed by a stray 80, two back
        // decodes "a" with length 1, which is not the character that ends here.
        if (codePoint >= 0 && length == back) {
            return isUnicodeSpace(static_cast<char32_t>(codePoint)) ? length : 0;
        }
    }
    return 0;
}

}  // namespace

std::string_view trimSpace(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t length = spaceAt(text, start);
        if (length == 0) break;
        start += length;
    }
    std::size_t end = text.size();
    // When the text is all white space, start has already reached the end, so this loop is skipped
    // and the result is empty.
    while (end > start) {
        std::size_t length = spaceBefore(text, end);
        if (length == 0) break;
        end -= length;
    }
    return text.substr(start, end - start);
}

std::vector<std::string_view> splitFields(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    // npos means that no word is open, so a run of several spaces adds no empty words.
    std::size_t wordStart = std::string_view::npos;
    while (pos < text.size()) {
        std::size_t length = spaceAt(text, pos);
        if (length > 0) {
            if (wordStart != std::string_view::npos) {
                words.push_back(text.substr(wordStart, pos - wordStart));
                wordStart = std::string_view::npos;
            }
            pos += length;
            continue;
        }
        if (wordStart == std::string_view::npos) wordStart = pos;
        std::size_t charLength = 0;
        // Steps over the whole character; an invalid byte becomes part of the word.
        decodeUtf8(text, pos, charLength);
        pos += charLength;
    }
    if (wordStart != std::string_view::npos) words.push_back(text.substr(wordStart));
    return words;
}

std::string cutBytes(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    std::string out(text.substr(0, maxBytes));
    // The ellipsis takes three bytes in UTF-8, so the result can be maxBytes + 3 bytes long.
    out += "\u2026";
    return out;
}

std::string_view firstLine(std::string_view text) { return text.substr(0, text.find('\n')); }

std::string describeBytes(std::size_t bytes) {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    // The first test keeps 0 out, which is also a multiple of kMiB: 0 gives "0 bytes", 1572864
    // stays "1572864 bytes".
    if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

std::string padRight(std::string_view text, std::size_t width) {
    std::size_t characters = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t length = 0;
        decodeUtf8(text, pos, length);
        pos += length;
        ++characters;
    }
    std::string out(text);
    if (characters < width) out.append(width - characters, ' ');
    return out;
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    // An empty from would match at pos without moving it, and the loop would not end.
    if (from.empty()) return std::string(text);
    std::size_t pos = 0;
    while (true) {
        std::size_t hit = text.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        // The search goes on in the source after the match, so inserted text is not searched
        // again: "aaa" with "aa" replaced by "b" gives "ba".
        pos = hit + from.size();
    }
    out.append(text.substr(pos));
    return out;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    // The size test comes first because the subtraction would wrap around for a shorter text.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace brackle
