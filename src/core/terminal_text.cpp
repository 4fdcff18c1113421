/*
 * Decides which characters may reach a terminal unchanged and rewrites the rest as visible
 * escapes. The scanners walk the text by position, pass plain ASCII directly where they can, and
 * decode other bytes as UTF-8; a negative code point marks bytes that do not decode. quote escapes
 * whatever is not printable, whereas terminalSafe escapes what a terminal acts on and bad bytes.
 * The two line helpers shorten server text first and pass it through terminalSafe last.
 */
#include "core/terminal_text.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/ascii.h"
#include "core/text.h"

namespace brackle {

bool isTerminalControl(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    switch (c) {
    case 0x061C:            // Arabic letter mark
    case 0x200E: case 0x200F:  // left-to-right and right-to-left marks
        return true;
    default:
        // Embeddings and overrides (U+202A–U+202E), isolates (U+2066–U+2069).
        return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
    }
}

namespace {

// Whether all eight bytes of word are printable ASCII (0x20 to 0x7E). Completion asks this of
// every candidate and its description, nearly all of them plain ASCII: eight bytes a step.
bool plainAscii(std::uint64_t word) {
    // Multiplying kOnes by a byte value repeats that value in all eight bytes, so one subtraction
    // or addition tests them together.
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    // A byte under 0x20 (exact as a whole: a borrow only ever follows such a byte).
    const std::uint64_t below = (word - kOnes * 0x20) & ~word;
    // A byte of 0x7F or more (a carry only ever follows a byte of 0xFF).
    const std::uint64_t from7f = (word + kOnes) | word;
    // The high bit of a byte is the verdict. 0x1F - 0x20 gives 0xFF, which keeps its high bit
    // after the mask with ~0x1F; 0x7F + 1 gives 0x80. The limits 0x20 and 0x7E give 0x00 and 0x7F,
    // both clear.
    return ((below | from7f) & kHighs) == 0;
}

}  // namespace

bool hasTerminalControl(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        if (text.size() - pos >= sizeof(std::uint64_t)) {
            std::uint64_t word = 0;
            // memcpy reads from any alignment. Byte order does not matter, since the answer
            // concerns the eight bytes as a group.
            std::memcpy(&word, text.data() + pos, sizeof word);
            if (plainAscii(word)) {
                pos += sizeof word;
                continue;
            }
        }
        // Reached for the last few bytes, or when the word holds something not plain. One
        // character is examined, then the loop tries eight bytes again from the next position.
        auto byte = static_cast<unsigned char>(text[pos]);
        if (byte >= 0x20 && byte < 0x7F) {
            ++pos;
            continue;
        }
        std::size_t length = 1;
        long codePoint = byte < 0x80 ? static_cast<long>(byte) : decodeUtf8(text, pos, length);
        // The sign is tested before the cast: a negative value turned into char32_t would be a
        // huge number that isTerminalControl does not recognise.
        if (codePoint < 0 || isTerminalControl(static_cast<char32_t>(codePoint))) return true;
        pos += length;
    }
    return false;
}

namespace {

void appendHex(std::string& out, unsigned long value, int digits) {
    // Goes from the highest digit down, padding with zeros: 0x1B with two digits gives "1b".
    // Digits above the requested count are dropped. The shift must be signed for the loop to end.
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        out += kLowerHexDigits[(value >> shift) & 0xF];
    }
}

// Letters, marks, numbers, punctuation, symbols and the ASCII space print as themselves.
bool isPrintable(long codePoint) {
    // The space needs its own test because its category, space separator, is not in the list; a
    // no-break space therefore gets escaped.
    if (codePoint == ' ') return true;
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(codePoint))) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN: case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC: case UTF8PROC_CATEGORY_PD: case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE: case UTF8PROC_CATEGORY_PI: case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM: case UTF8PROC_CATEGORY_SC: case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
        return true;
    default:
        return false;
    }
}

