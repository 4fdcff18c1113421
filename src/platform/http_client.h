#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brackle::platform {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The first value of a header (names match regardless of case), or "" when absent.
std::string firstHeader(const HeaderList& headers, std::string_view name);

// One HTTP request. The body is sent for POST; headers are the program's own, in order.
struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HeaderList headers;
    std::string body;
    std::chrono::seconds timeout{30};  // covers connecting, sending, redirects and the body
    // Called once with the final response's status and headers, before its body is handed over.
    std::function<void(long status, const HeaderList& headers)> onHeaders;
};

// The final response after redirects.
struct HttpResponse {
    long status = 0;
    HeaderList headers;
    std::string body;
    // The first value of a header, or "".
    std::string header(std::string_view name) const { return firstHeader(headers, name); }
};

// An HTTP client with the system's defaults: TLS checks, proxies from the environment, redirects
// followed, compressed bodies accepted. One client reuses its connection across requests; the
// library is initialised at the first request, not before.
class HttpClient {
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends the request and reads the whole response; throws an Error in the library's wording
    // when the exchange fails (no connection, time-out, TLS failure, bad URL).
    HttpResponse send(const HttpRequest& request);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Encodes fields as application/x-www-form-urlencoded: keys ascending, only A-Z a-z 0-9 - _ . ~
// left as they are, a blank as "+".
std::string formEncode(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace brackle::platform
