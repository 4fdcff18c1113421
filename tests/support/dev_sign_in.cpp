/*
 * Acts as an OAuth server that approves each well-formed request without asking anyone. A client
 * registers its redirect URIs, gets a code bound to its PKCE challenge, and trades the code for
 * one general token pair plus one pair per configured organization; refresh tokens are later
 * swapped for new pairs. Each step needs what an earlier one stored: clients_ first, then grants_
 * and fallbackCodes_, then refreshTokens_. mutex_ guards these maps and is taken by the request
 * handlers, so redeemCode, renew and issue run with it already held.
 */
#include "support/dev_sign_in.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "auth/pkce.h"
#include "support/fake_auth_server.h"

namespace brackle::testing {

namespace {

constexpr std::chrono::minutes kCodeLifetime{10};

void answerJson(httplib::Response& res, int status, const nlohmann::json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

void refuse(httplib::Response& res, const std::string& error, const std::string& description) {
    answerJson(res, 400, {{"error", error}, {"error_description", description}});
}

// A missing field reads as empty. The client checks in redeemCode and renew then fail without a
// special case, because a stored client id always starts with dev_client_.
std::string field(const std::map<std::string, std::string>& form, const std::string& name) {
    auto found = form.find(name);
    return found == form.end() ? std::string() : found->second;
}

// Only a loopback redirect is allowed, so the page cannot be used to send a code elsewhere.
bool loopbackRedirect(const std::string& uri) {
    // Each prefix ends in the colon before the port, so a host that merely begins with localhost,
    // such as localhost.example, does not match. A loopback URI without a port is refused as well.
    for (const char* prefix : {"http://127.0.0.1:", "http://localhost:", "http://[::1]:"}) {
        if (uri.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

// An easy code to read and type: four groups of four from letters and digits that cannot be
// mistaken for one another (80 random bits).
std::string fallbackCode() {
    static constexpr char kBase64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    static constexpr char kReadable[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    // The loop reads 16 characters, which is what 12 bytes make in base64url at 6 bits each.
    std::string raw = randomUrlSafe(12);
    std::string out;
    for (std::size_t i = 0; i < 16; ++i) {
        if (i > 0 && i % 4 == 0) out += '-';
        // 64 characters fold evenly onto 32, two to each, so no letter is favoured: A (index 0)
        // and g (index 32) both become A. Each character thus carries 5 bits, and 16 of them make
        // the 80.
        out += kReadable[std::string_view(kBase64Url).find(raw[i]) % 32];
    }
    return out;
}

// Works on one input character at a time, so the ampersands it adds are not escaped again.
// Apostrophes pass through, so the result suits element text and double-quoted attributes.
std::string htmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string withQuery(std::string url, const std::vector<std::pair<std::string, std::string>>& params) {
    // A redirect URI may already carry a query: one ending in cb?x=1 is continued with &code=...,
    // one ending in cb with ?code=....
    url += url.find('?') == std::string::npos ? '?' : '&';
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (i > 0) url += '&';
        // Encoding both parts keeps an & or = inside a value, such as the client's state, from
        // being read as a separator.
        url += httplib::detail::encode_query_param(params[i].first) + "=" +
               httplib::detail::encode_query_param(params[i].second);
    }
    return url;
}

}  // namespace

// The handlers capture this, so the object must outlive any request the server may still pass to
// them.
DevSignIn::DevSignIn(FakeHttpServer& http, Options options, std::string basePath)
    : http_(http), options_(std::move(options)), basePath_(std::move(basePath)) {
    auto& server = http_.server();
    // The member is used here, not the parameter, which was moved from in the initializer list.
    server.Get(basePath_ + "/.well-known/oauth-authorization-server/v1/apps-mcp",
               [this](const httplib::Request&, httplib::Response& res) { serveDiscovery(res); });
    server.Post(kRegisterPath,
                [this](const httplib::Request& req, httplib::Response& res) { serveRegistration(req, res); });
    server.Get(kAuthorizePath, [this](const httplib::Request& req, httplib::Response& res) { serveAuthorize(req, res); });
    server.Post(kTokenPath, [this](const httplib::Request& req, httplib::Response& res) { serveToken(req, res); });
}

void DevSignIn::serveDiscovery(httplib::Response& res) {
    // A braced list of plain strings becomes a JSON array, even with a single entry, so
    // response_types_supported is sent as a list. The method none tells clients that they have no
    // secret; the PKCE verifier proves who started the sign-in.
    answerJson(res, 200,
               {{"issuer", http_.url(basePath_)},
                {"authorization_endpoint", http_.url(kAuthorizePath)},
                {"token_endpoint", http_.url(kTokenPath)},
                {"registration_endpoint", http_.url(kRegisterPath)},
                {"response_types_supported", {"code"}},
                {"grant_types_supported", {"authorization_code", "refresh_token"}},
                {"code_challenge_methods_supported", {"S256"}},
                {"token_endpoint_auth_methods_supported", {"none"}}});
}

void DevSignIn::serveRegistration(const httplib::Request& req, httplib::Response& res) {
    // With exceptions turned off, malformed JSON yields a discarded value. That is not an object,
    // so the next test refuses it like any other wrong body.
    nlohmann::json request = nlohmann::json::parse(req.body, nullptr, false);
    if (!request.is_object() || !request.contains("redirect_uris") || !request["redirect_uris"].is_array()) {
        refuse(res, "invalid_client_metadata", "redirect_uris must be a list");
        return;
    }
    // Redirects are gathered before anything is stored, so one bad URI refuses the whole
    // registration and leaves no client behind. An empty list is accepted, but such a client can
    // never pass serveAuthorize.
    std::vector<std::string> redirects;
    for (const auto& uri : request["redirect_uris"]) {
        if (!uri.is_string() || !loopbackRedirect(uri.get<std::string>())) {
            refuse(res, "invalid_redirect_uri", "only loopback redirect URIs are accepted");
            return;
        }
        redirects.push_back(uri.get<std::string>());
    }
    std::string clientId = "dev_client_" + randomUrlSafe(9);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        clients_[clientId] = redirects;
    }
    answerJson(res, 201,
               {{"client_id", clientId},
                {"client_name", request.value("client_name", "")},
                {"redirect_uris", redirects},
                {"token_endpoint_auth_method", "none"}});
}

void DevSignIn::serveAuthorize(const httplib::Request& req, httplib::Response& res) {
    const std::string clientId = req.get_param_value("client_id");
    const std::string redirectUri = req.get_param_value("redirect_uri");
    // Held to the end of the method, because it reads clients_ and then writes grants_ and
    // fallbackCodes_. The redirect must equal a registered one character for character, port
    // included.
    std::lock_guard<std::mutex> lock(mutex_);
    auto client = clients_.find(clientId);
    bool registered = client != clients_.end() &&
                      std::find(client->second.begin(), client->second.end(), redirectUri) != client->second.end();
    // Without a registered redirect there is nowhere safe to send the answer.
    if (!registered) {
        res.status = 400;
        res.set_content("unknown client_id or redirect_uri\n", "text/plain; charset=utf-8");
        return;
    }
    const std::string state = req.get_param_value("state");
    // Absent parameters read as empty and fail here too. The redirect is known to be registered by
    // now, so errors go back to the client through it, with its state, instead of as a plain 400.
    if (req.get_param_value("response_type") != "code" || req.get_param_value("code_challenge_method") != "S256" ||
        req.get_param_value("code_challenge").empty()) {
        res.set_redirect(withQuery(redirectUri, {{"error", "invalid_request"},
                                                 {"error_description", "a code request with an S256 PKCE challenge is required"},
                                                 {"state", state}}));
        return;
    }
    const std::string code = "dev_code_" + randomUrlSafe(24);
    // The grant records everything redeemCode compares later. The steady clock keeps the expiry
    // unaffected by changes to the system time.
    grants_[code] = {clientId, redirectUri, req.get_param_value("code_challenge"),
                     std::chrono::steady_clock::now() + kCodeLifetime};
    std::string page = "<!doctype html><title>Brackle dev sign-in</title><p>Approved for every organization. "
                       "Returning to the CLI&hellip;</p>";
    if (req.get_param_value("brackle_cli_fallback") == "1") {
        const std::string fallback = fallbackCode();
        // The fallback code is only an alias for the real one, so both lead to the same grant and
        // the same expiry.
        fallbackCodes_[fallback] = code;
        page += "<p>If the CLI does not continue, paste this fallback code: <code>" + htmlEscape(fallback) +
                "</code></p>";
    }
    // The response is both a redirect and a page: a browser normally follows the redirect, and the
    // body is there for whoever sees the response itself.
    res.set_redirect(withQuery(redirectUri, {{"code", code}, {"state", state}}));
    res.set_content(page + "\n", "text/html; charset=utf-8");
}

void DevSignIn::serveToken(const httplib::Request& req, httplib::Response& res) {
    const std::map<std::string, std::string> form = parseForm(req.body);
    const std::string grant = field(form, "grant_type");
    // Covers redeemCode, renew and issue as well. std::mutex is not recursive, so none of them may
    // lock it again.
    std::lock_guard<std::mutex> lock(mutex_);
    if (grant == "authorization_code") {
        redeemCode(form, res);
    } else if (grant == "refresh_token") {
        renew(form, res);
    } else {
        refuse(res, "unsupported_grant_type", "use authorization_code or refresh_token");
    }
}

void DevSignIn::redeemCode(const std::map<std::string, std::string>& form, httplib::Response& res) {
    std::string code = field(form, "code");
    // A fallback code is exchanged for the real code first, so that everything below deals with
    // one form only.
    if (auto fallback = fallbackCodes_.find(code); fallback != fallbackCodes_.end()) code = fallback->second;
    auto found = grants_.find(code);
    if (found == grants_.end()) {
        refuse(res, "invalid_grant", "unknown or used authorization code");
        return;
    }
    // A code is good for one attempt, whichever of its two forms is presented.
    const Grant grant = found->second;
    // The grant had to be copied first, as erasing destroys the entry. Erasing before the checks
    // means that a wrong verifier or client id also uses up the code.
    grants_.erase(found);
    std::erase_if(fallbackCodes_, [&](const auto& entry) { return entry.second == code; });
    if (std::chrono::steady_clock::now() > grant.expires) {
        refuse(res, "invalid_grant", "the authorization code has expired");
        return;
    }
    if (field(form, "client_id") != grant.clientId || field(form, "redirect_uri") != grant.redirectUri) {
        refuse(res, "invalid_grant", "client_id or redirect_uri differs from the authorization request");
        return;
    }
    // The challenge is computed again from the verifier, which only the client that began the
    // sign-in should know, and must equal the one stored at authorization.
    if (pkceChallenge(field(form, "code_verifier")) != grant.challenge) {
        refuse(res, "invalid_grant", "the code verifier does not match the challenge");
        return;
    }
    const auto lifetime = static_cast<long long>(options_.tokenLifetime.count());
    // An empty organization marks the general pair. With two organizations configured, issue runs
    // three times and leaves three refresh tokens, each renewable separately.
    auto [access, refresh] = issue(grant.clientId, "");
    nlohmann::json organizations = nlohmann::json::array();
    for (const auto& slug : options_.organizations) {
        auto [orgAccess, orgRefresh] = issue(grant.clientId, slug);
        organizations.push_back(
            {{"org_slug", slug}, {"access_token", orgAccess}, {"refresh_token", orgRefresh}, {"expires_in", lifetime}});
    }
    answerJson(res, 200,
               {{"access_token", access},
                {"token_type", "Bearer"},
                {"refresh_token", refresh},
                {"expires_in", lifetime},
                {"organization_tokens", organizations}});
}

void DevSignIn::renew(const std::map<std::string, std::string>& form, httplib::Response& res) {
    auto found = refreshTokens_.find(field(form, "refresh_token"));
    // A token presented by the wrong client is refused before the erase below, so it stays usable
    // for its owner, unlike a code after a failed attempt.
    if (found == refreshTokens_.end() || found->second.clientId != field(form, "client_id")) {
        refuse(res, "invalid_grant", "unknown, used or foreign refresh token");
        return;
    }
    // Rotation: the presented refresh token is spent.
    const RefreshGrant grant = found->second;
    refreshTokens_.erase(found);
    // The new pair keeps the client and organization of the old one, so a token for one
    // organization cannot turn into a general one.
    auto [access, refresh] = issue(grant.clientId, grant.organization);
    answerJson(res, 200,
               {{"access_token", access},
                {"token_type", "Bearer"},
                {"refresh_token", refresh},
                {"expires_in", static_cast<long long>(options_.tokenLifetime.count())}});
}

// Call with mutex_ held, since it writes refreshTokens_. Only the refresh token is recorded here;
// the access token is handed to the callback.
std::pair<std::string, std::string> DevSignIn::issue(const std::string& clientId, const std::string& organization) {
    std::string access = "dev_at_" + randomUrlSafe(24);
    std::string refresh = "dev_rt_" + randomUrlSafe(24);
    refreshTokens_[refresh] = {clientId, organization};
    // Runs before the response is filled in, so a receiver can know the token before the client
    // first uses it. It runs under mutex_, so the callback must not make a request to these
    // endpoints and wait for it.
    if (options_.onAccessToken) options_.onAccessToken(access);
    return {access, refresh};
}

}  // namespace brackle::testing
