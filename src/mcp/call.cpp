// Placeholder until this unit is built.
#include "mcp/call.h"
#include "core/error.h"

namespace brackle {

std::string call(Context&, std::string_view, const std::optional<nlohmann::json>&) { throw Error("the MCP call is not available yet"); }

}  // namespace brackle
