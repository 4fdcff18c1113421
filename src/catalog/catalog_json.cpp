#include "catalog/catalog_json.h"

#include <simdjson.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "core/ascii.h"
#include "core/error.h"
#include "core/terminal_text.h"
#include "core/text.h"
#include "json/escape.h"
#include "json/limits.h"
#include "json/scan.h"
#include "json/utf8.h"

namespace brackle {

namespace {

namespace od = simdjson::ondemand;

// The reader's complaint about text that is not JSON, worded for a person.
Error syntaxError(simdjson::error_code code) {
    switch (code) {
    case simdjson::EMPTY:
    case simdjson::UNCLOSED_STRING:
        return Error("unexpected end of JSON input");
    case simdjson::INCOMPLETE_ARRAY_OR_OBJECT:
        return Error("invalid JSON: brackets do not balance, or text follows the value");
    case simdjson::UTF8_ERROR:
        return Error("invalid JSON: the text is not valid UTF-8");
    case simdjson::UNESCAPED_CHARS:
        return Error("invalid JSON: a control character inside a string");
    case simdjson::DEPTH_ERROR:
        return Error("invalid JSON: nested too deeply");
    case simdjson::TAPE_ERROR:
    case simdjson::TRAILING_CONTENT:
        return Error("invalid JSON: misplaced or missing commas, brackets or keys");
    case simdjson::STRING_ERROR:
        return Error("invalid JSON: a malformed string");
    case simdjson::NUMBER_ERROR:
        return Error("invalid JSON: a malformed number");
    case simdjson::T_ATOM_ERROR:
    case simdjson::F_ATOM_ERROR:
    case simdjson::N_ATOM_ERROR:
    case simdjson::INCORRECT_TYPE:
        // The types were checked before each read, so a refusal here is a misspelt literal.
        return Error("invalid JSON: a malformed true, false or null");
    default: {
        std::string message = simdjson::error_message(code);
        if (!message.empty()) message[0] = asciiLower(message[0]);
        return Error("invalid JSON: " + message);
    }
    }
}

void check(simdjson::error_code code) {
    if (code != simdjson::SUCCESS) throw syntaxError(code);
}

// Where in the document a member sits, kept on the stack so a type error can name it without
// costing anything on the way to a successful decode.
struct JsonPath {
    const JsonPath* parent;
    std::string_view key;  // empty for an array element
    std::size_t index;
};

// Names a member the way a reader would look it up, such as tools[3].inputSchema.required[0].
std::string render(const JsonPath* path) {
    std::vector<const JsonPath*> nodes;
    for (; path != nullptr; path = path->parent) nodes.push_back(path);
    if (nodes.empty()) return "the catalogue";
    std::string text;
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
        if ((*it)->key.empty()) {
            text += "[" + std::to_string((*it)->index) + "]";
        } else {
            if (!text.empty()) text += '.';
            text.append((*it)->key);
        }
    }
    return text;
}

std::string_view typeName(od::json_type type) {
    switch (type) {
    case od::json_type::array: return "an array";
    case od::json_type::object: return "an object";
    case od::json_type::string: return "a string";
    case od::json_type::boolean: return "a boolean";
    case od::json_type::null: return "null";
    default: return "a number";
    }
}

[[noreturn]] void wrongType(const JsonPath* path, od::json_type type, std::string_view wanted) {
    throw Error("cannot read the tool catalogue: " + terminalSafe(render(path), LineBreaks::Escape) + " must be " + std::string(wanted) + ", not " +
                std::string(typeName(type)));
}

// How much of each tool a sink keeps: the schema's properties and required names are checked
// and kept, checked only, or (for completion, which lives with a damaged schema it does not
// show) passed over by their brackets unread.
enum class SchemaUse { Keep, CheckOnly, Skip };

// Receives the elements of a "tools" array. A repeated "tools" member starts over, so the last wins.
class ToolSink {
public:
    virtual ~ToolSink() = default;
    // Whether the schemas of the tools handed to done() must be whole.
    virtual SchemaUse schemaUse() const { return SchemaUse::Keep; }
    // As schemaUse, for the schema of a tool of which what precedes the schema has been read.
    virtual SchemaUse schemaUseFor(const Tool& /*readSoFar*/) const { return schemaUse(); }
    // A new "tools" array begins.
    virtual void restart() = 0;
    // A default tool for the next element to be decoded into.
    virtual Tool& slot() = 0;
    // The element in slot() has been decoded.
    virtual void done() = 0;
};

// Keeps every tool: the whole catalogue.
class CatalogSink final : public ToolSink {
public:
    explicit CatalogSink(Catalog& cat) : cat_(cat) {}
    void restart() override { cat_.tools.clear(); }
    Tool& slot() override { return cat_.tools.emplace_back(); }
    void done() override {}

private:
    Catalog& cat_;
};

// Keeps only the names. Every element is decoded into the same scratch record, so a large
// catalogue is checked through without being built.
class NameSink final : public ToolSink {
public:
    explicit NameSink(std::vector<std::string>& names) : names_(names) {}
    SchemaUse schemaUse() const override { return SchemaUse::CheckOnly; }
    void restart() override { names_.clear(); }
    Tool& slot() override {
        scratch_.name.clear();
        scratch_.description.clear();
        scratch_.inputSchema = ToolSchema{};
        return scratch_;
    }
    void done() override { names_.push_back(scratch_.name); }

private:
    std::vector<std::string>& names_;
    Tool scratch_;
};

constexpr std::size_t kMaxDepth = json::kMaxNestingDepth;

// Reads the catalogue straight from the text into the records. Strings without escapes are
// copied from the input as they stand; members the records do not name are checked and dropped.
// Each record reader decodes into a record that already holds what earlier members set: absent
// and null members leave it alone, and a repeated key is decoded again, so the last wins.
class Reader {
public:
    explicit Reader(const char* end) : end_(end) {}

