#pragma once
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_http.h"

namespace brackle::testing {

// One organization's tokens in a token answer.
struct FakeOrgToken {
    std::string slug;
    std::string accessToken;
    std::string refreshToken;
    long long expiresIn = 3600;
};

// What the token endpoint answers to a grant it accepts.
struct FakeTokenAnswer {
    std::string accessToken = "access-1";
    std::string refreshToken = "refresh-1";  // left out of the answer when empty
    long long expiresIn = 3600;              // left out when 0
    std::vector<FakeOrgToken> organizations; // "organization_tokens", left out when empty
    std::string error;                       // when set: status 400 with error and description only
    std::string errorDescription;
};

// One request the token endpoint received.
struct FakeTokenRequest {
    std::map<std::string, std::string> form;  // the first value of every field
    std::string contentType;
    std::string authorization;  // the Authorization header, "" when absent
};

// A fixed answer that replaces an endpoint's own behaviour.
struct FakeRawAnswer {
    // A constructor rather than an aggregate: GCC 12 at -O3 takes tables of aggregate-initialised
    // answers for uninitialised strings (-Wmaybe-uninitialized).
    FakeRawAnswer(int status = 200, std::string body = "") : status(status), body(std::move(body)) {}
    int status;
    std::string body;
};

// An OAuth authorization server on a FakeHttpServer: discovery, dynamic client registration, an
// authorization endpoint that redirects straight back (the user consents at once) and the token
// endpoint with PKCE checks. Routes go on the shared server, so an MCP fake can live on the same
// host: discovery is found from the MCP URL's base. Construct it before http.start(). Every
// method is safe to call while requests are being served.
class FakeAuthServer {
public:
    // basePath is the MCP URL's base, the part before "/v1/mcp" or "/mcp" ("" for the root).
    explicit FakeAuthServer(FakeHttpServer& http, std::string basePath = "");
    FakeAuthServer(const FakeAuthServer&) = delete;
    FakeAuthServer& operator=(const FakeAuthServer&) = delete;

    // An MCP endpoint URL on the same host whose discovery leads here.
    std::string mcpUrl() const;
    std::string issuer() const;
    std::string discoveryPath() const;
    static constexpr const char* kAuthorizePath = "/oauth/authorize";
    static constexpr const char* kRegisterPath = "/oauth/register";
    static constexpr const char* kTokenPath = "/oauth/token";

    // Fixed answers instead of the endpoint's own (nullopt restores it).
    void setDiscoveryAnswer(std::optional<FakeRawAnswer> answer);
    void setRegistrationAnswer(std::optional<FakeRawAnswer> answer);
    void setTokenAnswer(std::optional<FakeRawAnswer> answer);

    // The tokens answered to every accepted grant (default: FakeTokenAnswer{}).
    void setTokens(FakeTokenAnswer answer);
    // Rotation: only liveRefreshToken is honoured; each accepted grant retires it and issues
    // "access-<n>" and "refresh-<n>" (n counting from 2) in place of the configured tokens. A
    // retired or unknown refresh token gets invalid_grant, as a real server would refuse it.
    void rotateRefreshTokens(std::string liveRefreshToken);
    // The refresh token that rotation currently honours.
    std::string liveRefreshToken() const;
    // Waits this long before answering at the token endpoint, so concurrent clients overlap.
    void setTokenDelay(std::chrono::milliseconds delay);

    // The client ID that registration hands out (default "client-1").
    void setClientId(std::string clientId);
    // The authorization endpoint redirects with error and error_description instead of a code.
    void denyAuthorization(std::string error, std::string description);
    // A code that the token endpoint accepts without a PKCE check, as a pasted fallback code.
    void acceptCode(std::string code);

    // What was received, in arrival order. Recorded before the answer is sent, so a client that
    // has its answer finds its request here.
    std::vector<FakeTokenRequest> tokenRequests() const;
    std::vector<RecordedRequest> registrationRequests() const;
    std::vector<RecordedRequest> discoveryRequests() const;
    int discoveryCount() const;
    // The codes the authorization endpoint issued.
    std::vector<std::string> issuedCodes() const;

private:
    struct IssuedCode {
        std::string challenge;
        std::string redirectUri;
        std::string clientId;
    };

    FakeHttpServer& http_;
    std::string basePath_;
    mutable std::mutex mutex_;
    std::optional<FakeRawAnswer> discoveryAnswer_, registrationAnswer_, tokenAnswer_;
    FakeTokenAnswer tokens_;
    bool rotating_ = false;
    std::string liveRefreshToken_;
    int generation_ = 1;
    std::chrono::milliseconds tokenDelay_{0};
    std::string clientId_ = "client-1";
    std::string denyError_, denyDescription_;
    std::map<std::string, IssuedCode> codes_;
    std::vector<std::string> acceptedCodes_, issuedCodes_;
    std::vector<FakeTokenRequest> tokenRequests_;
    std::vector<RecordedRequest> registrationRequests_, discoveryRequests_;

    void serveDiscovery(const httplib::Request& req, httplib::Response& res);
    void serveRegistration(const httplib::Request& req, httplib::Response& res);
    void serveAuthorize(const httplib::Request& req, httplib::Response& res);
    void serveToken(const httplib::Request& req, httplib::Response& res);
    // Decides a grant under the lock; returns an OAuth error code, or "" when accepted.
    std::string judgeGrant(const std::map<std::string, std::string>& form);
};

// Decodes an application/x-www-form-urlencoded body; the first value of each field counts.
std::map<std::string, std::string> parseForm(const std::string& body);

}  // namespace brackle::testing
