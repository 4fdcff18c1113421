/*
 * Parses JSON text into a Value tree. The library's reader sends events to TreeBuilder, which
 * attaches each value to the innermost open container, or makes it the root. An event that returns
 * false stops the reading, and parse then throws an Error with the recorded failure.
 */
#include "json/document.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "json/limits.h"
#include "json/utf8.h"

namespace brackle::json {

namespace {

// Builds the tree from the reader's events with an explicit stack, so depth costs no recursion.
class TreeBuilder {
public:
    using json = nlohmann::json;

    Value root;
    std::string failure;

    bool null() { return place(Value{}); }
    bool boolean(bool flag) {
        Value v;
        v.kind = Kind::Boolean;
        v.boolean = flag;
        return place(std::move(v));
    }
    bool number_integer(json::number_integer_t number) {
        return place(numberValue(static_cast<double>(number), number));
    }
    // The reader reports non-negative whole numbers here and negative ones to number_integer.
    // Above the signed 64-bit maximum, as with 9223372036854775808, integer stays empty and only
    // the double remains.
    bool number_unsigned(json::number_unsigned_t number) {
        std::optional<std::int64_t> integer;
        if (number <= static_cast<json::number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
            integer = static_cast<std::int64_t>(number);
        }
        return place(numberValue(static_cast<double>(number), integer));
    }
    // A number written with a fraction or exponent gets no integer, even when whole, such as 5.0.
    bool number_float(json::number_float_t number, const json::string_t&) {
        return place(numberValue(number, std::nullopt));
    }
    bool string(json::string_t& text) {
        Value v;
        v.kind = Kind::String;
        v.text = std::move(text);
        return place(std::move(v));
    }
    bool binary(json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(Kind::Object); }
    bool key(json::string_t& name) {
        pendingKey_ = std::move(name);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Kind::Array); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
        failure = describe(position, ex.what());
        return false;
    }

private:
    // The open containers, outermost first, as pointers into the tree under root. They stay valid
    // because a parent gains no new child while one of its containers is open, so growing a list
    // moves only closed siblings.
    std::vector<Value*> stack_;
    std::string pendingKey_;

    static Value numberValue(double number, std::optional<std::int64_t> integer) {
        Value v;
        v.kind = Kind::Number;
        v.number = number;
        v.integer = integer;
        return v;
    }

    // Puts a finished value where it belongs and returns where it now lives.
    Value* put(Value v) {
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        Value* parent = stack_.back();
        if (parent->kind == Kind::Array) {
            parent->items.push_back(std::move(v));
            return &parent->items.back();
        }
        // The key is used up as soon as its value is attached, even a container just opened. In
        // {"a":{"b":1}}, "a" is stored before "b" arrives, so one pending key is enough. Repeated
        // names stay as separate members.
        parent->members.push_back(ObjectMember{std::move(pendingKey_), std::move(v)});
        pendingKey_.clear();
        return &parent->members.back().value;
    }

    bool place(Value v) {
        put(std::move(v));
        return true;
    }

    bool open(Kind k) {
        // Checked before the push, so at most kMaxNestingDepth containers are open at once.
        // Scalars do not count towards the depth.
        if (stack_.size() >= kMaxNestingDepth) {
            failure = "JSON nested too deeply";
            return false;
        }
        Value v;
        v.kind = k;
        // The container is attached while still empty and filled in place, so close only has to
        // drop its pointer.
        stack_.push_back(put(std::move(v)));
        return true;
    }

    bool close() {
        stack_.pop_back();
        return true;
    }

    // The reader's explanation without the "last read" excerpt, which would quote the input.
    static std::string describe(std::size_t position, std::string_view what) {
        std::string message = "invalid JSON at byte " + std::to_string(position);
        // From "... while parsing value - invalid literal; last read: 'x'" this keeps "invalid
        // literal". Without the dash, only the byte position is reported.
        auto dash = what.find(" - ");
        if (dash == std::string_view::npos) return message;
        std::string_view detail = what.substr(dash + 3);
        detail = detail.substr(0, detail.find("; last read:"));
        if (!detail.empty()) message += ": " + std::string(detail);
        return message;
    }
};

Value parse(std::string_view text, bool wholeText) {
    // The library refuses what the policy for text that is not UTF-8 accepts.
    std::optional<std::string> conforming = withPolicyApplied(text);
    // The view now points into conforming, which must live until the parse ends.
    if (conforming) text = *conforming;
    TreeBuilder builder;
    // Every refusal reaches parse_error; only a fault of the program itself would throw.
    bool ok = nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, wholeText);
    // A refusal that recorded no reason, as binary does, gets the general message.
    if (!ok) throw Error(builder.failure.empty() ? std::string("invalid JSON") : builder.failure);
    return std::move(builder.root);
}

}  // namespace

std::string_view kindName(Kind k) {
    switch (k) {
    case Kind::Null: return "null";
    case Kind::Boolean: return "boolean";
    case Kind::Number: return "number";
    case Kind::String: return "string";
    case Kind::Array: return "array";
    case Kind::Object: return "object";
    }
    return "value";
}

// Stops after the first value and ignores what follows: "1 2" gives 1 here, while parseWhole
// throws.
Value parseFirst(std::string_view text) { return parse(text, false); }

Value parseWhole(std::string_view text) { return parse(text, true); }

}  // namespace brackle::json
