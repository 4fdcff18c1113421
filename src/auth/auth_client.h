#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/credentials_store.h"
#include "settings/context.h"

namespace brackle {

// The authorization server's metadata as discovery found it; never stored.
struct ServerMetadata {
    std::string issuer;
    std::string authorization;  // authorization_endpoint
    std::string token;          // token_endpoint
    std::string registration;   // registration_endpoint
};

// Fields of an HTML form, in the order given; a name may repeat, and its first value counts.
using FormFields = std::vector<std::pair<std::string, std::string>>;

// The discovery URL for an MCP endpoint URL: "/v1/mcp", then "/mcp", then one "/" dropped from the
// end (plain suffix tests, the URL is not parsed), and the well-known path appended.
std::string discoveryUrl(std::string_view mcpEndpoint);

// Throws unless an endpoint that discovery named may carry credentials (https, or plain http to
// this machine); what names it in the message, such as "token endpoint". An empty URL passes.
// (A URL with a blank or control character is refused by the HTTP client before it sends.)
// The endpoints receive the refresh token, the code and the PKCE verifier, or the user's sign-in.
void requireProtectedEndpoint(std::string_view what, std::string_view url);

// Fetches the metadata from the discovery URL of the MCP endpoint in force (30 s time-out).
ServerMetadata discoverServer(Context& ctx);

// Reads a discovery document (its first JSON value); throws the reader's error or "discovery
// document is missing endpoints".
ServerMetadata decodeServerMetadata(std::string_view body);

// Registers a public client for one redirect URI; returns its client ID (30 s time-out).
std::string registerClient(Context& ctx, const ServerMetadata& metadata, std::string_view redirectUri);

// Reads a registration answer (its first JSON value) with its status; returns the client ID or
// throws the reader's error or "registration returned no client_id (HTTP %d)".
std::string decodeRegistrationAnswer(std::string_view body, long status);

// Redeems a grant at the token endpoint (60 s time-out) and returns the new session record, with
// one credential per organization the answer names.
Credentials exchange(Context& ctx, const ServerMetadata& metadata, const FormFields& fields);

// Turns a token endpoint's answer (its first JSON value) into the session record as exchange does,
// with expiries counted from now; throws the reader's error or the answer's refusal.
Credentials decodeTokenAnswer(std::string_view body, long status, const ServerMetadata& metadata,
                              const FormFields& fields, const TimePoint& now);

// Renews one credential with its refresh token: discovery, then the token endpoint. The old
// refresh token is kept when the answer carries none.
OrganizationCredential refreshAccessToken(Context& ctx, const OrganizationCredential& credential);

}  // namespace brackle
