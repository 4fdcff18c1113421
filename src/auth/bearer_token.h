#pragma once
#include <string>

#include "settings/context.h"

namespace brackle {

// The token for the MCP Authorization header: API key, mounted key, bearer setting, or the stored
// session (refreshed and saved when it is about to expire). Throws when none is usable.
std::string bearerToken(Context& ctx);

}  // namespace brackle
