#pragma once
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalog/catalog.h"
#include "core/context.h"
#include "core/error.h"

namespace brackle {

// A tool's arguments: a JSON object from property name to value.
using ToolArguments = nlohmann::json;

// Turns the flags after the command name into the tool's arguments; throws on the first bad flag.
// Companion "-file" flags read files, or the context's input for "-".
ToolArguments parseArgs(Context& ctx, const tool& t, const std::vector<std::string>& args);

// The required properties that are absent or blank, sorted by name.
std::vector<std::string> missingRequired(const tool& t, const ToolArguments& arguments);

// The refusal for missing required flags (with advice for "promote").
Error missingRequiredError(const tool& t, const std::vector<std::string>& missing);

}  // namespace brackle
