#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/padded_bytes.h"

namespace brackle::platform {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// True when two header names are the same regardless of ASCII case.
bool sameHeaderName(std::string_view a, std::string_view b);

// The first value of a header (names match regardless of case), or "" when absent.
std::string firstHeader(const HeaderList& headers, std::string_view name);

// One HTTP request. The body is sent for POST; headers are the program's own, in order.
struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HeaderList headers;
    std::string body;
    std::chrono::seconds timeout{30};  // covers connecting, sending, redirects and the body
    // The most bytes of the final answer's headers plus its decoded (decompressed) body. The
    // client counts the bytes as they arrive (a compressed body is never larger than its decoding)
    // and ends the exchange with answerTooLarge once over; a decoding never grows past it either.
    std::size_t maxResponseBytes = 1U << 20;
    // Called once with the final response's status and headers, before its body is handed over.
    std::function<void(long status, const HeaderList& headers)> onHeaders;
};

// The final response after redirects.
struct HttpResponse {
    long status = 0;
    HeaderList headers;
    PaddedBytes body;  // padded, so a JSON reader reads it where it lies
    // The first value of a header, or "".
    std::string header(std::string_view name) const { return firstHeader(headers, name); }
};

// An HTTP client with the system's defaults: TLS checks, proxies from the environment, redirects
// followed, compressed bodies accepted. Beyond them:
// - only http and https are spoken, and a redirect is followed only where isRedirectAllowed
//   (core/url.h) allows it, so never from https down to http; a refused one ends the exchange
//   with redirectRefused;
// - a request to a loopback host (isLoopbackHost of its URL's host) never goes through a proxy,
//   whatever the environment says; other hosts keep the user's proxy and no-proxy settings;
// - the Authorization header is not sent on to another origin after a redirect.
// One client reuses its connection across requests; the library is initialised at the first
// request, not before.
class HttpClient {
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends the request and reads the whole response; throws an Error in the library's wording
    // when the exchange fails (no connection, time-out, TLS failure, bad URL), or the Error of
    // answerTooLarge or redirectRefused.
    HttpResponse send(const HttpRequest& request);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The error for an answer over request.maxResponseBytes, e.g.
// "POST https://h/v1/mcp: the answer is larger than 256 MiB".
std::string answerTooLarge(const HttpRequest& request);

// Decodes the final answer's body by its Content-Encoding within the request's limit (headerBytes
// already counted); throws answerTooLarge, or "<METHOD> <URL>: Unrecognized or bad HTTP Content or
// Transfer-Encoding" for an encoding that was not asked for or data that does not decode.
void decodeBody(const HttpRequest& request, HttpResponse& response, std::size_t headerBytes);

// The error for a redirect that isRedirectAllowed refuses, e.g. "POST https://h/v1/mcp: refusing
// to follow a redirect from https to http (http://h/v1/mcp)"; the Location is shown terminal-safe.
std::string redirectRefused(const HttpRequest& request, std::string_view location);

// A proxy from the environment, in the form the Windows client hands it to the system.
struct ProxySetting {
    std::string server;  // host and port, e.g. "proxy:8080" or "[::1]:3128"; the scheme is http
    std::string user;    // from the URL's user information, percent-decoded; empty when none
    std::string password;
};

// Reads the proxy URL that the environment variable `variable` holds ("http://user:pass@proxy:8080",
// "proxy:8080"). Throws an Error that names the variable for a scheme the system's HTTP service
// cannot speak to a proxy (socks4/5, https), so that the request never goes out directly instead:
// "HTTPS_PROXY names a socks5:// proxy, which brackle cannot use on Windows — ...".
ProxySetting readProxySetting(std::string_view variable, std::string_view value);

// What one try of a request came back asking for, which a second try on the Windows client can give.
enum class Challenge {
    ClientCertificate,  // a server or a TLS-inspecting proxy asks for an optional client certificate
    ProxyCredentials,   // the proxy answered 407
};

// What the earlier tries of one request have given.
struct TriesSoFar {
    bool declinedClientCertificate = false;
    bool gaveProxyCredentials = false;
};

// Whether to try the request again for the challenge: a client certificate is declined (none is
// sent) once; proxy credentials are given once, and only when the proxy setting holds some.
bool tryAgainFor(Challenge challenge, const TriesSoFar& tried, const ProxySetting& proxy);

// Encodes fields as application/x-www-form-urlencoded: keys ascending, only A-Z a-z 0-9 - _ . ~
// left as they are, a blank as "+".
std::string formEncode(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace brackle::platform
