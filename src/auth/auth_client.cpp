#include "auth/auth_client.h"

#include <chrono>
#include <cstdint>

#include "core/error.h"
#include "core/text.h"
#include "core/url.h"
#include "json/compact_writer.h"
#include "json/ordered_value.h"
#include "json/record_reader.h"
#include "json/rfc3339.h"
#include "platform/http_client.h"
#include "settings/settings.h"

namespace brackle {

namespace {

constexpr std::chrono::seconds kDiscoveryTimeout{30};
constexpr std::chrono::seconds kRegistrationTimeout{30};
constexpr std::chrono::seconds kTokenTimeout{60};
// How much of a server's error text reaches a message, as for the MCP endpoint's.
constexpr std::size_t kServerTextCut = 300;

// One entry of organization_tokens.
struct organizationToken {
    std::string OrgSlug;
    std::string AccessToken;
    std::string RefreshToken;
    std::int64_t ExpiresIn = 0;
};

// The token endpoint's answer as read.
struct tokenResponse {
    std::string AccessToken;
    std::string RefreshToken;
    std::int64_t ExpiresIn = 0;
    std::string Error;
    std::string Description;
    std::vector<organizationToken> Organizations;
};

organizationToken decodeOrganizationToken(const json::value& v) {
    organizationToken entry;
    json::readRecord(v, "organization token", {
        {"org_slug", [&](const json::value& m) { json::readString(m, "org_slug", entry.OrgSlug); }},
        {"access_token", [&](const json::value& m) { json::readString(m, "access_token", entry.AccessToken); }},
        {"refresh_token", [&](const json::value& m) { json::readString(m, "refresh_token", entry.RefreshToken); }},
        {"expires_in", [&](const json::value& m) { json::readInteger(m, "expires_in", entry.ExpiresIn); }},
    });
    return entry;
}

tokenResponse decodeTokenResponse(std::string_view body) {
    json::value document = json::parseFirst(body);
    tokenResponse answer;
    json::readRecord(document, "token response", {
        {"access_token", [&](const json::value& m) { json::readString(m, "access_token", answer.AccessToken); }},
        {"refresh_token", [&](const json::value& m) { json::readString(m, "refresh_token", answer.RefreshToken); }},
        {"expires_in", [&](const json::value& m) { json::readInteger(m, "expires_in", answer.ExpiresIn); }},
        {"error", [&](const json::value& m) { json::readString(m, "error", answer.Error); }},
        {"error_description",
         [&](const json::value& m) { json::readString(m, "error_description", answer.Description); }},
        {"organization_tokens",
         [&](const json::value& m) {
             answer.Organizations.clear();
             json::readArray(m, "organization_tokens", [&](const json::value& item) {
                 answer.Organizations.push_back(decodeOrganizationToken(item));
             });
         }},
    });
    return answer;
}

// Now plus a lifetime, or the zero time (no expiry recorded) when the lifetime is not positive.
json::timePoint expiryAfter(const json::timePoint& now, std::int64_t expiresIn) {
    return expiresIn > 0 ? json::addSeconds(now, expiresIn) : json::timePoint{};
}

std::string firstValue(const formFields& fields, std::string_view name) {
    for (const auto& [key, value] : fields) {
        if (key == name) return value;
    }
    return {};
}

std::string registrationBody(std::string_view redirectUri) {
    std::string redirectUris = "[";
    json::appendString(redirectUris, redirectUri);
    redirectUris += "]";
    return json::objectWriter()
        .string("client_name", "Brackle CLI")
        .raw("grant_types", R"(["authorization_code","refresh_token"])")
        .raw("redirect_uris", redirectUris)
        .raw("response_types", R"(["code"])")
        .string("token_endpoint_auth_method", "none")
        .finish();
}

}  // namespace

void requireProtectedEndpoint(std::string_view what, std::string_view url) {
    if (url.empty() || isProtectedUrl(url)) return;
    throw Error("the authorization server's " + std::string(what) +
                " must be an https URL (plain http only for localhost): " + quote(url));
}

std::string discoveryUrl(std::string_view mcpEndpoint) {
    std::string_view base = mcpEndpoint;
    if (endsWith(base, "/v1/mcp")) base.remove_suffix(7);
    if (endsWith(base, "/mcp")) base.remove_suffix(4);
    if (endsWith(base, "/")) base.remove_suffix(1);
    return std::string(base) + "/.well-known/oauth-authorization-server/v1/apps-mcp";
}

serverMetadata discoverServer(Context& ctx) {
    platform::HttpRequest request;
    request.url = discoveryUrl(mcpUrl(ctx.env));
    requireProtectedMcpUrl(request.url);
    request.timeout = kDiscoveryTimeout;
    platform::HttpClient client;
    platform::HttpResponse response = client.send(request);
    if (response.status != 200) {
        throw Error("discovery returned HTTP " + std::to_string(response.status) + " from " + request.url);
    }
    serverMetadata metadata = decodeServerMetadata(response.body);
    requireProtectedEndpoint("token endpoint", metadata.Token);
    requireProtectedEndpoint("registration endpoint", metadata.Registration);
    return metadata;
}

serverMetadata decodeServerMetadata(std::string_view body) {
    serverMetadata metadata;
    json::readRecord(json::parseFirst(body), "authorization server metadata", {
        {"issuer", [&](const json::value& m) { json::readString(m, "issuer", metadata.Issuer); }},
        {"authorization_endpoint",
         [&](const json::value& m) { json::readString(m, "authorization_endpoint", metadata.Authorization); }},
        {"token_endpoint", [&](const json::value& m) { json::readString(m, "token_endpoint", metadata.Token); }},
        {"registration_endpoint",
         [&](const json::value& m) { json::readString(m, "registration_endpoint", metadata.Registration); }},
    });
    if (metadata.Authorization.empty() || metadata.Token.empty()) {
        throw Error("discovery document is missing endpoints");
    }
    return metadata;
}

std::string registerClient(Context&, const serverMetadata& metadata, std::string_view redirectUri) {
    platform::HttpRequest request;
    request.method = "POST";
    request.url = metadata.Registration;
    requireProtectedEndpoint("registration endpoint", request.url);
    request.headers = {{"Content-Type", "application/json"}};
    request.body = registrationBody(redirectUri);
    request.timeout = kRegistrationTimeout;
    platform::HttpClient client;
    platform::HttpResponse response = client.send(request);
    return decodeRegistrationAnswer(response.body, response.status);
}

std::string decodeRegistrationAnswer(std::string_view body, long status) {
    std::string clientId;
    json::readRecord(json::parseFirst(body), "registration response", {
        {"client_id", [&](const json::value& m) { json::readString(m, "client_id", clientId); }},
    });
    if (clientId.empty()) {
        throw Error("registration returned no client_id (HTTP " + std::to_string(status) + ")");
    }
    return clientId;
}

credentials exchange(Context&, const serverMetadata& metadata, const formFields& fields) {
    platform::HttpRequest request;
    request.method = "POST";
    request.url = metadata.Token;
    requireProtectedEndpoint("token endpoint", request.url);
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = platform::formEncode(fields);
    request.timeout = kTokenTimeout;
    platform::HttpClient client;
    platform::HttpResponse response = client.send(request);
    return decodeTokenAnswer(response.body, response.status, metadata, fields, json::currentTime());
}

credentials decodeTokenAnswer(std::string_view body, long status, const serverMetadata& metadata,
                              const formFields& fields, const json::timePoint& now) {
    tokenResponse answer = decodeTokenResponse(body);
    if (!answer.Error.empty()) {
        throw Error(terminalSafe(cutBytes(answer.Error, kServerTextCut), LineBreaks::Escape) + ": " +
                    terminalSafe(cutBytes(answer.Description, kServerTextCut), LineBreaks::Escape));
    }
    if (answer.AccessToken.empty()) {
        throw Error("token endpoint returned no access_token (HTTP " + std::to_string(status) + ")");
    }

    const std::string clientId = firstValue(fields, "client_id");
    credentials session;
    session.AccessToken = answer.AccessToken;
    session.RefreshToken = answer.RefreshToken;
    session.ClientID = clientId;
    session.Issuer = metadata.Issuer;
    session.Expiry = expiryAfter(now, answer.ExpiresIn);
    for (const auto& entry : answer.Organizations) {
        std::string slug(trimSpace(entry.OrgSlug));
        if (slug.empty() || entry.AccessToken.empty()) continue;
        session.Organizations[slug] = organizationCredential{entry.AccessToken, entry.RefreshToken, clientId,
                                                             expiryAfter(now, entry.ExpiresIn), metadata.Issuer};
        if (session.ActiveOrganization.empty()) session.ActiveOrganization = slug;
    }
    return session;
}

organizationCredential refreshAccessToken(Context& ctx, const organizationCredential& credential) {
    serverMetadata metadata = discoverServer(ctx);
    formFields fields = {
        {"grant_type", "refresh_token"},
        {"refresh_token", credential.RefreshToken},
        {"client_id", credential.ClientID},
    };
    credentials renewed = exchange(ctx, metadata, fields);
    organizationCredential result{renewed.AccessToken, renewed.RefreshToken, renewed.ClientID, renewed.Expiry,
                                  renewed.Issuer};
    if (result.RefreshToken.empty()) result.RefreshToken = credential.RefreshToken;
    return result;
}

}  // namespace brackle
