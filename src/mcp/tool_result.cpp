#include "mcp/tool_result.h"

#include <optional>
#include <string>

#include "core/text.h"
#include "json/in_place.h"
#include "json/reindent.h"

namespace brackle {

namespace {

// A content item's text; "type" is only checked to be a string.
const std::vector<json::InPlaceField<std::string>>& itemFields() {
    static const std::vector<json::InPlaceField<std::string>> fields = {
        {"type",
         [](std::string_view value, std::string&) {
             json::RawKind kind = json::kindOf(value);
             return kind == json::RawKind::String || kind == json::RawKind::Null;
         }},
        {"text",
         [](std::string_view value, std::string& text) {
             json::RawKind kind = json::kindOf(value);
             if (kind == json::RawKind::String) text = json::decodeString(value);
             return kind == json::RawKind::String || kind == json::RawKind::Null;
         }},
    };
    return fields;
}

// Where the result's content array sits; a null "content" forgets an earlier one.
const std::vector<json::InPlaceField<std::optional<std::string_view>>>& resultFields() {
    static const std::vector<json::InPlaceField<std::optional<std::string_view>>> fields = {
        {"content",
         [](std::string_view value, std::optional<std::string_view>& content) {
             json::RawKind kind = json::kindOf(value);
             if (kind == json::RawKind::Null) content.reset();
             if (kind == json::RawKind::Array) content = value;
             return kind == json::RawKind::Null || kind == json::RawKind::Array;
         }},
    };
    return fields;
}

// Reads one content item's "text" into text; false when the item has a member of the wrong type.
bool readItemText(std::string_view item, std::string& text) {
    json::RawKind kind = json::kindOf(item);
    if (kind == json::RawKind::Null) return true;  // a null item is an empty one
    return kind == json::RawKind::Object && json::readInPlace(item, itemFields(), text);
}

// The texts of the result's content items joined in order; nothing when the result does not
// read as {"content":[{"type":..,"text":..}]} or has no items.
std::optional<std::string> joinedText(const std::optional<json::ValidatedText>& result) {
    if (!result || json::kindOf(result->value) != json::RawKind::Object) return std::nullopt;
    std::optional<std::string_view> content;
    if (!json::readInPlace(result->topMembers, resultFields(), content) || !content) return std::nullopt;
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

// A run counts as failed only on the literal true; as with "content", the last "isError" holds.
// It is read apart from the content so that no value of it changes what is printed.
ToolOutcome outcomeOf(const std::optional<json::ValidatedText>& result) {
    if (!result || json::kindOf(result->value) != json::RawKind::Object) return ToolOutcome::Succeeded;
    ToolOutcome outcome = ToolOutcome::Succeeded;
    for (const json::RawMember& member : result->topMembers) {
        if (!json::stringEquals(member.key, "isError")) continue;
        outcome = member.value == "true" ? ToolOutcome::ReportedFailure : ToolOutcome::Succeeded;
    }
    return outcome;
}

}  // namespace

ToolOutcome printToolResult(std::ostream& out, std::string_view result) {
    const std::optional<json::ValidatedText> validated = json::validated(result);
    if (std::optional<std::string> joined = joinedText(validated)) {
        std::string_view text = trimSpace(*joined);
        if (!text.empty()) {
            printJsonOrText(out, text);
            return outcomeOf(validated);
        }
    }
    printJsonOrText(out, result);
    return outcomeOf(validated);
}

}  // namespace brackle
