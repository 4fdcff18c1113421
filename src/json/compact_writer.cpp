/*
 * Writes JSON text straight into a string, without building a tree. ObjectWriter gathers members
 * in body_ without the braces, which finish adds, and passes keys and text values through
 * appendString.
 */
#include "json/compact_writer.h"

#include "core/text.h"

namespace brackle::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, long codePoint) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(codePoint >> shift) & 0xF];
}

}  // namespace

void appendString(std::string& out, std::string_view text) {
    out += '"';
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t length = 0;
        // The loop advances by the length set here; a negative result marks invalid UTF-8.
        long codePoint = decodeUtf8(text, pos, length);
        switch (codePoint) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<': case '>': case '&': case 0x2028: case 0x2029:
            appendUnicodeEscape(out, codePoint);
            break;
        default:
            if (codePoint < 0) {
                out += "\\ufffd";
            } else if (codePoint < 0x20) {
                appendUnicodeEscape(out, codePoint);
            } else {
                out.append(text.substr(pos, length));
            }
        }
        pos += length;
    }
    out += '"';
}

ObjectWriter& ObjectWriter::string(std::string_view key, std::string_view text) {
    appendKey(key);
    appendString(body_, text);
    return *this;
}

// The json text goes in unchecked, so it must be one complete value.
ObjectWriter& ObjectWriter::raw(std::string_view key, std::string_view json) {
    appendKey(key);
    body_.append(json);
    return *this;
}

std::string ObjectWriter::finish() const { return "{" + body_ + "}"; }

// An empty body_ marks the first member, which takes no comma. Repeated keys are all kept.
void ObjectWriter::appendKey(std::string_view key) {
    if (!body_.empty()) body_ += ',';
    appendString(body_, key);
    body_ += ':';
}

}  // namespace brackle::json