    void readCatalog(od::document& doc, ToolSink& sink) {
        od::json_type type = od::json_type::null;
        check(doc.type().get(type));
        if (type == od::json_type::null) {
            bool isNull = false;
            check(doc.is_null().get(isNull));
            if (!isNull) throw syntaxError(simdjson::N_ATOM_ERROR);
        } else if (type != od::json_type::object) {
            wrongType(nullptr, type, "an object");
        } else {
            od::object object;
            check(doc.get_object().get(object));
            for (auto result : object) {
                od::field member;
                check(std::move(result).get(member));
                const std::string_view key = keyOf(member);
                const JsonPath here{nullptr, key, 0};
                if (key == "tools") {
                    readTools(member.value(), &here, sink);
                } else {
                    skipValue(member.value(), 1);
                }
            }
        }
        // Anything after the document's one value makes the text something other than JSON.
        const char* trailing = nullptr;
        if (doc.current_location().get(trailing) == simdjson::SUCCESS) throw syntaxError(simdjson::TRAILING_CONTENT);
    }

private:
    // The value's type. A null is consumed here, after checking it is spelt right.
    static od::json_type kindOf(od::value& value) {
        od::json_type type = od::json_type::null;
        check(value.type().get(type));
        if (type == od::json_type::null) {
            bool isNull = false;
            check(value.is_null().get(isNull));
            if (!isNull) throw syntaxError(simdjson::N_ATOM_ERROR);
        }
        return type;
    }

    // The text between the quotes when it holds no escape, else nothing.
    std::optional<std::string_view> plainText(const char* start) const {
        const void* quote = std::memchr(start, '"', static_cast<std::size_t>(end_ - start));
        if (quote == nullptr) throw syntaxError(simdjson::UNCLOSED_STRING);
        const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(quote) - start);
        if (std::memchr(start, '\\', length) != nullptr) return std::nullopt;
        return std::string_view(start, length);
    }

    // The member's key; valid until the next string is unescaped.
    std::string_view keyOf(od::field& member) {
        if (auto plain = plainText(member.key().raw())) return *plain;
        std::string_view key;
        check(member.unescaped_key().get(key));
        return key;
    }

    void readText(od::value value, const JsonPath* path, std::string& field) {
        const od::json_type type = kindOf(value);
        if (type == od::json_type::null) return;
        if (type != od::json_type::string) wrongType(path, type, "a string");
        // The token is looked at before it is consumed: only an escaped string needs the parser.
        const std::string_view token = value.raw_json_token();
        if (auto plain = plainText(token.data() + 1)) {
            od::raw_json_string consumed;
            check(value.get_raw_json_string().get(consumed));
            field.assign(plain->data(), plain->size());
            return;
        }
        std::string_view text;
        check(value.get_string().get(text));
        field.assign(text.data(), text.size());
    }

