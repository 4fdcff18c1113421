/*
 * Moves parsed JSON values into caller-owned data, checking the kind first and throwing through
 * wrongKind on a mismatch. readMembers pairs an object's members with a list of known keys and
 * passes the index to a callback, while the other readers store one value or walk a container.
 */
#include "json/record.h"

#include <optional>

#include <utf8proc.h>

#include "core/error.h"
#include "core/text.h"

namespace brackle::json {

namespace {

// A number read as "id" where a string is wanted gives "cannot read JSON number as id (string
// expected)".
[[noreturn]] void wrongKind(const Value& v, std::string_view key, std::string_view wanted) {
    std::string message = "cannot read JSON ";
    message += kindName(v.kind);
    message += " as ";
    message += key;
    message += " (";
    message += wanted;
    message += " expected)";
    throw Error(std::move(message));
}

// A code point reduced to one representative of its case orbit (K, k and the Kelvin sign alike).
long foldCase(long codePoint) {
    if (codePoint < 0) return codePoint;
    auto c = static_cast<utf8proc_int32_t>(codePoint);
    // Lowercasing alone would keep the final sigma (U+03C2) apart from the ordinary one; going
    // through the capital brings both to U+03C3.
    return utf8proc_tolower(utf8proc_toupper(c));
}

// The index of the key that matches name: exactly, else without regard to letter case.
std::optional<std::size_t> findKey(const std::vector<std::string_view>& keys, std::string_view name) {
    // The exact pass covers all keys before folding starts: with keys "id" and "ID", the name "ID"
    // yields 1, not 0.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == name) return i;
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (equalFold(keys[i], name)) return i;
    }
    return std::nullopt;
}

}  // namespace

bool equalFold(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        std::size_t lengthA = 0;
        std::size_t lengthB = 0;
        long codeA = decodeUtf8(a, i, lengthA);
        long codeB = decodeUtf8(b, j, lengthB);
        if (codeA < 0 || codeB < 0) {
            // Bytes that do not decode have no case, so they match only an identical byte.
            if (codeA != codeB || a[i] != b[j]) return false;
        } else if (foldCase(codeA) != foldCase(codeB)) {
            return false;
        }
        // Each side advances by its own length, since equal letters may differ in size: k takes
        // one byte, the Kelvin sign three.
        i += lengthA;
        j += lengthB;
    }
    return i == a.size() && j == b.size();
}

void readMembers(const Value& v, std::string_view what, const std::vector<std::string_view>& keys,
                 const std::function<void(std::size_t, const Value&)>& read) {
    if (v.kind == Kind::Null) return;
    if (v.kind != Kind::Object) wrongKind(v, what, "object");
    for (const auto& [name, member] : v.members) {
        std::optional<std::size_t> index = findKey(keys, name);
        // A later null does not undo an earlier value: {"a":"x","a":null} still leaves "x" read.
        if (!index || member.kind == Kind::Null) continue;
        read(*index, member);
    }
}

void readString(const Value& v, std::string_view key, std::string& target) {
    if (v.kind != Kind::String) wrongKind(v, key, "string");
    target = v.text;
}

void readInteger(const Value& v, std::string_view key, std::int64_t& target) {
    // The integer is unset for numbers such as 1.5 or 1e3, so they fail here instead of being
    // rounded.
    if (v.kind != Kind::Number || !v.integer) wrongKind(v, key, "integer");
    target = *v.integer;
}

void readArray(const Value& v, std::string_view key, const std::function<void(const Value&)>& readItem) {
    if (v.kind != Kind::Array) wrongKind(v, key, "array");
    for (const auto& item : v.items) readItem(item);
}

void readMap(const Value& v, std::string_view key,
             const std::function<void(const std::string&, const Value&)>& readEntry) {
    if (v.kind != Kind::Object) wrongKind(v, key, "object");
    // Unlike readMembers, this passes null members on, and repeated keys arrive once per
    // occurrence.
    for (const auto& [name, member] : v.members) readEntry(name, member);
}

}  // namespace brackle::json
