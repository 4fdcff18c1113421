// Placeholder until this unit is built.
#include "flags/args.h"

namespace brackle {

ToolArguments parseArgs(Context&, const tool&, const std::vector<std::string>&) { throw Error("tool flags are not available yet"); }
std::vector<std::string> missingRequired(const tool&, const ToolArguments&) { return {}; }
Error missingRequiredError(const tool&, const std::vector<std::string>&) { return Error("tool flags are not available yet"); }

}  // namespace brackle