    // A member no record keeps: read through to make sure it is JSON, keep nothing.
    void skipValue(od::value value, std::size_t depth) {
        if (depth >= kMaxDepth) throw syntaxError(simdjson::DEPTH_ERROR);
        switch (kindOf(value)) {
        case od::json_type::object: {
            od::object object;
            check(value.get_object().get(object));
            for (auto result : object) {
                od::field member;
                check(std::move(result).get(member));
                keyOf(member);
                skipValue(member.value(), depth + 1);
            }
            break;
        }
        case od::json_type::array: {
            od::array array;
            check(value.get_array().get(array));
            for (auto result : array) {
                od::value item;
                check(std::move(result).get(item));
                skipValue(item, depth + 1);
            }
            break;
        }
        case od::json_type::string: {
            std::string_view text;
            if (!plainText(value.raw_json_token().data() + 1)) check(value.get_string().get(text));
            break;
        }
        case od::json_type::number:
            trimmedNumber(value);
            break;
        case od::json_type::boolean: {
            bool flag = false;
            check(value.get_bool().get(flag));
            break;
        }
        case od::json_type::null:
            break;
        }
    }

    od::object objectOf(od::value& value, const JsonPath* path, od::json_type type) {
        if (type != od::json_type::object) wrongType(path, type, "an object");
        od::object object;
        check(value.get_object().get(object));
        return object;
    }

    od::array arrayOf(od::value& value, const JsonPath* path, od::json_type type) {
        if (type != od::json_type::array) wrongType(path, type, "an array");
        od::array array;
        check(value.get_array().get(array));
        return array;
    }

    void readProp(od::value value, const JsonPath* path, PropSchema& prop, std::size_t depth) {
        const od::json_type type = kindOf(value);
        if (type == od::json_type::null) return;
        if (depth >= kMaxDepth) throw syntaxError(simdjson::DEPTH_ERROR);
        for (auto result : objectOf(value, path, type)) {
            od::field member;
            check(std::move(result).get(member));
            const std::string_view key = keyOf(member);
            const JsonPath here{path, key, 0};
            if (key == "type") {
                readText(member.value(), &here, prop.type);
            } else if (key == "items") {
                od::value items = member.value();
                // A null leaves the items as they were; so peek before building a record.
                if (kindOf(items) == od::json_type::null) continue;
                auto schema = std::make_shared<PropSchema>();
                readProp(items, &here, *schema, depth + 1);
                prop.items = std::move(schema);
            } else if (key == "description") {
                readText(member.value(), &here, prop.description);
            } else if (key == "pattern") {
                readText(member.value(), &here, prop.pattern);
            } else if (key == "enum") {
                readEnum(member.value(), prop.enumValues, depth + 1);
            } else {
                skipValue(member.value(), depth + 1);
            }
        }
    }

    // The scalar values of an "enum" list as compact JSON. The member is no part of the records a
    // tool command relies on, so a list of an unexpected shape is checked as JSON and dropped
    // rather than refused.
    void readEnum(od::value value, std::vector<std::string>& field, std::size_t depth) {
        if (depth >= kMaxDepth) throw syntaxError(simdjson::DEPTH_ERROR);
        const od::json_type type = kindOf(value);
        if (type != od::json_type::array) {
            if (type != od::json_type::null) skipValue(value, depth);
            return;
        }
        std::vector<std::string> values;
        od::array array;
        check(value.get_array().get(array));
        for (auto result : array) {
            od::value item;
            check(std::move(result).get(item));
            const od::json_type itemType = kindOf(item);
            if (itemType == od::json_type::string) {
                std::string text;
                readText(item, nullptr, text);
                json::appendString(values.emplace_back(), text, json::Escaping::Plain);
            } else if (itemType == od::json_type::number) {
                std::string_view token = trimmedNumber(item);
                values.emplace_back(token);
            } else if (itemType == od::json_type::boolean) {
                bool flag = false;
                check(item.get_bool().get(flag));
                values.emplace_back(flag ? "true" : "false");
            } else if (itemType == od::json_type::null) {
                values.emplace_back("null");
            } else {
                skipValue(item, depth + 1);
            }
        }
        field = std::move(values);
    }

