/*
 * Plays an OAuth server for tests through four handlers on a shared HTTP server. The authorization
 * handler stores each code with the challenge, redirect URI and client ID it was asked for, and
 * the token handler compares them when the code comes back. Discovery, registration and token
 * requests are recorded first, and a fixed answer, if set, then replaces the handler's own.
 * Handlers run on server threads while a test changes settings or reads records, so whatever
 * changes after construction is touched under one mutex. That mutex is not recursive, so code
 * holding it must not call the public setters or getters.
 */
#include "support/fake_auth_server.h"

#include <thread>

#include <nlohmann/json.hpp>

#include "platform/crypto.h"
#include "platform/http_client.h"

namespace brackle::testing {

namespace {

// base64url without padding of SHA-256(text): the S256 code challenge of a verifier.
std::string s256(const std::string& text) { return platform::base64Url(platform::sha256(text)); }

// An absent field and an empty one both read as "", so judgeGrant() can compare fields without
// checking first that they were sent.
std::string field(const std::map<std::string, std::string>& form, const std::string& name) {
    auto found = form.find(name);
    return found == form.end() ? std::string() : found->second;
}

// Takes no lock itself, so handlers may call it while they hold the mutex.
void answerJson(httplib::Response& res, int status, const nlohmann::json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

std::string withQuery(const std::string& url, const std::vector<std::pair<std::string, std::string>>& params) {
    std::string out = url + (url.find('?') == std::string::npos ? "?" : "&");
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (i > 0) out += '&';
        out += httplib::detail::encode_query_param(params[i].first) + "=" +
               httplib::detail::encode_query_param(params[i].second);
    }
    return out;
}


}  // namespace

// Cuts the body at '&' first and decodes afterwards, so an encoded '&' or '=' inside a value does
// not split it. "a=1&&b" yields a = "1" and b = "": the empty piece is skipped, and a name without
// '=' gets an empty value.
std::map<std::string, std::string> parseForm(const std::string& body) {
    std::map<std::string, std::string> form;
    std::size_t pos = 0;
    // The last piece ends at body.size(), which moves pos to one past the size and ends the loop.
    // An empty body runs one round with an empty piece and gives an empty map.
    while (pos <= body.size()) {
        std::size_t end = body.find('&', pos);
        if (end == std::string::npos) end = body.size();
        std::string pair = body.substr(pos, end - pos);
        pos = end + 1;
        if (pair.empty()) continue;
        // Only the first '=' separates, so "a=b=c" gives the value "b=c". Without any, equals is
        // npos and substr(0, npos) takes the whole piece as the name.
        std::size_t equals = pair.find('=');
        std::string key = platform::formDecode(pair.substr(0, equals));
        std::string value = equals == std::string::npos ? "" : platform::formDecode(pair.substr(equals + 1));
        form.emplace(key, value);  // keeps the first value
    }
    return form;
}

// The handlers capture this, so the object must outlive the serving of requests on these routes.
// Only the discovery route depends on basePath; the other three sit at fixed paths of the host.
FakeAuthServer::FakeAuthServer(FakeHttpServer& http, std::string basePath)
    : http_(http), basePath_(std::move(basePath)) {
    auto& server = http_.server();
    server.Get(discoveryPath(), [this](const httplib::Request& req, httplib::Response& res) { serveDiscovery(req, res); });
    server.Post(kRegisterPath,
                [this](const httplib::Request& req, httplib::Response& res) { serveRegistration(req, res); });
    server.Get(kAuthorizePath, [this](const httplib::Request& req, httplib::Response& res) { serveAuthorize(req, res); });
    server.Post(kTokenPath, [this](const httplib::Request& req, httplib::Response& res) { serveToken(req, res); });
}

std::string FakeAuthServer::mcpUrl() const { return http_.url(basePath_ + "/v1/mcp"); }
std::string FakeAuthServer::issuer() const { return http_.url(basePath_); }
// The base goes in front of the well-known part: "/x" gives
// "/x/.well-known/oauth-authorization-server/v1/apps-mcp".
std::string FakeAuthServer::discoveryPath() const {
    return basePath_ + "/.well-known/oauth-authorization-server/v1/apps-mcp";
}

void FakeAuthServer::setDiscoveryAnswer(std::optional<FakeRawAnswer> answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    discoveryAnswer_ = std::move(answer);
}
void FakeAuthServer::setRegistrationAnswer(std::optional<FakeRawAnswer> answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    registrationAnswer_ = std::move(answer);
}
void FakeAuthServer::setTokenAnswer(std::optional<FakeRawAnswer> answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    tokenAnswer_ = std::move(answer);
}
// While rotation is on, serveToken() overwrites the access and refresh token set here, but the
// error, lifetime and organizations still apply.
void FakeAuthServer::setTokens(FakeTokenAnswer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    tokens_ = std::move(answer);
}
// A second call replaces the live token but leaves generation_ alone, so the numbering goes on and
// does not repeat tokens already issued.
void FakeAuthServer::rotateRefreshTokens(std::string liveRefreshToken) {
    std::lock_guard<std::mutex> lock(mutex_);
    rotating_ = true;
    liveRefreshToken_ = std::move(liveRefreshToken);
}
std::string FakeAuthServer::liveRefreshToken() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return liveRefreshToken_;
}
void FakeAuthServer::setTokenDelay(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(mutex_);
    tokenDelay_ = delay;
}
void FakeAuthServer::setClientId(std::string clientId) {
    std::lock_guard<std::mutex> lock(mutex_);
    clientId_ = std::move(clientId);
}
// An empty error brings back the issuing of codes, because serveAuthorize() tests denyError_ for
// being empty.
void FakeAuthServer::denyAuthorization(std::string error, std::string description) {
    std::lock_guard<std::mutex> lock(mutex_);
    denyError_ = std::move(error);
    denyDescription_ = std::move(description);
}
// Each call is good for one redemption; adding the same code twice lets it be redeemed twice.
void FakeAuthServer::acceptCode(std::string code) {
    std::lock_guard<std::mutex> lock(mutex_);
    acceptedCodes_.push_back(std::move(code));
}

