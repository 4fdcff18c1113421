// Placeholder until this unit is built.
#include "cli/help.h"

namespace brackle {

bool printBuiltInHelp(std::ostream&, std::string_view) { throw Error("help pages are not available yet"); }
void printCommandHelp(Context&, std::string_view) { throw Error("help pages are not available yet"); }
Error unknownCommand(const catalog&, std::string_view word) { return Error("unknown command " + std::string(word)); }

}  // namespace brackle