    // A number's token without the white space after it; refused unless it is a JSON number.
    static std::string_view trimmedNumber(od::value& value) {
        std::string_view token = value.raw_json_token();
        while (!token.empty() && std::string_view(" \t\n\r").find(token.back()) != std::string_view::npos) {
            token.remove_suffix(1);
        }
        if (!json::isJsonNumber(token)) throw syntaxError(simdjson::NUMBER_ERROR);
        return token;
    }

    void readProperties(od::value value, const JsonPath* path, std::optional<std::map<std::string, PropSchema>>& field) {
        const od::json_type type = kindOf(value);
        if (type == od::json_type::null) return;
        std::map<std::string, PropSchema> properties;
        for (auto result : objectOf(value, path, type)) {
            od::field member;
            check(std::move(result).get(member));
            // The key is copied before the value is read: an unescaped key lives in a buffer the
            // value may reuse.
            if (schemaUse_ == SchemaUse::CheckOnly) {
                // One scratch record and name serve every property, so checking allocates nothing.
                scratchName_.assign(keyOf(member));
                scratchProp_.type.clear();
                scratchProp_.items.reset();
                scratchProp_.description.clear();
                scratchProp_.pattern.clear();
                scratchProp_.enumValues.clear();
                const JsonPath here{path, scratchName_, 0};
                readProp(member.value(), &here, scratchProp_, 4);
                continue;
            }
            std::string name(keyOf(member));
            const JsonPath here{path, name, 0};
            PropSchema prop;
            readProp(member.value(), &here, prop, 4);
            properties.insert_or_assign(std::move(name), std::move(prop));
        }
        if (schemaUse_ == SchemaUse::Keep) field = std::move(properties);
    }

    void readRequired(od::value value, const JsonPath* path, std::optional<std::vector<std::string>>& field) {
        const od::json_type type = kindOf(value);
        if (type == od::json_type::null) return;
        std::vector<std::string> names;
        std::size_t index = 0;
        for (auto result : arrayOf(value, path, type)) {
            od::value item;
            check(std::move(result).get(item));
            const JsonPath here{path, {}, index++};
            readText(item, &here, schemaUse_ == SchemaUse::Keep ? names.emplace_back() : scratchName_);
        }
        if (schemaUse_ == SchemaUse::Keep) field = std::move(names);
    }

    void readSchema(od::value value, const JsonPath* path, ToolSchema& schema) {
        const od::json_type type = kindOf(value);
        if (type == od::json_type::null) return;
        for (auto result : objectOf(value, path, type)) {
            od::field member;
            check(std::move(result).get(member));
            const std::string_view key = keyOf(member);
            const JsonPath here{path, key, 0};
            if (key == "type") {
                readText(member.value(), &here, schema.type);
            } else if (key == "properties") {
                readProperties(member.value(), &here, schema.properties);
            } else if (key == "required") {
                readRequired(member.value(), &here, schema.required);
            } else {
                skipValue(member.value(), 4);
            }
        }
    }

    void readTool(od::value value, const JsonPath* path, Tool& t) {
        const od::json_type type = kindOf(value);
        if (type == od::json_type::null) return;
        for (auto result : objectOf(value, path, type)) {
            od::field member;
            check(std::move(result).get(member));
            const std::string_view key = keyOf(member);
            const JsonPath here{path, key, 0};
            if (key == "name") {
                readText(member.value(), &here, t.name);
            } else if (key == "description") {
                readText(member.value(), &here, t.description);
            } else if (key == "inputSchema") {
                schemaUse_ = sink_->schemaUseFor(t);
                // The reader steps over a value left unread when it moves to the next member.
                if (schemaUse_ == SchemaUse::Skip) continue;
                ToolSchema schema;
                readSchema(member.value(), &here, schema);
                t.inputSchema = std::move(schema);
            } else {
                skipValue(member.value(), 3);
            }
        }
    }

