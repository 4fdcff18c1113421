/*
 * Puts U+FFFD in place of malformed UTF-8 and lone surrogate escapes, both in raw JSON text and
 * where single escapes are decoded. For raw text, withPolicyApplied first tests the whole, then
 * goes from string to string with stringEnd and rewrites just the insides that need it. There a
 * lone surrogate becomes another escape, while a bad byte becomes the character's own UTF-8 bytes.
 * decodeUnicodeEscape instead turns an escape into UTF-8 through appendCodePoint.
 */
#include "json/utf8.h"

#include <simdjson.h>

#include <algorithm>

#include "core/text.h"
#include "json/scan.h"

namespace brackle::json {

namespace {

// The code unit of the escape \uXXXX at s[pos], or -1 when there is none.
long unicodeEscapeAt(std::string_view s, std::size_t pos) {
    // The length test comes first, so callers may ask at pos + 6 for a low half that the text is
    // too short to hold. The -1 they then get counts as neither kind of surrogate.
    if (pos + 6 > s.size() || s[pos] != '\\' || s[pos + 1] != 'u') return -1;
    long unit = 0;
    for (std::size_t k = 2; k < 6; ++k) {
        int h = hexValue(s[pos + k]);
        if (h < 0) return -1;
        unit = unit * 16 + h;
    }
    return unit;
}

bool isHighSurrogate(long unit) { return unit >= 0xD800 && unit < 0xDC00; }
bool isLowSurrogate(long unit) { return unit >= 0xDC00 && unit < 0xE000; }

// True when a string's inside holds a lone surrogate escape.
bool hasLoneSurrogate(std::string_view inside) {
    for (std::size_t i = 0; i < inside.size(); ++i) {
        if (inside[i] != '\\') continue;
        long unit = unicodeEscapeAt(inside, i);
        if (isHighSurrogate(unit) && isLowSurrogate(unicodeEscapeAt(inside, i + 6))) {
            // With the loop's own step this passes the 12 bytes of the pair.
            i += 11;
        } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
            return true;
        } else {
            ++i;  // the escaped byte
        }
    }
    return false;
}

// Appends a string's inside with the policy applied, its escapes otherwise as written.
void appendRepairedInside(std::string& out, std::string_view inside) {
    for (std::size_t i = 0; i < inside.size();) {
        if (inside[i] == '\\') {
            long unit = unicodeEscapeAt(inside, i);
            if (isHighSurrogate(unit) && isLowSurrogate(unicodeEscapeAt(inside, i + 6))) {
                out.append(inside.substr(i, 12));
                i += 12;
            } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
                out += "\\ufffd";
                i += 6;
            } else {
                out.append(inside.substr(i, 2));
                i += 2;
            }
        } else {
            // A backslash never sits inside a UTF-8 sequence, so the run up to it is checked whole.
            std::size_t next = std::min(inside.find('\\', i), inside.size());
            appendValidUtf8(out, inside.substr(i, next - i));
            i = next;
        }
    }
}

}  // namespace

void appendCodePoint(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void appendValidUtf8(std::string& out, std::string_view bytes) {
    // One pass: ASCII and valid sequences stay in the current run, which is copied in one piece
    // when a bad byte, or the end, is reached.
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t run = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        if (data[i] < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 1;
        if (decodeUtf8(bytes, i, length) < 0) {
            out.append(bytes.substr(run, i - run));
            appendCodePoint(out, kReplacementCharacter);
            // run is the first byte not yet copied; moving it past the bad bytes keeps them out of
            // the next piece.
            run = i + length;
        }
        i += length;
    }
    out.append(bytes.substr(run));
}

std::size_t decodeUnicodeEscape(std::string_view s, std::size_t pos, std::string& out) {
    long unit = unicodeEscapeAt(s, pos);
    if (unit < 0) return 0;
    if (isHighSurrogate(unit)) {
        long low = unicodeEscapeAt(s, pos + 6);
        if (isLowSurrogate(low)) {
            appendCodePoint(out, static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
            return 12;
        }
    }
    appendCodePoint(out, isHighSurrogate(unit) || isLowSurrogate(unit) ? kReplacementCharacter
                                                                        : static_cast<char32_t>(unit));
    return 6;
}

std::optional<std::string> withPolicyApplied(std::string_view text) {
    // Most text conforms already: two quick looks decide that without a copy.
    bool validBytes = simdjson::validate_utf8(text.data(), text.size());
    bool maySurrogate = text.find("\\ud") != std::string_view::npos || text.find("\\uD") != std::string_view::npos;
    if (validBytes && !maySurrogate) return std::nullopt;
    std::string out;
    bool changed = false;
    std::size_t copied = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '"') {
            ++i;
            continue;
        }
        std::size_t end = stringEnd(text, i);
        // An opening quote on the last byte gives end == i + 1; the first test keeps it from
        // counting as its own closing quote.
        bool closed = end > i + 1 && text[end - 1] == '"' && end <= text.size();
        std::string_view inside = text.substr(i + 1, (closed ? end - 1 : end) - (i + 1));
        bool bad = (!validBytes && !simdjson::validate_utf8(inside.data(), inside.size())) || hasLoneSurrogate(inside);
        if (bad) {
            out.append(text.substr(copied, i + 1 - copied));
            appendRepairedInside(out, inside);
            copied = i + 1 + inside.size();
            changed = true;
        }
        i = end;
    }
    if (!changed) return std::nullopt;
    out.append(text.substr(copied));
    return out;
}

}  // namespace brackle::json
