#pragma once
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_http.h"

namespace brackle::testing {

// The sign-in side of the development control plane: discovery, dynamic client registration, an
// authorization page that approves at once, and a token endpoint with PKCE checks that issues
// tokens for every configured organization and renews them with rotating refresh tokens.
//
// The authorization page answers with a redirect to the client's loopback callback; its body,
// which a browser never shows but `curl` without -L does, holds the fallback code, which the
// token endpoint redeems exactly like the redirected code. Construct it before http.start().
class DevSignIn {
public:
    struct Options {
        std::vector<std::string> organizations = {"acme", "beta"};
        std::chrono::seconds tokenLifetime{3600};
        // Told of every access token issued, so that the MCP endpoint can accept it.
        std::function<void(const std::string& accessToken)> onAccessToken;
    };

    // basePath is the MCP URL's base, the part before "/v1/mcp" ("" for the root).
    DevSignIn(FakeHttpServer& http, Options options, std::string basePath = "");
    DevSignIn(const DevSignIn&) = delete;
    DevSignIn& operator=(const DevSignIn&) = delete;

    static constexpr const char* kAuthorizePath = "/oauth/authorize";
    static constexpr const char* kRegisterPath = "/oauth/register";
    static constexpr const char* kTokenPath = "/oauth/token";

private:
    // One consent, waiting to be redeemed by its redirected code or its fallback code.
    struct Grant {
        std::string clientId;
        std::string redirectUri;
        std::string challenge;
        std::chrono::steady_clock::time_point expires;
    };
    // What a refresh token renews: the user's own token ("" organization) or one organization's.
    struct RefreshGrant {
        std::string clientId;
        std::string organization;
    };

    FakeHttpServer& http_;
    Options options_;
    std::string basePath_;
    std::mutex mutex_;
    std::map<std::string, std::vector<std::string>> clients_;  // client ID -> redirect URIs
    std::map<std::string, Grant> grants_;                      // by redirected code
    std::map<std::string, std::string> fallbackCodes_;         // fallback code -> redirected code
    std::map<std::string, RefreshGrant> refreshTokens_;

    void serveDiscovery(httplib::Response& res);
    void serveRegistration(const httplib::Request& req, httplib::Response& res);
    void serveAuthorize(const httplib::Request& req, httplib::Response& res);
    void serveToken(const httplib::Request& req, httplib::Response& res);
    // Under the lock: the token answer for a grant, or an error answer.
    void redeemCode(const std::map<std::string, std::string>& form, httplib::Response& res);
    void renew(const std::map<std::string, std::string>& form, httplib::Response& res);
    // Under the lock: a new access and refresh token pair for one organization ("" for the user).
    std::pair<std::string, std::string> issue(const std::string& clientId, const std::string& organization);
};

}  // namespace brackle::testing