void appendEscaped(std::string& out, long codePoint) {
    switch (codePoint) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
    }
    if (codePoint < ' ' || codePoint == 0x7F) {
        out += "\\x";
        appendHex(out, static_cast<unsigned long>(codePoint), 2);
    } else if (codePoint < 0x10000) {
        out += "\\u";
        appendHex(out, static_cast<unsigned long>(codePoint), 4);
    } else {
        out += "\\U";
        appendHex(out, static_cast<unsigned long>(codePoint), 8);
    }
}

}  // namespace

std::string quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t pos = 0; pos < text.size();) {
        // The loop moves on by the length decodeUtf8 reports, also after a bad byte, so that
        // length must be at least one.
        std::size_t length = 0;
        long codePoint = decodeUtf8(text, pos, length);
        if (codePoint < 0) {
            out += "\\x";
            appendHex(out, static_cast<unsigned char>(text[pos]), 2);
        } else if (codePoint == '"' || codePoint == '\\') {
            out += '\\';
            out += static_cast<char>(codePoint);
        } else if (isPrintable(codePoint)) {
            out.append(text.substr(pos, length));
        } else {
            appendEscaped(out, codePoint);
        }
        pos += length;
    }
    out += '"';
    return out;
}

std::string terminalSafe(std::string_view text, LineBreaks lineBreaks) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        auto byte = static_cast<unsigned char>(text[pos]);
        if (byte >= 0x20 && byte < 0x7F) {
            // A backslash passes unchanged, so the result cannot be turned back: a typed \x1b and
            // an escaped ESC look alike.
            out += static_cast<char>(byte);
            ++pos;
            continue;
        }
        std::size_t length = 1;
        long codePoint = byte < 0x80 ? static_cast<long>(byte) : decodeUtf8(text, pos, length);
        if (codePoint < 0) {
            out += "\\x";
            appendHex(out, byte, 2);
        } else if (codePoint == '\n') {
            out += lineBreaks == LineBreaks::Keep ? "\n" : "\\n";
        } else if (codePoint == '\t') {
            out += '\t';
        } else if (codePoint < 0x20 || codePoint == 0x7F) {
            out += "\\x";
            appendHex(out, static_cast<unsigned long>(codePoint), 2);
        } else if (isTerminalControl(static_cast<char32_t>(codePoint))) {
            // Four digits are enough, as the highest character isTerminalControl names is U+2069.
            out += "\\u";
            appendHex(out, static_cast<unsigned long>(codePoint), 4);
        } else {
            out.append(text.substr(pos, length));
        }
        pos += length;
    }
    return out;
}

std::string serverTextLine(std::string_view text, std::size_t maxBytes) {
    // The cut comes before the escaping, so the result can exceed maxBytes: one ESC byte grows to
    // the four characters \x1b.
    return terminalSafe(cutBytes(text, maxBytes), LineBreaks::Escape);
}

std::string summaryLine(std::string_view text, std::size_t maxBytes) {
    text = trimSpace(firstLine(text));
    std::string line;
    // Text of exactly maxBytes is kept whole. Beyond that, text[cut] below is a valid index, and
    // the ellipsis comes on top of the limit. With maxBytes 4, "abcé" is five bytes; index 4 is
    // the second byte of é, so the cut moves back to 3 and gives "abc…".
    if (text.size() <= maxBytes) {
        line.assign(text);
    } else {
        // Back from the limit to the first byte of a character (UTF-8 continuation bytes are 10xxxxxx).
        std::size_t cut = maxBytes;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        line.assign(text.substr(0, cut));
        line += "\u2026";
    }
    // Tabs separate fields wherever a summary goes.
    std::replace(line.begin(), line.end(), '\t', ' ');
    // Escaping runs after the tabs are replaced, because terminalSafe would let them through, and
    // after the cut, so no escape is split.
    return terminalSafe(line, LineBreaks::Escape);
}

}  // namespace brackle
