/*
 * Writes text as a quoted JSON literal by copying the longest possible stretches unchanged.
 * appendString picks a template instance for the mode, whose loop skips plain text eight bytes at
 * a time, then looks at single bytes or decoded code points. Only when something must be replaced
 * is the pending stretch flushed and the replacement appended.
 */
#include "json/escape.h"

#include <cstdint>
#include <cstring>

#include "core/ascii.h"
#include "core/text.h"
#include "json/scan.h"
#include "json/utf8.h"

namespace brackle::json {

namespace {

// True when none of the eight bytes at p is above 0x7F or needs an escape. Most text is plain
// ASCII, and eight bytes are looked at for the price of one.
template <Escaping escaping>
bool isPlainWord(const char* p) {
    const std::uint64_t word = loadWord(p);
    std::uint64_t special = (word & kEachHighBit) | runEndBytes(word);
    if constexpr (escaping == Escaping::HtmlSafe) {
        // XOR with a repeated character turns each matching byte into zero, which zeroBytes can
        // then flag: '<' is 0x3C, and 0x3C ^ 0x3C is 0.
        special |= zeroBytes(word ^ (kEachByte * '<')) | zeroBytes(word ^ (kEachByte * '>')) |
                   zeroBytes(word ^ (kEachByte * '&'));
    }
    return special == 0;
}

template <Escaping escaping>
bool needsEscape(unsigned char c) {
    if (c < 0x20 || c == '"' || c == '\\') return true;
    return escaping == Escaping::HtmlSafe && (c == '<' || c == '>' || c == '&');
}

void appendUnicodeEscape(std::string& out, long codePoint) {
    // Four hex digits reach only U+FFFF, enough for the callers here: ASCII characters, U+2028 and
    // U+2029. 0x2028 splits into 2, 0, 2, 8. The array has no terminator, hence the explicit size.
    const char escape[] = {'\\', 'u', kLowerHexDigits[(codePoint >> 12) & 0xF], kLowerHexDigits[(codePoint >> 8) & 0xF],
                           kLowerHexDigits[(codePoint >> 4) & 0xF], kLowerHexDigits[codePoint & 0xF]};
    out.append(escape, sizeof escape);
}

void appendAsciiEscape(std::string& out, unsigned char c) {
    switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default: appendUnicodeEscape(out, c);
    }
}

// Runs of bytes that need nothing are copied in one piece; only what needs an escape, or is not
// valid UTF-8, ends a run.
template <Escaping escaping>
void appendEscaped(std::string& out, std::string_view text) {
    const char* data = text.data();
    const std::size_t size = text.size();
    out.reserve(out.size() + size + 2);
    out += '"';
    // Bytes from run up to i are accepted but not yet copied; everything before run is already in
    // out.
    std::size_t run = 0;
    std::size_t i = 0;
    while (i < size) {
        while (i + 8 <= size && isPlainWord<escaping>(data + i)) i += 8;
        // The word loop may stop exactly at the end, where data[i] must not be read.
        if (i == size) break;
        const auto c = static_cast<unsigned char>(data[i]);
        if (c < 0x80) {
            if (needsEscape<escaping>(c)) {
                out.append(data + run, i - run);
                appendAsciiEscape(out, c);
                run = i + 1;
            }
            ++i;
            continue;
        }
        std::size_t length = 1;
        const long codePoint = decodeUtf8(text, i, length);
        const bool lineSeparator = codePoint == 0x2028 || codePoint == 0x2029;
        if (codePoint < 0 || (escaping == Escaping::HtmlSafe && lineSeparator)) {
            out.append(data + run, i - run);
            if (codePoint >= 0) {
                appendUnicodeEscape(out, codePoint);
            } else if (escaping == Escaping::HtmlSafe) {
                out += "\\ufffd";
            } else {
                appendCodePoint(out, kReplacementCharacter);
            }
            // The next run starts after the replaced bytes, so they are not copied as well.
            run = i + length;
        }
        i += length;
    }
    out.append(data + run, size - run);
    out += '"';
}

}  // namespace

void appendString(std::string& out, std::string_view text, Escaping escaping) {
    if (escaping == Escaping::HtmlSafe) {
        appendEscaped<Escaping::HtmlSafe>(out, text);
    } else {
        appendEscaped<Escaping::Plain>(out, text);
    }
}

}  // namespace brackle::json
