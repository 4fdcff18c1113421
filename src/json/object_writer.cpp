/*
 * Builds an object's text in one string that holds the members without the braces, which finish
 * adds to a copy.
 */
#include "json/object_writer.h"

#include "json/escape.h"

namespace brackle::json {

ObjectWriter& ObjectWriter::string(std::string_view key, std::string_view text) {
    appendKey(key);
    appendString(body_, text, escaping_);
    return *this;
}

ObjectWriter& ObjectWriter::raw(std::string_view key, std::string_view json) {
    appendKey(key);
    // Copied byte for byte, so json must be one complete value.
    body_.append(json);
    return *this;
}

std::string ObjectWriter::finish() const { return "{" + body_ + "}"; }

void ObjectWriter::appendKey(std::string_view key) {
    // An empty body means no member precedes this one.
    if (!body_.empty()) body_ += ',';
    appendString(body_, key, escaping_);
    body_ += ':';
}

}  // namespace brackle::json
