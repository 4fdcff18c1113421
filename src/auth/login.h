#pragma once
#include <string>
#include <string_view>

#include "auth/auth_client.h"
#include "settings/context.h"

namespace brackle {

// The browser's sign-in URL: the authorization endpoint, "?", and the nine query parameters
// form-encoded in ascending key order ("?" even when the endpoint already has a query).
std::string authorizationUrl(const ServerMetadata& metadata, std::string_view clientId, std::string_view redirectUri,
                             std::string_view state, std::string_view challenge);

// Starts the system's URL opener on an http or https URL, without waiting; anything else is not
// handed to the opener, and failures are ignored (the printed URL stays the way in). Returns
// whether the opener started.
bool openBrowser(const std::string& url) noexcept;

// Signs in through the browser (or a pasted fallback code) and replaces the stored session.
void login(Context& ctx);

}  // namespace brackle
