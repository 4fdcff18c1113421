#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "json/document.h"
#include "json/object_writer.h"

namespace brackle::json {

// A record's JSON form is one table of fields, read and written from the same entries, so a key
// is named once. A field's reader stores a member's value into the record; its writer adds the
// member under the key to an object, or nothing. Either may be left empty for a record that is
// only ever read, or only ever written.
template <typename Record>
struct Field {
    std::string_view key;
    std::function<void(const Value&, Record&)> read;
    std::function<void(ObjectWriter&, std::string_view key, const Record&)> write;
};

// Whether a field is written when its text is empty.
enum class Presence { Always, OmitEmpty };

// Calls read with the index of the key each member matches, for the members of an object named
// what (for messages). A null value reads nothing; any other non-object fails. Members are matched
// to keys exactly, else without regard to letter case; unknown and null members are skipped; of
// repeated keys the last one wins. The first failing member fails the whole read.
void readMembers(const Value& v, std::string_view what, const std::vector<std::string_view>& keys,
                 const std::function<void(std::size_t, const Value&)>& read);

// Decodes an object into record by its field table, by the rules of readMembers.
template <typename Record>
void readRecord(const Value& v, std::string_view what, const std::vector<Field<Record>>& fields, Record& record) {
    std::vector<std::string_view> keys;
    keys.reserve(fields.size());
    for (const auto& field : fields) keys.push_back(field.key);
    readMembers(v, what, keys, [&](std::size_t index, const Value& member) {
        if (fields[index].read) fields[index].read(member, record);
    });
}

// Writes record's fields in table order as one compact object, strings escaped as escaping says.
template <typename Record>
std::string writeRecord(const std::vector<Field<Record>>& fields, const Record& record,
                        Escaping escaping = Escaping::HtmlSafe) {
    ObjectWriter out(escaping);
    for (const auto& field : fields) {
        if (field.write) field.write(out, field.key, record);
    }
    return out.finish();
}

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

// A string member kept in member of Record (or of a record Record derives from).
template <typename Record, typename Owner>
Field<Record> stringField(std::string_view key, std::string Owner::*member, Presence presence) {
    return {key,
            [key, member](const Value& v, Record& record) { readString(v, key, record.*member); },
            [member, presence](ObjectWriter& out, std::string_view key, const Record& record) {
                const std::string& text = record.*member;
                if (presence == Presence::Always || !text.empty()) out.string(key, text);
            }};
}

// A string member that is only ever read.
template <typename Record, typename Owner>
Field<Record> readOnlyString(std::string_view key, std::string Owner::*member) {
    return {key, [key, member](const Value& v, Record& record) { readString(v, key, record.*member); }, {}};
}

// An integer member that is only ever read.
template <typename Record, typename Owner>
Field<Record> readOnlyInteger(std::string_view key, std::int64_t Owner::*member) {
    return {key, [key, member](const Value& v, Record& record) { readInteger(v, key, record.*member); }, {}};
}

// True when a and b are equal under simple Unicode case folding.
bool equalFold(std::string_view a, std::string_view b);

}  // namespace brackle::json
