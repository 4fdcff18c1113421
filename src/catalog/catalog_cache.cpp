#include "catalog/catalog_cache.h"

#include <simdjson.h>

#include <cctype>

#include "core/error.h"
#include "core/text.h"
#include "platform/dirs.h"
#include "platform/files.h"
#include "settings/settings.h"

namespace brackle {

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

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

std::string_view typeName(element_type type) {
    switch (type) {
    case element_type::ARRAY: return "an array";
    case element_type::OBJECT: return "an object";
    case element_type::STRING: return "a string";
    case element_type::BOOL: return "a boolean";
    case element_type::NULL_VALUE: return "null";
    default: return "a number";
    }
}

[[noreturn]] void wrongType(const JsonPath* path, element value, std::string_view wanted) {
    throw Error("cannot read the tool catalogue: " + render(path) + " must be " + std::string(wanted) + ", not " +
                std::string(typeName(value.type())));
}

void readText(element value, const JsonPath* path, std::string& field) {
    if (value.is_null()) return;
    std::string_view text;
    if (value.get_string().get(text) != simdjson::SUCCESS) wrongType(path, value, "a string");
    field.assign(text.data(), text.size());
}

simdjson::dom::object objectOf(element value, const JsonPath* path) {
    simdjson::dom::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) wrongType(path, value, "an object");
    return object;
}

simdjson::dom::array arrayOf(element value, const JsonPath* path) {
    simdjson::dom::array array;
    if (value.get_array().get(array) != simdjson::SUCCESS) wrongType(path, value, "an array");
    return array;
}

// Each reader below decodes into a record that already holds what earlier members set: absent
// and null members leave it alone, and a repeated key is simply decoded again, so the last wins.

void readProp(element value, const JsonPath* path, propSchema& prop) {
    if (value.is_null()) return;
    for (auto member : objectOf(value, path)) {
        const JsonPath here{path, member.key, 0};
        if (member.key == "type") {
            readText(member.value, &here, prop.Type);
        } else if (member.key == "items") {
            if (member.value.is_null()) continue;
            auto items = std::make_shared<propSchema>();
            readProp(member.value, &here, *items);
            prop.Items = std::move(items);
        } else if (member.key == "description") {
            readText(member.value, &here, prop.Description);
        } else if (member.key == "pattern") {
            readText(member.value, &here, prop.Pattern);
        }
    }
}

void readProperties(element value, const JsonPath* path, std::optional<std::map<std::string, propSchema>>& field) {
    if (value.is_null()) return;
    std::map<std::string, propSchema> properties;
    for (auto member : objectOf(value, path)) {
        const JsonPath here{path, member.key, 0};
        propSchema prop;
        readProp(member.value, &here, prop);
        properties.insert_or_assign(std::string(member.key), std::move(prop));
    }
    field = std::move(properties);
}

void readRequired(element value, const JsonPath* path, std::optional<std::vector<std::string>>& field) {
    if (value.is_null()) return;
    auto array = arrayOf(value, path);
    std::vector<std::string> names;
    names.reserve(array.size());
    std::size_t index = 0;
    for (auto item : array) {
        const JsonPath here{path, {}, index++};
        readText(item, &here, names.emplace_back());
    }
    field = std::move(names);
}

void readSchema(element value, const JsonPath* path, toolSchema& schema) {
    if (value.is_null()) return;
    for (auto member : objectOf(value, path)) {
        const JsonPath here{path, member.key, 0};
        if (member.key == "type") {
            readText(member.value, &here, schema.Type);
        } else if (member.key == "properties") {
            readProperties(member.value, &here, schema.Properties);
        } else if (member.key == "required") {
            readRequired(member.value, &here, schema.Required);
        }
    }
}

void readTool(element value, const JsonPath* path, tool& t) {
    if (value.is_null()) return;
    for (auto member : objectOf(value, path)) {
        const JsonPath here{path, member.key, 0};
        if (member.key == "name") {
            readText(member.value, &here, t.Name);
        } else if (member.key == "description") {
            readText(member.value, &here, t.Description);
        } else if (member.key == "inputSchema") {
            toolSchema schema;
            readSchema(member.value, &here, schema);
            t.InputSchema = std::move(schema);
        }
    }
}

void readTools(element value, const JsonPath* path, std::vector<tool>& field) {
    if (value.is_null()) return;
    auto array = arrayOf(value, path);
    std::vector<tool> tools;
    tools.reserve(array.size());
    std::size_t index = 0;
    for (auto item : array) {
        const JsonPath here{path, {}, index++};
        readTool(item, &here, tools.emplace_back());
    }
    field = std::move(tools);
}

// The reader's complaint about text that is not JSON, worded for a person.
Error syntaxError(simdjson::error_code code) {
    switch (code) {
    case simdjson::EMPTY:
    case simdjson::INCOMPLETE_ARRAY_OR_OBJECT:
    case simdjson::UNCLOSED_STRING:
        return Error("unexpected end of JSON input");
    case simdjson::UTF8_ERROR:
        return Error("invalid JSON: the text is not valid UTF-8");
    case simdjson::DEPTH_ERROR:
        return Error("invalid JSON: nested too deeply");
    default: {
        std::string message = simdjson::error_message(code);
        if (!message.empty()) message[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(message[0])));
        return Error("invalid JSON: " + message);
    }
    }
}

// A compact JSON writer into one growing buffer.
class Writer {
public:
    explicit Writer(std::size_t expected) { out_.reserve(expected); }

