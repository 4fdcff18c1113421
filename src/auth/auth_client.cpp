/*
 * Carries out the OAuth requests: finding the authorization server's endpoints, registering a
 * client, and trading form fields for tokens. The functions that use the network check the URL,
 * send one request and hand the body to a decode function that does no I/O itself, so answers can
 * also be read without a connection. Those decoders fill plain structs through field tables.
 * Discovery has to come first, because registration and the token exchange take their URLs from
 * the metadata it returns. Nothing is saved here: credentials go back to the caller, and refused
 * answers are thrown as Error.
 */
#include "auth/auth_client.h"

#include <chrono>
#include <cstdint>

#include "core/ascii.h"
#include "core/error.h"
#include "core/terminal_text.h"
#include "core/text.h"
#include "core/time.h"
#include "core/url.h"
#include "json/escape.h"
#include "json/object_writer.h"
#include "json/document.h"
#include "json/record.h"
#include "platform/clock.h"
#include "platform/http_client.h"
#include "settings/settings.h"

namespace brackle {

namespace {

// A refresh makes a discovery request and then a token request, so the 30 and the 60 second limits
// apply one after the other.
constexpr std::chrono::seconds kDiscoveryTimeout{30};
constexpr std::chrono::seconds kRegistrationTimeout{30};
constexpr std::chrono::seconds kTokenTimeout{60};

// What the token endpoint issues, for the session and for each organization alike.
struct IssuedTokens {
    std::string accessToken;
    std::string refreshToken;
    // Seconds from now. Stays 0 when the answer names no lifetime, which expiryAfter turns into
    // "no expiry recorded".
    std::int64_t expiresIn = 0;
};

// One entry of organization_tokens.
struct OrganizationToken : IssuedTokens {
    std::string orgSlug;
};

// The token endpoint's answer as read.
struct TokenResponse : IssuedTokens {
    // Not empty means the server refused; decodeTokenAnswer tests it before it looks at any token.
    std::string error;
    std::string description;
    std::vector<OrganizationToken> organizations;
};

// A template because a field table is tied to one record type, while the three members belong to
// the shared base. Both TokenResponse and OrganizationToken get the same keys this way.
template <typename Record>
std::vector<json::Field<Record>> issuedTokenFields() {
    return {
        json::readOnlyString<Record>("access_token", &IssuedTokens::accessToken),
        json::readOnlyString<Record>("refresh_token", &IssuedTokens::refreshToken),
        json::readOnlyInteger<Record>("expires_in", &IssuedTokens::expiresIn),
    };
}

const std::vector<json::Field<OrganizationToken>>& organizationTokenFields() {
    // The lambda runs once, on the first call, and later calls share the finished table.
    static const auto fields = [] {
        auto table = issuedTokenFields<OrganizationToken>();
        table.insert(table.begin(), json::readOnlyString<OrganizationToken>("org_slug", &OrganizationToken::orgSlug));
        return table;
    }();
    return fields;
}

const std::vector<json::Field<TokenResponse>>& tokenResponseFields() {
    static const auto fields = [] {
        auto table = issuedTokenFields<TokenResponse>();
        table.push_back(json::readOnlyString<TokenResponse>("error", &TokenResponse::error));
        table.push_back(json::readOnlyString<TokenResponse>("error_description", &TokenResponse::description));
        table.push_back({"organization_tokens", [](const json::Value& v, TokenResponse& answer) {
                             // Starts from an empty list; each array item is then read into a
                             // fresh entry at its end, so the entries keep the server's order, on
                             // which the choice of the active organization depends.
                             answer.organizations.clear();
                             json::readArray(v, "organization_tokens", [&](const json::Value& item) {
                                 json::readRecord(item, "organization token", organizationTokenFields(),
                                                  answer.organizations.emplace_back());
                             });
                         }, {}});
        return table;
    }();
    return fields;
}

const std::vector<json::Field<ServerMetadata>>& serverMetadataFields() {
    static const std::vector<json::Field<ServerMetadata>> fields = {
        json::readOnlyString<ServerMetadata>("issuer", &ServerMetadata::issuer),
        json::readOnlyString<ServerMetadata>("authorization_endpoint", &ServerMetadata::authorization),
        json::readOnlyString<ServerMetadata>("token_endpoint", &ServerMetadata::token),
        json::readOnlyString<ServerMetadata>("registration_endpoint", &ServerMetadata::registration),
    };
    return fields;
}

// The registration answer: only the client ID matters.
struct RegistrationAnswer {
    std::string clientId;
};

TokenResponse decodeTokenResponse(std::string_view body) {
    TokenResponse answer;
    json::readRecord(json::parseFirst(body), "token response", tokenResponseFields(), answer);
    return answer;
}

// Now plus a lifetime, or the zero time (no expiry recorded) when the lifetime is not positive.
TimePoint expiryAfter(const TimePoint& now, std::int64_t expiresIn) {
    return expiresIn > 0 ? addSeconds(now, expiresIn) : TimePoint{};
}

std::string registrationBody(std::string_view redirectUri) {
    // raw() takes finished JSON, so the array is put together by hand and the URI is quoted and
    // escaped first.
    std::string redirectUris = "[";
    json::appendString(redirectUris, redirectUri, json::Escaping::HtmlSafe);
    redirectUris += "]";
    // The method "none" registers a public client: it has no secret, and a refresh accordingly
    // sends only its client_id.
    return json::ObjectWriter()
        .string("client_name", "Brackle CLI")
        .raw("grant_types", R"(["authorization_code","refresh_token"])")
        .raw("redirect_uris", redirectUris)
        .raw("response_types", R"(["code"])")
        .string("token_endpoint_auth_method", "none")
        .finish();
}

}  // namespace

void requireProtectedEndpoint(std::string_view what, std::string_view url) {
    // An empty URL passes, because a server may offer no registration endpoint. Presence is a
    // separate matter: decodeServerMetadata refuses empty authorization and token endpoints.
    if (url.empty() || isProtectedUrl(url)) return;
    throw Error("the authorization server's " + std::string(what) +
                " must be an https URL (plain http only for localhost): " + quote(url));
}

std::string discoveryUrl(std::string_view mcpEndpoint) {
    std::string_view base = mcpEndpoint;
    // The longer suffix must be tried first: a base ending in "/api/v1/mcp" is cut to "/api",
    // whereas cutting "/mcp" first would leave "/api/v1". The last step drops a closing slash, so
    // the path appended below does not begin with two.
    if (endsWith(base, "/v1/mcp")) base.remove_suffix(7);
    if (endsWith(base, "/mcp")) base.remove_suffix(4);
    if (endsWith(base, "/")) base.remove_suffix(1);
    return std::string(base) + "/.well-known/oauth-authorization-server/v1/apps-mcp";
}

ServerMetadata discoverServer(Context& ctx) {
    platform::HttpRequest request;
    request.url = discoveryUrl(mcpUrl(ctx.env));
    // Checked before the client sends anything, so an unprotected URL is never contacted.
    requireProtectedMcpUrl(request.url);
    request.timeout = kDiscoveryTimeout;
    platform::HttpClient client(ctx.trace);
    platform::HttpResponse response = client.send(request);
    // Only 200 is accepted; the body of another answer is not parsed.
    if (response.status != 200) {
        throw Error("discovery returned HTTP " + std::to_string(response.status) + " from " + request.url);
    }
    ServerMetadata metadata = decodeServerMetadata(response.body);
    // These URLs come out of the server's answer and later receive requests, so they are held to
    // the same rule as the endpoint itself.
    requireProtectedEndpoint("token endpoint", metadata.token);
    requireProtectedEndpoint("registration endpoint", metadata.registration);
    return metadata;
}

ServerMetadata decodeServerMetadata(std::string_view body) {
    ServerMetadata metadata;
    json::readRecord(json::parseFirst(body), "authorization server metadata", serverMetadataFields(), metadata);
    // The issuer and the registration endpoint may be missing; without the other two no login can
    // be carried out.
    if (metadata.authorization.empty() || metadata.token.empty()) {
        throw Error("discovery document is missing endpoints");
    }
    return metadata;
}

std::string registerClient(Context& ctx, const ServerMetadata& metadata, std::string_view redirectUri) {
    platform::HttpRequest request;
    request.method = "POST";
    request.url = metadata.registration;
    // Checked again because the metadata is a parameter and need not come from discoverServer.
    requireProtectedEndpoint("registration endpoint", request.url);
    request.headers = {{"Content-Type", "application/json"}};
    request.body = registrationBody(redirectUri);
    request.timeout = kRegistrationTimeout;
    platform::HttpClient client(ctx.trace);
    platform::HttpResponse response = client.send(request);
    // The status is not tested: an answer counts if it holds a client_id, and the status serves
    // only the error message.
    return decodeRegistrationAnswer(response.body, response.status);
}

std::string decodeRegistrationAnswer(std::string_view body, long status) {
    static const std::vector<json::Field<RegistrationAnswer>> fields = {
        json::readOnlyString<RegistrationAnswer>("client_id", &RegistrationAnswer::clientId),
    };
    RegistrationAnswer answer;
    json::readRecord(json::parseFirst(body), "registration response", fields, answer);
    const std::string& clientId = answer.clientId;
    if (clientId.empty()) {
        throw Error("registration returned no client_id (HTTP " + std::to_string(status) + ")");
    }
    return clientId;
}

Credentials exchange(Context& ctx, const ServerMetadata& metadata, const FormFields& fields) {
    platform::HttpRequest request;
    request.method = "POST";
    request.url = metadata.token;
    // Has to precede the send, since the form can carry a refresh token.
    requireProtectedEndpoint("token endpoint", request.url);
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = platform::formEncode(fields);
    request.timeout = kTokenTimeout;
    platform::HttpClient client(ctx.trace);
    platform::HttpResponse response = client.send(request);
    // The clock is read after the answer has arrived, so lifetimes count from then and not from
    // the start of the request.
    return decodeTokenAnswer(response.body, response.status, metadata, fields, platform::currentTime());
}

// Takes the time as a parameter, so the same body and the same now give the same expiries. The
// form fields are needed too, for the client ID.
Credentials decodeTokenAnswer(std::string_view body, long status, const ServerMetadata& metadata,
                              const FormFields& fields, const TimePoint& now) {
    TokenResponse answer = decodeTokenResponse(body);
    // A reported error wins over the HTTP status and over any token in the same answer.
    if (!answer.error.empty()) {
        throw Error(serverTextLine(answer.error) + ": " +
                    serverTextLine(answer.description));
    }
    if (answer.accessToken.empty()) {
        throw Error("token endpoint returned no access_token (HTTP " + std::to_string(status) + ")");
    }

    // The client ID is taken from the request and stored with each credential, because a later
    // refresh must send it again.
    const std::string clientId = firstValue(fields, "client_id");
    Credentials session;
    session.accessToken = answer.accessToken;
    session.refreshToken = answer.refreshToken;
    session.clientId = clientId;
    session.issuer = metadata.issuer;
    session.expiry = expiryAfter(now, answer.expiresIn);
    for (const auto& entry : answer.organizations) {
        std::string slug(trimSpace(entry.orgSlug));
        // An entry without a usable name or token is skipped and does not fail the login. Names
        // are compared after trimming, so " acme " and "acme" are one key and the later entry
        // replaces the earlier.
        if (slug.empty() || entry.accessToken.empty()) continue;
        session.organizations[slug] = OrganizationCredential{entry.accessToken, entry.refreshToken, clientId,
                                                             expiryAfter(now, entry.expiresIn), metadata.issuer};
        // The first usable entry becomes active: with the slugs "", "acme" and "beta" it is
        // "acme". It stays empty exactly when no organization was stored.
        if (session.activeOrganization.empty()) session.activeOrganization = slug;
    }
    return session;
}

OrganizationCredential refreshAccessToken(Context& ctx, const OrganizationCredential& credential) {
    // The credential holds no token endpoint, so each refresh asks discovery for it again.
    ServerMetadata metadata = discoverServer(ctx);
    FormFields fields = {
        {"grant_type", "refresh_token"},
        {"refresh_token", credential.refreshToken},
        {"client_id", credential.clientId},
    };
    Credentials renewed = exchange(ctx, metadata, fields);
    // Keeps just the top-level tokens, client ID, issuer and expiry; organizations listed in the
    // answer are dropped.
    OrganizationCredential result = renewed;
    // OAuth lets a server leave out a new refresh token, in which case the old one stays in use.
    // Without this line the next refresh would have nothing to send.
    if (result.refreshToken.empty()) result.refreshToken = credential.refreshToken;
    return result;
}

}  // namespace brackle