// This and the getters below return copies made under the lock, so a test can walk through them
// while new requests arrive.
std::vector<FakeTokenRequest> FakeAuthServer::tokenRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tokenRequests_;
}
std::vector<RecordedRequest> FakeAuthServer::registrationRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return registrationRequests_;
}
std::vector<RecordedRequest> FakeAuthServer::discoveryRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return discoveryRequests_;
}
int FakeAuthServer::discoveryCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(discoveryRequests_.size());
}
std::vector<std::string> FakeAuthServer::issuedCodes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return issuedCodes_;
}

void FakeAuthServer::serveDiscovery(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mutex_);
    discoveryRequests_.push_back(RecordedRequest::from(req));
    if (discoveryAnswer_) {
        res.status = discoveryAnswer_->status;
        res.set_content(discoveryAnswer_->body, "application/json");
        return;
    }
    // issuer() and http_.url() do not take mutex_, so they can be called with it held.
    answerJson(res, 200,
               {{"issuer", issuer()},
                {"authorization_endpoint", http_.url(kAuthorizePath)},
                {"token_endpoint", http_.url(kTokenPath)},
                {"registration_endpoint", http_.url(kRegisterPath)},
                {"code_challenge_methods_supported", {"S256"}}});
}

void FakeAuthServer::serveRegistration(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mutex_);
    registrationRequests_.push_back(RecordedRequest::from(req));
    if (registrationAnswer_) {
        res.status = registrationAnswer_->status;
        res.set_content(registrationAnswer_->body, "application/json");
        return;
    }
    answerJson(res, 201, {{"client_id", clientId_}, {"token_endpoint_auth_method", "none"}});
}

void FakeAuthServer::serveAuthorize(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string redirectUri = req.get_param_value("redirect_uri");
    std::string state = req.get_param_value("state");
    // Without a redirect URI there is nowhere to send an error, so the answer goes straight to the
    // caller as a 400.
    if (redirectUri.empty()) {
        res.status = 400;
        res.set_content("missing redirect_uri\n", "text/plain");
        return;
    }
    // The refusal carries the state just as a success does, so the client can match it to its own
    // request. No code is issued or stored.
    if (!denyError_.empty()) {
        res.set_redirect(withQuery(redirectUri, {{"error", denyError_}, {"error_description", denyDescription_},
                                                 {"state", state}}));
        return;
    }
    // Numbered by issuedCodes_, which only grows, not by codes_, which shrinks on redemption.
    // After two codes the next is "code-3", even if "code-1" is already redeemed.
    std::string code = "code-" + std::to_string(issuedCodes_.size() + 1);
    // Nothing is judged here; these values are kept for judgeGrant() to compare with the token
    // request.
    codes_[code] = {req.get_param_value("code_challenge"), redirectUri, req.get_param_value("client_id")};
    issuedCodes_.push_back(code);
    res.set_redirect(withQuery(redirectUri, {{"code", code}, {"state", state}}));
}