    void readTools(od::value value, const JsonPath* path, ToolSink& sink) {
        const od::json_type type = kindOf(value);
        if (type == od::json_type::null) return;
        od::array array = arrayOf(value, path, type);
        sink_ = &sink;
        sink.restart();
        std::size_t index = 0;
        for (auto result : array) {
            od::value item;
            check(std::move(result).get(item));
            const JsonPath here{path, {}, index++};
            readTool(item, &here, sink.slot());
            sink.done();
        }
    }

    const char* end_;
    ToolSink* sink_ = nullptr;
    SchemaUse schemaUse_ = SchemaUse::Keep;
    std::string scratchName_;
    PropSchema scratchProp_;
};

// How much cache text gathers before it is handed on: large enough that the sink sees few
// pieces, small enough that a catalogue of any size costs no more memory than this.
constexpr std::size_t kCachePieceBytes = std::size_t{256} << 10;

// A compact JSON writer that hands its text to a sink in pieces of about kCachePieceBytes.
class Writer {
public:
    explicit Writer(CacheTextSink& sink) : sink_(sink) { out_.reserve(kCachePieceBytes + kCachePieceBytes / 4); }

    void raw(std::string_view text) { out_.append(text); }

    void text(std::string_view value) { json::appendString(out_, value, json::Escaping::Plain); }

    // Called between values: hands the text on once enough has gathered.
    void pieceDone() {
        if (out_.size() >= kCachePieceBytes) flush();
    }

    void flush() {
        sink_.write(out_);
        out_.clear();
    }

    // Drops the text, both what is gathered here and what the sink took.
    void restart() {
        out_.clear();
        sink_.restart();
    }

private:
    CacheTextSink& sink_;
    std::string out_;
};

void writeProp(Writer& w, const PropSchema& prop) {
    w.raw("{\"type\":");
    w.text(prop.type);
    w.raw(",\"items\":");
    if (prop.items) {
        writeProp(w, *prop.items);
    } else {
        w.raw("null");
    }
    w.raw(",\"description\":");
    w.text(prop.description);
    w.raw(",\"pattern\":");
    w.text(prop.pattern);
    // Written only when there are values, so that a catalogue without any keeps the text it had.
    if (!prop.enumValues.empty()) {
        w.raw(",\"enum\":[");
        bool first = true;
        for (const auto& value : prop.enumValues) {
            if (!first) w.raw(",");
            first = false;
            w.raw(value);
        }
        w.raw("]");
    }
    w.raw("}");
}

void writeSchema(Writer& w, const ToolSchema& schema) {
    w.raw("{\"type\":");
    w.text(schema.type);
    w.raw(",\"properties\":");
    if (schema.properties) {
        w.raw("{");
        bool first = true;
        for (const auto& [name, prop] : *schema.properties) {
            if (!first) w.raw(",");
            first = false;
            w.text(name);
            w.raw(":");
            writeProp(w, prop);
        }
        w.raw("}");
    } else {
        w.raw("null");
    }
    w.raw(",\"required\":");
    if (schema.required) {
        w.raw("[");
        bool first = true;
        for (const auto& name : *schema.required) {
            if (!first) w.raw(",");
            first = false;
            w.text(name);
        }
        w.raw("]");
    } else {
        w.raw("null");
    }
    w.raw("}");
}

void writeTool(Writer& w, const Tool& t) {
    w.raw("{\"name\":");
    w.text(t.name);
    w.raw(",\"description\":");
    w.text(t.description);
    w.raw(",\"inputSchema\":");
    writeSchema(w, t.inputSchema);
    w.raw("}");
}

// Serves a tool command: every element is decoded into one scratch record and written to the
// cache text at once, so a large catalogue is checked, cached and searched without being built.
// Only the names and the first tool the command word finds are kept.
class CommandSink final : public ToolSink {
public:
    CommandSink(CatalogForCommand& out, std::string wantedName, CacheTextSink& cache)
        : out_(out), wanted_(std::move(wantedName)), writer_(cache) {}

