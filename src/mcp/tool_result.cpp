// Placeholder until this unit is built.
#include "mcp/tool_result.h"

namespace brackle {

void printToolResult(std::ostream& out, std::string_view result) { out << result << '\n'; }

}  // namespace brackle
