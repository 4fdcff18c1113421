#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/trace.h"
#include "core/url.h"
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
// - a URL with a blank or control character (hasBlankOrControl) is refused before anything is
//   sent (blankOrControlRefused);
// - only http and https are spoken, and a redirect is followed only where isRedirectAllowed
//   (core/url.h) allows it: never from https down to http, and plain http only to this machine,
//   the rule the first URL is held to by the callers; a refused hop ends the exchange with
//   redirectRefused before anything is sent to it;
// - redirects are followed one hop at a time, each hop deciding its own route: a loopback host
//   (isLoopbackHost) never goes through a proxy, whatever the environment says; other hosts keep
//   the user's proxy and no-proxy settings;
// - the Authorization header is not sent on to another origin after a redirect.
// One client reuses its connection across requests; the library is initialised at the first
// request, not before. With the trace on, each exchange is told there (see traceExchange and
// its neighbours): never a body, a header outside an allow-list, a query value or credentials.
class HttpClient {
public:
    // trace must outlive the client.
    explicit HttpClient(const Trace& trace = Trace::off());
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends the request and reads the whole response; throws an Error in the library's wording
    // when the exchange fails (no connection, time-out, TLS failure, bad URL), or the Error of
    // answerTooLarge or redirectRefused.
    HttpResponse send(const HttpRequest& request);

private:
    struct Impl;
    const Trace& trace_;
    std::unique_ptr<Impl> impl_;
};

// The error for an answer over request.maxResponseBytes, e.g.
// "POST https://h/v1/mcp: the answer is larger than 256 MiB".
std::string answerTooLarge(const HttpRequest& request);

// Decodes the final answer's body by its Content-Encoding within the request's limit (headerBytes
// already counted); throws answerTooLarge, or "<METHOD> <URL>: Unrecognized or bad HTTP Content or
// Transfer-Encoding" for an encoding that was not asked for or data that does not decode.
void decodeBody(const HttpRequest& request, HttpResponse& response, std::size_t headerBytes);

// How an error of the request begins: "POST https://h/v1/mcp: ", the URL terminal-safe on one line.
std::string requestLine(const HttpRequest& request);

// The most redirects one request follows.
inline constexpr int kMostRedirects = 10;

// The error for a redirect that redirectRefusal refuses, e.g. "POST https://h/v1/mcp: refusing
// to follow a redirect from https to http (http://h/v1/mcp)"; the target is shown cut and
// terminal-safe.
std::string redirectRefused(const HttpRequest& request, std::string_view target, RedirectRefusal why);

// The error for a URL (the request's own, or a redirect's target) that hasBlankOrControl refuses.
std::string blankOrControlRefused(const HttpRequest& request, std::string_view url);

// The method a redirect with this status is followed with: GET after 303, and after 301 or 302
// when the request was a POST (as browsers and libcurl do); the same method otherwise.
std::string redirectedMethod(long status, const std::string& method);

// Compares the body received (bytes as they came, before any decoding) with the Content-Length
// the answer declared, as libcurl does, and more strictly: a length that is not wholly a number
// ("12abc", "-1"), two lengths that differ,
// a body cut short or one running past its length end the exchange with an Error
// ("GET <URL>: Transferred a partial file (transfer closed with 3 bytes remaining to read)").
// Answers without a declared length (chunked, or ended by the connection) and answers that have
// no body (to HEAD, 1xx, 204, 304) pass.
void checkDeclaredLength(const HttpRequest& request, const HttpResponse& response, std::string_view method,
                         std::size_t received);

// True for the statuses that redirect (301, 302, 303, 307, 308).
bool isRedirectStatus(long status);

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

// Decodes one form-encoded key or value: %XX for a byte, "+" for a blank; a "%" that does not
// start such a pair stays as it is.
std::string formDecode(std::string_view text);

// The trace lines both clients write, so that both tell the same. What they show is built here
// from allow-lists only.

// "http: POST https://h/v1/mcp (123 bytes sent)", the URL as traceUrl shows it.
std::string traceRequestLine(std::string_view method, std::string_view url, std::size_t bodyBytes);

// The headers of an answer that help to find a fault: content type, encoding and length, the
// transfer encoding, the latest-version header, and a redirect's target (as traceUrl shows it),
// each value cut short; "" when none is present. Nothing else, whatever the server sends.
std::string traceHeaders(const HeaderList& headers);

// A proxy URL as the trace shows it: host and port, and whether credentials were given (never
// the credentials), e.g. "127.0.0.1:3128 (with credentials)".
std::string traceProxy(std::string_view proxyUrl);

// What a proxy setting of the environment means for url, as libcurl reads it (http_proxy for
// http, https_proxy or HTTPS_PROXY for https, then all_proxy or ALL_PROXY; NO_PROXY or no_proxy
// naming the host or "*" turn it off), e.g. "proxy 127.0.0.1:3128 from HTTPS_PROXY" or
// "no proxy (none set)".
std::string traceEnvironmentProxy(std::string_view url, const std::function<std::string(const char*)>& variable);

// "http: 200 after 12ms (first byte 10ms), 310 body bytes on the wire; Content-Type: ..."
std::string traceAnswerLine(long status, std::chrono::microseconds firstByte, std::chrono::microseconds total,
                            std::size_t wireBytes, const HeaderList& headers);

// "http: body 310 bytes on the wire, 1024 decoded".
std::string traceBodyLine(std::size_t wireBytes, std::size_t decodedBytes);

}  // namespace brackle::platform
