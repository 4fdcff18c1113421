#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "json/ordered_value.h"

namespace brackle::json {

// One member that a record knows: its JSON key and how a value is stored into the record.
struct Field {
    std::string_view key;
    std::function<void(const Value&)> read;
};

// Decodes an object into a record named what (for messages). A null value leaves the record as
// it is; any other non-object fails. Members are matched to fields by exact key, else without
// regard to letter case; unknown members are ignored; a null member leaves its field as it is;
// of repeated keys the last one wins. The first failing member fails the whole decode.
void readRecord(const Value& v, std::string_view what, const std::vector<Field>& fields);

// Stores a JSON string into target; any other kind fails naming key.
void readString(const Value& v, std::string_view key, std::string& target);

// Stores a JSON integer that fits 64 bits into target; strings, fractions and exponents fail.
void readInteger(const Value& v, std::string_view key, std::int64_t& target);

// Calls readItem for every element of a JSON array, in order; any other kind fails.
void readArray(const Value& v, std::string_view key, const std::function<void(const Value&)>& readItem);

// Calls readEntry for every member of a JSON object, in document order, keys matched exactly;
// any other kind fails.
void readMap(const Value& v, std::string_view key,
             const std::function<void(const std::string&, const Value&)>& readEntry);

// True when a and b are equal under simple Unicode case folding.
bool equalFold(std::string_view a, std::string_view b);

}  // namespace brackle::json
