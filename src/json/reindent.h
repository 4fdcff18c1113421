#pragma once
#include <string>
#include <string_view>

namespace brackle::json {

// Valid JSON text (see isValid) laid out with two blanks per level: one member or element per
// line, "key": value, closing brackets at the depth of their opening, empty {} and [] kept as
// they are. Strings and numbers are copied byte for byte; white space outside strings is dropped.
// No newline is added at the end.
std::string reindent(std::string_view valid);

}  // namespace brackle::json