    void restart() override {
        writer_.restart();
        first_ = true;
        out_.names.tools.clear();
        out_.found.reset();
    }
    Tool& slot() override {
        scratch_.name.clear();
        scratch_.description.clear();
        scratch_.inputSchema = ToolSchema{};
        return scratch_;
    }
    void done() override {
        if (first_) {
            writer_.raw("{\"tools\":[");
            first_ = false;
        } else {
            writer_.raw(",");
        }
        writeTool(writer_, scratch_);
        writer_.pieceDone();
        Tool& listed = out_.names.tools.emplace_back();
        listed.name = scratch_.name;
        listed.description = firstLine(scratch_.description);
        if (!out_.found && scratch_.name == wanted_) out_.found = scratch_;
    }
    // Ends the cache text of what was read.
    void finish() {
        if (first_) writer_.raw("{\"tools\":[");
        writer_.raw("]}");
        writer_.flush();
    }

private:
    CatalogForCommand& out_;
    std::string wanted_;
    Writer writer_;
    bool first_ = true;
    Tool scratch_;
};

// Serves completion: every tool's name (and description when asked) and the first tool the
// command word finds, whole. Only that tool's schema is read; the others are stepped over.
class SummarySink final : public ToolSink {
public:
    SummarySink(CatalogForCommand& out, std::string wantedName, ToolText text)
        : out_(out), wanted_(std::move(wantedName)), text_(text) {}

    SchemaUse schemaUseFor(const Tool& readSoFar) const override {
        lastUse_ = !out_.found && readSoFar.name == wanted_ ? SchemaUse::Keep : SchemaUse::Skip;
        return lastUse_;
    }
    void restart() override {
        out_.names.tools.clear();
        out_.found.reset();
        foundWhole_ = true;
    }
    Tool& slot() override {
        scratch_.name.clear();
        scratch_.description.clear();
        scratch_.inputSchema = ToolSchema{};
        lastUse_ = SchemaUse::Keep;  // no schema read yet, so none lost
        return scratch_;
    }
    void done() override {
        if (text_ != ToolText::None) {
            Tool& listed = out_.names.tools.emplace_back();
            listed.name = scratch_.name;
            if (text_ == ToolText::NamesAndDescriptions) listed.description = scratch_.description;
        }
        if (!out_.found && scratch_.name == wanted_) {
            out_.found = scratch_;
            // A name that follows its schema came too late to keep the schema.
            if (lastUse_ != SchemaUse::Keep) foundWhole_ = false;
        }
    }
    // Whether the found tool's schema was read whole (the usual case: the name comes first).
    bool foundWhole() const { return foundWhole_; }

private:
    CatalogForCommand& out_;
    std::string wanted_;
    ToolText text_;
    Tool scratch_;
    mutable SchemaUse lastUse_ = SchemaUse::Keep;
    bool foundWhole_ = true;
};

// Where a walk over brackets stops: when the first bracket opened is closed, or at the end.
enum class BracketWalk { FirstValue, Whole };

// The length of json up to and including the bracket that closes the first one opened
// (FirstValue), or of json (Whole), when every bracket on the way pairs up; npos otherwise.
std::size_t pairedLength(std::string_view json, BracketWalk walk) {
    std::vector<char> open;
    const char* p = json.data();
    const char* const end = p + json.size();
    while (p < end) {
        const char c = *p++;
        if (c == '"') {
            const char* const start = p;
            while (true) {
                const auto* quote = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
                if (quote == nullptr) return std::string_view::npos;
                std::size_t backslashes = 0;
                while (quote - backslashes > start && quote[-1 - static_cast<std::ptrdiff_t>(backslashes)] == '\\') {
                    ++backslashes;
                }
                p = quote + 1;
                if (backslashes % 2 == 0) break;
            }
        } else if (c == '{' || c == '[') {
            open.push_back(c);
        } else if (c == '}' || c == ']') {
            if (open.empty() || open.back() != (c == '}' ? '{' : '[')) return std::string_view::npos;
            open.pop_back();
            if (open.empty() && walk == BracketWalk::FirstValue) return static_cast<std::size_t>(p - json.data());
        }
    }
    return open.empty() && walk == BracketWalk::Whole ? json.size() : std::string_view::npos;
}

// The reader walks the document by its brackets and takes their pairing on trust; where they do
// not pair up, a damaged text could read as a shorter valid one. One quick pass settles it.
bool bracketsPair(std::string_view json) { return pairedLength(json, BracketWalk::Whole) != std::string_view::npos; }

static_assert(platform::kReadAheadBytes >= simdjson::SIMDJSON_PADDING, "the reader looks further ahead");

