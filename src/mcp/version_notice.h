#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "settings/context.h"

namespace brackle {

// Prints the outdated-client notice on the error stream, at most once per process, when latest
// (the X-Mervane-CLI-Latest header value) names a newer version than this program's.
void warnIfOutdated(Context& ctx, std::string_view latest);

// The same, comparing with ownVersion instead of this program's version ("dev" never warns).
void warnIfOutdated(Context& ctx, std::string_view latest, std::string_view ownVersion);

// True when version a is older than b; false when either does not parse.
bool olderThan(std::string_view a, std::string_view b);

struct ParsedVersion {
    std::int64_t major = 0, minor = 0, patch = 0;
};

// Major, minor and patch of "[v]N.N.N[-+suffix]", or nothing when the text does not parse.
std::optional<ParsedVersion> parseVersion(std::string_view text);

}  // namespace brackle
