#pragma once
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

namespace brackle::json {

// The deepest nesting worth laying out. Each level indents every line below it by two more
// blanks, so a deep text grows manyfold (19 KB nested 9,999 deep becomes 190 MB); past this
// depth, far beyond any real answer, a text is better shown as it came.
inline constexpr std::size_t kMaxReindentDepth = 128;

// The deepest nesting of brackets in valid JSON text (see isValid): 0 for a scalar, 1 for [1].
std::size_t nestingDepth(std::string_view valid);

// Writes valid JSON text (see isValid) to out laid out with two blanks per level: one member or
// element per line, "key": value, closing brackets at the depth of their opening, empty {} and []
// kept as they are. Strings and numbers are copied byte for byte; white space outside strings is
// dropped. No newline is added at the end. The output leaves in pieces as it is made, so memory
// stays small however large the output grows.
void reindent(std::ostream& out, std::string_view valid);

// The same layout returned as one string.
std::string reindent(std::string_view valid);

}  // namespace brackle::json
