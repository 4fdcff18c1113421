#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brackle {

// The schema of one tool argument.
struct PropSchema {
    std::string type;
    std::shared_ptr<PropSchema> items;  // null when absent
    std::string description;
    std::string pattern;
    // The "enum" values that a flag can take, each as its compact JSON text ("\"prod\"", "3",
    // "true"); values that are arrays or objects are not kept. Only completion reads them.
    std::vector<std::string> enumValues = {};
};

// A tool's input schema. Properties and Required are absent (nullopt) when the server sent none
// or null, which the cache file keeps apart from an empty map or list.
struct ToolSchema {
    std::string type;
    std::optional<std::map<std::string, PropSchema>> properties;
    std::optional<std::vector<std::string>> required;
};

struct Tool {
    std::string name;
    std::string description;
    ToolSchema inputSchema;
};

struct Catalog {
    std::vector<Tool> tools;
};

// The property a flag names: one leading "--" dropped, every "-" turned into "_".
std::string argName(std::string_view flag);

// The command name users type for a tool name: every "_" turned into "-".
std::string commandName(std::string_view toolName);

// The flag name of a property: "--" and the name with every "_" turned into "-".
std::string flagName(std::string_view propertyName);

// The first tool whose Name equals the command word with hyphens turned into underscores, or null.
const Tool* find(const Catalog& cat, std::string_view commandWord);

// A command as lists show it: the word users type and a one-line summary of what it does.
struct CommandSummary {
    std::string command;  // commandName of the tool's name
    std::string summary;  // summaryLine of the tool's description

    bool operator==(const CommandSummary&) const = default;
};

// Every tool's CommandSummary, in catalogue order.
std::vector<CommandSummary> summarizeCommands(const Catalog& cat);

// The command names of all tools, sorted by bytes, duplicates kept.
std::vector<std::string> commands(const Catalog& cat);

}  // namespace brackle
