#pragma once
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

#include "catalog/catalog.h"

namespace brackle {

// Writes one tool's help page: command name, wrapped description, its flags, and the note on the
// companion "-file" flags of JSON-typed properties.
void printToolHelp(std::ostream& out, const Tool& t);

// The words of text joined into lines of at most width bytes (a longer word stands alone);
// no line break at the end.
std::string wrap(std::string_view text, std::size_t width);

}  // namespace brackle
