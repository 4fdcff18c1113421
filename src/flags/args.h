#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalog/catalog.h"
#include "core/error.h"
#include "settings/context.h"

namespace brackle {

// A tool's arguments: a JSON object from property name to value.
using ToolArguments = nlohmann::json;

// Turns the flags after the command name into the tool's arguments; throws on the first bad flag.
// Companion "-file" flags read files, or the context's input for "-".
ToolArguments parseArgs(Context& ctx, const Tool& t, const std::vector<std::string>& args);

// The JSON-typed property whose companion "-file" flag the property name is, or nothing.
std::optional<std::string> jsonFileFlagTarget(const Tool& t, std::string_view name);

// The text a companion flag of the target property reads: the file at path, or the context's
// input for "-"; throws an error naming the flag and, for a file, the path.
std::string readJsonFlagFile(Context& ctx, std::string_view target, const std::string& path);

// The required properties that are absent or blank, sorted by name.
std::vector<std::string> missingRequired(const Tool& t, const ToolArguments& arguments);

// The refusal for missing required flags (with advice for "promote").
Error missingRequiredError(const Tool& t, const std::vector<std::string>& missing);

}  // namespace brackle