// This changes state as well as judging: a code it finds is used up, so call it once per token
// request.
std::string FakeAuthServer::judgeGrant(const std::map<std::string, std::string>& form) {
    std::string grant = field(form, "grant_type");
    if (grant == "authorization_code") {
        std::string code = field(form, "code");
        // Codes from acceptCode() are tried first and skip the verifier, redirect URI and client
        // checks. One entry is erased, and returning at once avoids using the invalidated
        // iterator.
        for (auto accepted = acceptedCodes_.begin(); accepted != acceptedCodes_.end(); ++accepted) {
            if (*accepted == code) {
                acceptedCodes_.erase(accepted);
                return {};
            }
        }
        auto issued = codes_.find(code);
        if (issued == codes_.end()) return "invalid_grant";
        // Copied because the erase below destroys the map entry. The erase comes before the
        // checks, so a wrong verifier uses up the code too.
        IssuedCode expected = issued->second;
        codes_.erase(issued);  // a code is good for one redemption
        bool matches = s256(field(form, "code_verifier")) == expected.challenge &&
                       field(form, "redirect_uri") == expected.redirectUri &&
                       field(form, "client_id") == expected.clientId;
        return matches ? "" : "invalid_grant";
    }
    if (grant == "refresh_token") {
        std::string presented = field(form, "refresh_token");
        if (presented.empty()) return "invalid_request";
        // Without rotation any non-empty refresh token is accepted.
        if (rotating_ && presented != liveRefreshToken_) return "invalid_grant";
        return {};
    }
    return "unsupported_grant_type";
}

void FakeAuthServer::serveToken(const httplib::Request& req, httplib::Response& res) {
    FakeTokenRequest received{parseForm(req.body), req.get_header_value("Content-Type"),
                              req.get_header_value("Authorization")};
    std::chrono::milliseconds delay;
    {
        // The lock is held only to record the request and read the delay. Sleeping under it would
        // make requests wait in line instead of overlapping, and would block the test's own calls.
        std::lock_guard<std::mutex> lock(mutex_);
        tokenRequests_.push_back(received);
        delay = tokenDelay_;
    }
    std::this_thread::sleep_for(delay);

    // Settings are read after the delay, so changes made during it apply to this request. If two
    // clients present the same live token under rotation, the first to get this lock receives a
    // new pair and the other gets invalid_grant.
    std::lock_guard<std::mutex> lock(mutex_);
    // Comes before judgeGrant(), so a fixed answer neither uses up a code nor rotates the refresh
    // token.
    if (tokenAnswer_) {
        res.status = tokenAnswer_->status;
        res.set_content(tokenAnswer_->body, "application/json");
        return;
    }
    if (std::string refusal = judgeGrant(received.form); !refusal.empty()) {
        answerJson(res, 400, {{"error", refusal}, {"error_description", "the grant was refused"}});
        return;
    }
    // A copy, so that rotation does not overwrite the configured tokens. A configured error is
    // answered after the grant was judged: the code is spent, but rotation does not advance.
    FakeTokenAnswer answer = tokens_;
    if (!answer.error.empty()) {
        answerJson(res, 400, {{"error", answer.error}, {"error_description", answer.errorDescription}});
        return;
    }
    // Applies to code grants as well as refreshes. With generation_ at 1 and "r0" live, the first
    // accepted grant yields "access-2" and "refresh-2"; from then on "r0" is refused.
    if (rotating_) {
        ++generation_;
        answer.accessToken = "access-" + std::to_string(generation_);
        answer.refreshToken = "refresh-" + std::to_string(generation_);
        liveRefreshToken_ = answer.refreshToken;
    }
    nlohmann::json body = {{"access_token", answer.accessToken}, {"token_type", "Bearer"}};
    if (!answer.refreshToken.empty()) body["refresh_token"] = answer.refreshToken;
    if (answer.expiresIn != 0) body["expires_in"] = answer.expiresIn;
    if (!answer.organizations.empty()) {
        nlohmann::json organizations = nlohmann::json::array();
        // Organization tokens go out as configured, untouched by rotation, and their empty or zero
        // fields are not left out.
        for (const auto& org : answer.organizations) {
            organizations.push_back({{"org_slug", org.slug},
                                     {"access_token", org.accessToken},
                                     {"refresh_token", org.refreshToken},
                                     {"expires_in", org.expiresIn}});
        }
        body["organization_tokens"] = organizations;
    }
    answerJson(res, 200, body);
}

}  // namespace brackle::testing
