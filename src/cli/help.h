#pragma once
#include <ostream>
#include <string_view>

#include "catalog/catalog.h"
#include "core/error.h"
#include "settings/context.h"

namespace brackle {

// Prints the fixed page of a built-in command; false (and nothing printed) when there is none.
bool printBuiltInHelp(std::ostream& out, std::string_view name);

// Prints a built-in page, or the page of the tool the name finds in the catalogue (cache first);
// throws the unknown-command error otherwise.
void printCommandHelp(Context& ctx, std::string_view name);

// The error for a word that names no command, with suggestions from the catalogue.
Error unknownCommand(const Catalog& cat, std::string_view word);

}  // namespace brackle