// Whether text that is not UTF-8 may still be repaired and read again: once at most, since a
// repair of text that is not JSON need not settle.
enum class Repair { Allowed, Done };

void decodePadded(platform::PaddedView json, ToolSink& sink, Repair repair = Repair::Allowed) {
    const std::string_view text = json.text();
    od::parser parser;
    check(parser.allocate(text.size(), kMaxDepth));
    od::document doc;
    const simdjson::error_code parsed = parser.iterate(text.data(), text.size(), text.size() + platform::kReadAheadBytes).get(doc);
    if (parsed == simdjson::UTF8_ERROR && repair == Repair::Allowed) {
        // Strings that are not UTF-8 are read as every other reader reads them, with U+FFFD in
        // place of what is not text; bytes outside strings stay an error.
        if (const std::optional<std::string> repaired = json::withPolicyApplied(text)) {
            const platform::PaddedBytes copy(*repaired);
            decodePadded(copy.view(), sink, Repair::Done);
            return;
        }
    }
    check(parsed);
    if (!bracketsPair(text)) throw syntaxError(simdjson::INCOMPLETE_ARRAY_OR_OBJECT);
    Reader(text.data() + text.size()).readCatalog(doc, sink);
}

}  // namespace

Catalog decodeCatalog(platform::PaddedView json) {
    Catalog cat;
    CatalogSink sink(cat);
    decodePadded(json, sink);
    return cat;
}

Catalog decodeCatalog(std::string_view json) {
    const platform::PaddedBytes padded(json);
    return decodeCatalog(padded.view());
}

std::vector<std::string> decodeToolNames(platform::PaddedView json) {
    std::vector<std::string> names;
    NameSink sink(names);
    decodePadded(json, sink);
    return names;
}

CatalogForCommand decodeCatalogForCommand(platform::PaddedView json, std::string_view commandWord,
                                          CacheTextSink& cache) {
    CatalogForCommand result;
    std::string wanted(commandWord);
    std::replace(wanted.begin(), wanted.end(), '-', '_');
    CommandSink sink(result, std::move(wanted), cache);
    decodePadded(json, sink);
    sink.finish();
    return result;
}

CatalogForCommand decodeCatalogSummary(platform::PaddedView json, std::string_view commandWord, ToolText text) {
    CatalogForCommand result;
    std::string wanted(commandWord);
    std::replace(wanted.begin(), wanted.end(), '-', '_');
    SummarySink sink(result, wanted, text);
    decodePadded(json, sink);
    if (!sink.foundWhole()) {
        // Rare (the cache writes every name first): read again, keeping every schema.
        Catalog cat = decodeCatalog(json);
        if (const Tool* found = find(cat, commandWord)) result.found = *found;
    }
    return result;
}

std::optional<Tool> findCachedTool(std::string_view cacheText, std::string_view commandWord) {
    constexpr std::string_view kOpening = "{\"tools\":[";
    if (!cacheText.starts_with(kOpening)) return std::nullopt;
    std::string wanted(commandWord);
    std::replace(wanted.begin(), wanted.end(), '-', '_');
    // The cache writes a tool's name first. Outside a string every quote is bare, and inside one
    // every quote is escaped, so these bytes begin the text of a tool of that name and nothing else.
    std::string start = "{\"name\":";
    json::appendString(start, wanted, json::Escaping::Plain);
    start += ',';
    const std::size_t at = cacheText.find(start);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view rest = cacheText.substr(at);
    const std::size_t length = pairedLength(rest, BracketWalk::FirstValue);
    if (length == std::string_view::npos) return std::nullopt;
    const std::string one = std::string(kOpening) + std::string(rest.substr(0, length)) + "]}";
    return decodeCatalogSummary(platform::PaddedBytes(one).view(), commandWord, ToolText::None).found;
}

void encodeCatalog(const Catalog& cat, CacheTextSink& out) {
    Writer w(out);
    w.raw("{\"tools\":[");
    bool first = true;
    for (const auto& t : cat.tools) {
        if (!first) w.raw(",");
        first = false;
        writeTool(w, t);
        w.pieceDone();
    }
    w.raw("]}");
    w.flush();
}

std::string encodeCatalog(const Catalog& cat) {
    CacheTextString out;
    encodeCatalog(cat, out);
    return std::move(out.text);
}

}  // namespace brackle
