#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brackle::json {

// Reading JSON text in place, without building a tree: a validity test, and walks over valid text
// that hand out the exact bytes of members and elements, so large values (a tool's result of
// megabytes) are never copied or re-encoded. The grammar is RFC 8259 with the policy of utf8.h for
// text that is not UTF-8, nesting limited to kMaxNestingDepth.

// True when text is exactly one JSON value, with only JSON white space around it.
bool isValid(std::string_view text);

// One member of an object: the key's string token (quotes and escapes as written) and the value's
// bytes without surrounding white space.
struct RawMember {
    std::string_view key;
    std::string_view value;
};

// Valid text, read once.
struct ValidatedText {
    std::string_view value;              // the text without surrounding white space
    std::vector<RawMember> topMembers;   // when value is an object: its members, as objectMembers gives them
};

// The text as isValid checks it, with the members of a top-level object found on the same pass;
// nothing when it is not valid.
std::optional<ValidatedText> validated(std::string_view text);

// Text without JSON white space (blank, tab, line feed, carriage return) at either end.
std::string_view trimJsonSpace(std::string_view text);

enum class RawKind { Null, Boolean, Number, String, Array, Object };

// The kind of a valid value given without surrounding white space.
RawKind kindOf(std::string_view value);

// The members of a valid object, in document order, repeated keys included.
std::vector<RawMember> objectMembers(std::string_view object);

// The elements of a valid array, in order, each without surrounding white space.
std::vector<std::string_view> arrayElements(std::string_view array);

// The text of a valid string token, decoded by the policy of utf8.h.
std::string decodeString(std::string_view token);

// True when a valid string token decodes to exactly text.
bool stringEquals(std::string_view token, std::string_view text);

// A member a record reads from valid text in place: its key, matched exactly, and how the member's
// bytes (null included) are stored into the record; read returns false for a value it refuses.
template <typename Record>
struct InPlaceField {
    std::string_view key;
    bool (*read)(std::string_view value, Record& record);
};

// Reads the members of a valid object that fields name into record, in document order, so of
// repeated keys the last one wins; other members are skipped. False at the first refusal.
template <typename Record>
bool readInPlace(const std::vector<RawMember>& members, const std::vector<InPlaceField<Record>>& fields, Record& record) {
    for (const auto& member : members) {
        for (const auto& field : fields) {
            if (!stringEquals(member.key, field.key)) continue;
            if (!field.read(member.value, record)) return false;
            break;
        }
    }
    return true;
}

// As above, for the members of a valid object given as text.
template <typename Record>
bool readInPlace(std::string_view object, const std::vector<InPlaceField<Record>>& fields, Record& record) {
    return readInPlace(objectMembers(object), fields, record);
}

}  // namespace brackle::json
