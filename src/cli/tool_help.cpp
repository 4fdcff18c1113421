/*
 * Lays out the help page of one catalogue tool from its input schema: name, wrapped description,
 * one entry per property, then a note on reading JSON flags from files. Text is escaped before it
 * is wrapped or padded, so widths are counted on the escaped form. The flags that take JSON are
 * gathered while the properties are listed, because the note follows the list.
 */
#include "cli/tool_help.h"

#include <vector>

#include "core/terminal_text.h"
#include "core/text.h"

namespace brackle {

namespace {

constexpr std::size_t kDescriptionWidth = 78;
constexpr std::size_t kFlagColumn = 32;

// The type shown beside a flag; a blank type reads as text, which is how its value is sent.
std::string_view shownType(const PropSchema& prop) {
    return trimSpace(prop.type).empty() ? std::string_view("string") : std::string_view(prop.type);
}

bool takesJson(const PropSchema& prop) { return prop.type == "array" || prop.type == "object"; }

bool isRequired(const ToolSchema& schema, std::string_view name) {
    // A schema without a required list makes no property required.
    if (!schema.required) return false;
    for (const auto& required : *schema.required) {
        if (required == name) return true;
    }
    return false;
}

}  // namespace

std::string wrap(std::string_view text, std::size_t width) {
    std::string result;
    result.reserve(text.size());
    std::size_t lineLength = 0;
    for (std::string_view word : splitFields(text)) {
        if (lineLength > 0) {
            // The 1 is the blank before the word. At width 10, "alpha beta" fits exactly (5 + 1 +
            // 4), while a following "gamma" starts a new line. The check is skipped on an empty
            // line, so an overlong word never leaves a blank line before it.
            if (lineLength + 1 + word.size() > width) {
                result += '\n';
                lineLength = 0;
            } else {
                result += ' ';
                ++lineLength;
            }
        }
        result.append(word);
        lineLength += word.size();
    }
    return result;
}

void printToolHelp(std::ostream& out, const Tool& t) {
    const ToolSchema& schema = t.inputSchema;
    // Every text here comes from the server: names stay on their line, and nothing drives the terminal.
    out << terminalSafe(commandName(t.name), LineBreaks::Escape) << "\n\n"
        << wrap(terminalSafe(t.description), kDescriptionWidth) << "\n\n";
    // An absent property list and an empty one read the same to the user.
    if (!schema.properties || schema.properties->empty()) {
        out << "takes no flags\n";
        return;
    }
    out << "flags:\n";
    std::vector<std::string> companions;
    for (const auto& [name, prop] : *schema.properties) {
        const std::string flag = terminalSafe(flagName(name), LineBreaks::Escape);
        std::string column = flag;
        column += " <";
        column += terminalSafe(shownType(prop), LineBreaks::Escape);
        column += '>';
        // The blank after the padded column keeps the description apart from a label that fills
        // the column.
        out << "  " << padRight(column, kFlagColumn) << ' ' << terminalSafe(prop.description)
            << (isRequired(schema, name) ? "  (required)" : "") << '\n';
        // The flag is already escaped here, so the note can print it as it is. A flag --checks of
        // type array adds --checks-file.
        if (takesJson(prop)) companions.push_back(flag + "-file");
    }
    if (companions.empty()) return;
    std::string joined;
    for (const auto& flag : companions) {
        if (!joined.empty()) joined += "  ";
        joined += flag;
    }
    out << "\nJSON flags also read from a file (or - for stdin), which avoids shell quoting\n"
           "entirely \u2014 the reliable form under PowerShell:\n  "
        << joined << '\n';
}

}  // namespace brackle