    void raw(std::string_view text) { out_.append(text); }

    void text(std::string_view value) {
        out_ += '"';
        if (isAsciiOrValid(value)) {
            escaped(value);
        } else {
            replacingInvalid(value);
        }
        out_ += '"';
    }

    std::string take() { return std::move(out_); }

private:
    static bool isAsciiOrValid(std::string_view value) {
        for (unsigned char c : value) {
            if (c >= 0x80) return simdjson::validate_utf8(value.data(), value.size());
        }
        return true;
    }

    // Appends runs of plain bytes in one go and escapes the few that JSON requires.
    void escaped(std::string_view value) {
        static constexpr char kHex[] = "0123456789abcdef";
        std::size_t runStart = 0;
        for (std::size_t i = 0; i < value.size(); ++i) {
            const auto c = static_cast<unsigned char>(value[i]);
            if (c >= 0x20 && c != '"' && c != '\\') continue;
            out_.append(value.data() + runStart, i - runStart);
            runStart = i + 1;
            switch (c) {
            case '"': out_ += "\\\""; break;
            case '\\': out_ += "\\\\"; break;
            case '\n': out_ += "\\n"; break;
            case '\r': out_ += "\\r"; break;
            case '\t': out_ += "\\t"; break;
            case '\b': out_ += "\\b"; break;
            case '\f': out_ += "\\f"; break;
            default:
                out_ += "\\u00";
                out_ += kHex[c >> 4];
                out_ += kHex[c & 0xF];
            }
        }
        out_.append(value.data() + runStart, value.size() - runStart);
    }

    // A record built in memory may hold bytes that are not UTF-8; the file must stay readable JSON,
    // so each bad byte becomes U+FFFD.
    void replacingInvalid(std::string_view value) {
        for (std::size_t pos = 0; pos < value.size();) {
            std::size_t length = 0;
            if (decodeUtf8(value, pos, length) < 0) {
                out_ += "\xEF\xBF\xBD";
            } else {
                escaped(value.substr(pos, length));
            }
            pos += length;
        }
    }

    std::string out_;
};

std::size_t propSize(const propSchema& prop) {
    std::size_t size = 64 + prop.Type.size() + prop.Description.size() + prop.Pattern.size();
    return prop.Items ? size + propSize(*prop.Items) : size;
}

// A close guess of the encoded size, so the buffer grows once.
std::size_t expectedSize(const catalog& cat) {
    std::size_t size = 16;
    for (const auto& t : cat.Tools) {
        size += 96 + t.Name.size() + t.Description.size() + t.InputSchema.Type.size();
        if (t.InputSchema.Properties) {
            for (const auto& [name, prop] : *t.InputSchema.Properties) size += 4 + name.size() + propSize(prop);
        }
        if (t.InputSchema.Required) {
            for (const auto& name : *t.InputSchema.Required) size += 4 + name.size();
        }
    }
    return size + size / 16;
}

void writeProp(Writer& w, const propSchema& prop) {
    w.raw("{\"type\":");
    w.text(prop.Type);
    w.raw(",\"items\":");
    if (prop.Items) {
        writeProp(w, *prop.Items);
    } else {
        w.raw("null");
    }
    w.raw(",\"description\":");
    w.text(prop.Description);
    w.raw(",\"pattern\":");
    w.text(prop.Pattern);
    w.raw("}");
}

void writeSchema(Writer& w, const toolSchema& schema) {
    w.raw("{\"type\":");
    w.text(schema.Type);
    w.raw(",\"properties\":");
    if (schema.Properties) {
        w.raw("{");
        bool first = true;
        for (const auto& [name, prop] : *schema.Properties) {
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
    if (schema.Required) {
        w.raw("[");
        bool first = true;
        for (const auto& name : *schema.Required) {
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

}  // namespace

catalog decodeCatalog(std::string_view json) {
    simdjson::dom::parser parser;
    element root;
    auto code = parser.parse(json.data(), json.size(), true).get(root);
    if (code != simdjson::SUCCESS) throw syntaxError(code);
    catalog cat;
    if (root.is_null()) return cat;
    for (auto member : objectOf(root, nullptr)) {
        if (member.key != "tools") continue;
        const JsonPath here{nullptr, member.key, 0};
        readTools(member.value, &here, cat.Tools);
    }
    return cat;
}

std::string encodeCatalog(const catalog& cat) {
    Writer w(expectedSize(cat));
    w.raw("{\"tools\":[");
    bool first = true;
    for (const auto& t : cat.Tools) {
        if (!first) w.raw(",");
        first = false;
        w.raw("{\"name\":");
        w.text(t.Name);
        w.raw(",\"description\":");
        w.text(t.Description);
        w.raw(",\"inputSchema\":");
        writeSchema(w, t.InputSchema);
        w.raw("}");
    }
    w.raw("]}");
    return w.take();
}

catalog loadCachedCatalog(Context& ctx) {
    catalog cat = decodeCatalog(platform::readFile(cachePath(ctx.env)));
    if (cat.Tools.empty()) throw Error("cached catalogue is empty");
    return cat;
}

void saveCatalog(Context& ctx, const catalog& cat) {
    const std::string path = cachePath(ctx.env);
    platform::createDirectories(platform::parentDirectory(path), 0700);
    platform::writeFileAtomic(path, encodeCatalog(cat), 0600);
}

}  // namespace brackle
