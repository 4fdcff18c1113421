#pragma once
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "catalog/catalog.h"
#include "core/error.h"

namespace brackle {

// The example texts the JSON-flag diagnostic shows for each kind.
inline constexpr std::string_view kObjectExample = R"({"key":"value"})";
inline constexpr std::string_view kArrayExample = R"([{"type":"contains_text","text":"Welcome"}])";

// Converts one flag's text to the JSON value its property's type asks for; throws the refusal.
// An unknown property, or any type but the five typed ones, keeps the text as a string.
nlohmann::json coerce(const Tool& t, std::string_view name, std::string_view raw);

// Reads an "array" flag: a JSON array or null, else a lone scalar element when the items are
// scalars; throws the refusal.
nlohmann::json coerceArray(const PropSchema& schema, std::string_view name, std::string_view raw);

// Reads one array element of the given items type; throws with the plural wording.
nlohmann::json coerceScalar(std::string_view itemType, std::string_view name, std::string_view raw);

// The text with every backslash-quote pair turned into a quote, or nothing when it has none.
std::optional<std::string> unescapeShellQuotes(std::string_view raw);

// True when the text looks like JSON whose double quotes a shell removed.
bool quotesStripped(std::string_view raw);

// The diagnostic for a JSON flag that does not read; kind is "object" or "array".
Error jsonFlagError(std::string_view name, std::string_view raw, std::string_view kind, std::string_view example);

}  // namespace brackle
