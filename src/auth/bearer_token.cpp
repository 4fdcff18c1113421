// Placeholder until this unit is built.
#include "auth/bearer_token.h"
#include "core/error.h"
#include "settings/settings.h"

namespace brackle {

std::string bearerToken(Context& ctx) {
    std::string key = environmentValue(ctx.env, "BRACKLE_API_KEY", "MERVANE_API_KEY");
    if (!key.empty()) return key;
    std::string bearer = environmentValue(ctx.env, "BRACKLE_MCP_BEARER", "MERVANE_MCP_BEARER");
    if (!bearer.empty()) return bearer;
    throw Error("not signed in \u2014 run `brackle login` (or set BRACKLE_API_KEY for automation)");
}

}  // namespace brackle
