#pragma once
#include <ostream>
#include <string_view>

namespace brackle {

// What a tool said of its own run: a result whose "isError" is true reports a failed run.
enum class ToolOutcome { Succeeded, ReportedFailure };

// Prints a tool's result: its joined text content re-indented when JSON, else the whole result;
// returns whether the tool reported its run as failed (the printing is the same either way).
ToolOutcome printToolResult(std::ostream& out, std::string_view result);

}  // namespace brackle
