// Placeholder until this unit is built.
#include "mcp/version_notice.h"

namespace brackle {

void warnIfOutdated(Context&, std::string_view) {}
bool olderThan(std::string_view, std::string_view) { return false; }
std::optional<parsedVersion> parseVersion(std::string_view) { return std::nullopt; }

}  // namespace brackle
