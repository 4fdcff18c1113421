#pragma once
#include <ostream>
#include <string_view>

namespace brackle {

// Prints a tool's result: its joined text content re-indented when JSON, else the whole result.
void printToolResult(std::ostream& out, std::string_view result);

}  // namespace brackle
