#include "mcp/tool_result.h"

#include <optional>
#include <string>

#include "core/text.h"
#include "json/raw_json.h"
#include "json/reindent.h"

namespace brackle {

namespace {

// Reads one content item's "text" into text; false when the item has a member of the wrong type.
bool readItemText(std::string_view item, std::string& text) {
    json::rawKind kind = json::kindOf(item);
    if (kind == json::rawKind::Null) return true;  // a null item is an empty one
    if (kind != json::rawKind::Object) return false;
    for (const auto& member : json::objectMembers(item)) {
        bool isText = json::stringEquals(member.Key, "text");
        if (!isText && !json::stringEquals(member.Key, "type")) continue;
        json::rawKind memberKind = json::kindOf(member.Value);
        if (memberKind == json::rawKind::Null) continue;
        if (memberKind != json::rawKind::String) return false;
        if (isText) text = json::decodeString(member.Value);
    }
    return true;
}

// The texts of the result's content items joined in order; nothing when the result does not
// read as {"content":[{"type":..,"text":..}]} or has no items.
std::optional<std::string> joinedText(std::string_view result) {
    if (!json::isValid(result)) return std::nullopt;
    std::string_view value = json::trimJsonSpace(result);
    if (json::kindOf(value) != json::rawKind::Object) return std::nullopt;
    std::optional<std::string_view> content;
    for (const auto& member : json::objectMembers(value)) {
        if (!json::stringEquals(member.Key, "content")) continue;
        json::rawKind kind = json::kindOf(member.Value);
        if (kind == json::rawKind::Null) {
            content.reset();
        } else if (kind == json::rawKind::Array) {
            content = member.Value;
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
