#include "mcp/tool_result.h"

#include <optional>
#include <string>

#include "core/text.h"
#include "json/in_place.h"
#include "json/reindent.h"

namespace brackle {

namespace {

// Reads one content item's "text" into text; false when the item has a member of the wrong type.
bool readItemText(std::string_view item, std::string& text) {
    json::RawKind kind = json::kindOf(item);
    if (kind == json::RawKind::Null) return true;  // a null item is an empty one
    if (kind != json::RawKind::Object) return false;
    for (const auto& member : json::objectMembers(item)) {
        bool isText = json::stringEquals(member.key, "text");
        if (!isText && !json::stringEquals(member.key, "type")) continue;
        json::RawKind memberKind = json::kindOf(member.value);
        if (memberKind == json::RawKind::Null) continue;
        if (memberKind != json::RawKind::String) return false;
        if (isText) text = json::decodeString(member.value);
    }
    return true;
}

// The texts of the result's content items joined in order; nothing when the result does not
// read as {"content":[{"type":..,"text":..}]} or has no items.
std::optional<std::string> joinedText(std::string_view result) {
    if (!json::isValid(result)) return std::nullopt;
    std::string_view value = json::trimJsonSpace(result);
    if (json::kindOf(value) != json::RawKind::Object) return std::nullopt;
    std::optional<std::string_view> content;
    for (const auto& member : json::objectMembers(value)) {
        if (!json::stringEquals(member.key, "content")) continue;
        json::RawKind kind = json::kindOf(member.value);
        if (kind == json::RawKind::Null) {
            content.reset();
        } else if (kind == json::RawKind::Array) {
            content = member.value;
        } else {
            return std::nullopt;
        }
    }
    if (!content) return std::nullopt;
    std::vector<std::string_view> items = json::arrayElements(*content);
    if (items.empty()) return std::nullopt;
    std::string joined;
    for (std::string_view item : items) {
        std::string text;
        if (!readItemText(item, text)) return std::nullopt;
        joined += text;
    }
    return joined;
}

// JSON re-indented, anything else, and JSON nested too deeply to lay out, as it is; then a line
// break. The result is data for the next program in a pipe, so its bytes are not escaped.
void printJsonOrText(std::ostream& out, std::string_view text) {
    if (json::isValid(text) && json::nestingDepth(text) <= json::kMaxReindentDepth) {
        json::reindent(out, text);
    } else {
        out << text;
    }
    out << '\n';
}

}  // namespace

void printToolResult(std::ostream& out, std::string_view result) {
    if (std::optional<std::string> joined = joinedText(result)) {
        std::string_view text = trimSpace(*joined);
        if (!text.empty()) {
            printJsonOrText(out, text);
            return;
        }
    }
    printJsonOrText(out, result);
}

}  // namespace brackle
