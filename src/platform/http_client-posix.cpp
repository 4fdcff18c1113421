#include "platform/http_client.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <curl/curl.h>

#include "core/error.h"
#include "core/terminal_text.h"
#include "core/text.h"
#include "core/trace.h"
#include "core/url.h"
#include "platform/ca_certificates.h"
#include "platform/content_encoding.h"

namespace brackle::platform {

namespace {

// libcurl is set up once per process, at the first request rather than at start-up.
void initialiseCurl() {
    static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (initialised != CURLE_OK) throw Error(std::string("cannot start the HTTP client: ") + curl_easy_strerror(initialised));
}

// Tells libcurl where the trusted certificates are, so that one executable checks servers on any
// distribution. Without any, an https request fails here with the places looked at; a plain http
// request goes on (a redirect to https is refused anyway).
void setCaCertificates(CURL* handle, const std::string& url, const Trace& trace) {
    const char* certFile = std::getenv("SSL_CERT_FILE");
    const char* certDir = std::getenv("SSL_CERT_DIR");
    CaCertificates found;
    const bool https = urlScheme(url) == "https";
    try {
        found = findCaCertificates(certFile != nullptr ? certFile : "", certDir != nullptr ? certDir : "");
    } catch (const Error&) {
        if (trace && https) trace.line("http: CA certificates: none found");
        if (https) throw;
        return;
    }
    if (!found.file.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, found.file.c_str());
    if (!found.directory.empty()) curl_easy_setopt(handle, CURLOPT_CAPATH, found.directory.c_str());
    if (trace && https) {
        const bool fromFile = certFile != nullptr && *certFile != '\0';
        const bool fromDir = certDir != nullptr && *certDir != '\0';
        std::string where;
        if (!found.file.empty()) where += "file " + found.file + (fromFile ? " (SSL_CERT_FILE)" : " (found on the system)");
        if (!found.directory.empty()) {
            if (!where.empty()) where += ", ";
            where += "folder " + found.directory + (fromDir ? " (SSL_CERT_DIR)" : " (found on the system)");
        }
        trace.line("http: CA certificates: " + where);
    }
}

// What libcurl says of its own accord that helps to find a fault: the addresses tried, the
// connection made or reused, the proxy tunnel, the TLS version and why verification failed.
// Only lines that begin so are passed on: others name a proxy URL with its credentials, the
// user of proxy authentication, or header and body bytes.
bool tracedLibraryText(std::string_view text) {
    static constexpr std::string_view kPassed[] = {
        "Trying ", "Connected to ", "SSL connection using ", "ALPN", "Re-using existing connection",
        "Reusing existing connection", "Establish HTTP proxy tunnel", "CONNECT tunnel", "Proxy replied",
        "CONNECT phase completed", "SSL certificate problem", "SSL certificate verify", "SSL: ",
        "OpenSSL SSL_connect", "TLS connect error", "Failed to connect", "Could not resolve",
        "Operation timed out", "Connection timed out", "Recv failure", "Send failure", "Closing connection",
    };
    for (std::string_view prefix : kPassed) {
        if (startsWith(text, prefix)) return true;
    }
    return false;
}

int onLibraryText(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    // Header and data blocks never reach the trace; they hold the Authorization header and the body.
    if (type != CURLINFO_TEXT) return 0;
    std::string_view text(data, size);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    if (tracedLibraryText(text)) static_cast<const Trace*>(user)->line("http: " + traceText(text));
    return 0;
}

std::string getenvOrEmpty(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

std::chrono::microseconds timeInfo(CURL* handle, CURLINFO what) {
    curl_off_t value = 0;
    curl_easy_getinfo(handle, what, &value);
    return std::chrono::microseconds(value);
}

struct Transfer {
    const HttpRequest* request = nullptr;
    HttpResponse* response = nullptr;
    bool headersDelivered = false;
    std::size_t headerBytes = 0;
    // Why the transfer was ended from a callback; the error that send throws.
    std::string refusal;

    // True while the answer read is a redirect, which is followed rather than handed over.
    bool redirecting() const {
        return isRedirectStatus(response->status) && !firstHeader(response->headers, "Location").empty();
    }

    // False when the answer is already over its limit.
    bool deliverHeaders() {
        if (headersDelivered) return true;
        headersDelivered = true;
        // A declared length over the limit ends the exchange before a byte of the body is kept.
        if (firstHeader(response->headers, "Content-Encoding").empty() &&
            std::strtoull(firstHeader(response->headers, "Content-Length").c_str(), nullptr, 10) >
                request->maxResponseBytes) {
            refusal = answerTooLarge(*request);
            return false;
        }
        reserveBody();
        if (request->onHeaders) request->onHeaders(response->status, response->headers);
        return true;
    }

    bool withinLimit(std::size_t more) {
        if (headerBytes + response->body.size() + more <= request->maxResponseBytes) return true;
        refusal = answerTooLarge(*request);
        return false;
    }

    // Room for the whole body at once: a body of megabytes grown by doubling would be copied and
    // faulted in several times over, while reserved pages cost nothing until they are written.
    // A compressed body is decoded into a buffer of its own afterwards.
    void reserveBody() {
        constexpr unsigned long long kMostReserved = 64ULL << 20;
        const std::string length = firstHeader(response->headers, "Content-Length");
        const unsigned long long bytes = std::min<unsigned long long>(
            {std::strtoull(length.c_str(), nullptr, 10), kMostReserved, request->maxResponseBytes});
        response->body.reserve(static_cast<std::size_t>(bytes));
    }
};

size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.substr(0, 5) == "HTTP/") {
        // A new response begins (after an interim answer or a proxy's CONNECT): forget the last one's headers.
        transfer->response->headers.clear();
        transfer->headerBytes = 0;
        auto space = line.find(' ');
        if (space != std::string_view::npos) {
            transfer->response->status = std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
        }
        return size * count;
    }
    if (!transfer->withinLimit(size * count)) return 0;
    transfer->headerBytes += size * count;
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return size * count;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    transfer->response->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    // A redirect's own body is of no use; it still counts against the limit, so it cannot go on forever.
    if (transfer->redirecting()) return transfer->withinLimit(size * count) ? size * count : 0;
    if (!transfer->deliverHeaders() || !transfer->withinLimit(size * count)) return 0;
    transfer->response->body.append(std::string_view(data, size * count));
    return size * count;
}

// One hop of a request: its URL, method, and whether the Authorization header goes along.
struct Hop {
    std::string url;
    std::string method;
    bool withAuthorization = true;
};

// Sets the handle up for one hop; returns the header list, which must live until the hop ends.
struct curl_slist* prepareHop(CURL* handle, const HttpRequest& request, const Hop& hop, long timeoutMs, Transfer& transfer,
                              char* errorText, const Trace& trace) {
    // Keeps the open connections and their TLS sessions while forgetting the last hop's options.
    curl_easy_reset(handle);
    curl_easy_setopt(handle, CURLOPT_URL, hop.url.c_str());
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
    // No signals from the library (threads may run). A peer that closes early cannot raise SIGPIPE
    // either: the library writes with MSG_NOSIGNAL on Linux and sets SO_NOSIGPIPE on macOS.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // Redirects are followed by send, hop by hop, so that each target is checked before anything
    // goes to it and takes its own route; the library only says where a redirect points.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // A proxy, which may be on another machine, must not see what is sent to this one.
    const bool loopback = isLoopbackHost(urlHost(hop.url));
    if (loopback) curl_easy_setopt(handle, CURLOPT_PROXY, "");
    if (trace) {
        trace.line(traceRequestLine(hop.method, hop.url, hop.method == "POST" ? request.body.size() : 0));
        trace.line("http: " + (loopback ? std::string("no proxy (loopback host)") : traceEnvironmentProxy(hop.url, getenvOrEmpty)));
        curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, onLibraryText);
        curl_easy_setopt(handle, CURLOPT_DEBUGDATA, &trace);
        curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
    }
    setCaCertificates(handle, hop.url, trace);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeaderLine);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    const bool sendBody = hop.method == "POST";
    if (sendBody) {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else if (hop.method != "GET") {
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    }

    struct curl_slist* headers = nullptr;
    bool ownEncoding = false;
    for (const auto& [name, value] : request.headers) {
        if (!hop.withAuthorization && sameHeaderName(name, "Authorization")) continue;
        if (!sendBody && sameHeaderName(name, "Content-Type")) continue;
        ownEncoding = ownEncoding || sameHeaderName(name, "Accept-Encoding");
        headers = curl_slist_append(headers, (name + ": " + value).c_str());
    }
    // Compressed answers arrive as they are and are decoded whole at the end (decodeContent),
    // which is faster than the library's piecewise decoding and copies nothing while the body grows.
    if (!ownEncoding) headers = curl_slist_append(headers, ("Accept-Encoding: " + std::string(kAcceptedEncodings)).c_str());
    // Send the body at once rather than waiting for a "100 Continue".
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    return headers;
}

// Frees a header list on every way out.
struct HeaderListOwner {
    struct curl_slist* list = nullptr;
    ~HeaderListOwner() { curl_slist_free_all(list); }
};

// Why a redirect to target is not followed (the error send throws), or "" when it is.
std::string redirectRefusalText(const HttpRequest& request, const std::string& from, const std::string& target, int hops) {
    if (auto why = redirectRefusal(from, target)) return redirectRefused(request, target, *why);
    if (hasBlankOrControl(target)) return blankOrControlRefused(request, target);
    if (hops >= kMostRedirects) return requestLine(request) + curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS);
    return {};
}

}  // namespace

struct HttpClient::Impl {
    CURL* handle = nullptr;
    ~Impl() {
        if (handle != nullptr) curl_easy_cleanup(handle);
    }
};

HttpClient::HttpClient(const Trace& trace) : trace_(trace), impl_(std::make_unique<Impl>()) {}
HttpClient::~HttpClient() = default;

HttpResponse HttpClient::send(const HttpRequest& request) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + request.timeout;
    if (hasBlankOrControl(request.url)) throw Error(blankOrControlRefused(request, request.url));
    initialiseCurl();
    if (impl_->handle == nullptr) {
        impl_->handle = curl_easy_init();
        if (impl_->handle == nullptr) throw Error("cannot start the HTTP client");
    }
    CURL* handle = impl_->handle;
    const std::string firstOrigin = urlOrigin(request.url);
    Hop hop{request.url, request.method, true};
    for (int hops = 0;; ++hops) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) throw Error(requestLine(request) + curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
        HttpResponse response;
        Transfer transfer;
        transfer.request = &request;
        transfer.response = &response;
        char errorText[CURL_ERROR_SIZE] = {0};
        HeaderListOwner headers{prepareHop(handle, request, hop, static_cast<long>(left), transfer, errorText, trace_)};
        CURLcode code = curl_easy_perform(handle);
        if (trace_ && (code != CURLE_OK || !transfer.refusal.empty())) {
            trace_.line("http: ended after " + traceMillis(timeInfo(handle, CURLINFO_TOTAL_TIME_T)) + ": " +
                        (transfer.refusal.empty() ? curl_easy_strerror(code) : "refused by brackle"));
        }
        if (!transfer.refusal.empty()) throw Error(transfer.refusal);
        if (code != CURLE_OK) {
            std::string message = requestLine(request) + curl_easy_strerror(code);
            if (errorText[0] != '\0') message += " (" + serverTextLine(errorText) + ")";
            throw Error(message);
        }
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        response.status = status;
        if (trace_) {
            trace_.line(traceAnswerLine(status, timeInfo(handle, CURLINFO_STARTTRANSFER_TIME_T),
                                        timeInfo(handle, CURLINFO_TOTAL_TIME_T), response.body.size(), response.headers));
        }
        if (transfer.redirecting()) {
            // Where the library itself would go: the target checked is the target followed.
            char* next = nullptr;
            curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &next);
            const std::string target = next != nullptr ? std::string(next) : resolveReference(hop.url, response.header("Location"));
            const std::string refusal = redirectRefusalText(request, hop.url, target, hops);
            if (trace_) trace_.line("http: redirect to " + traceUrl(target) + (refusal.empty() ? " followed" : " refused"));
            if (!refusal.empty()) throw Error(refusal);
            hop.method = redirectedMethod(status, hop.method);
            hop.url = target;
            hop.withAuthorization = hop.withAuthorization && urlOrigin(target) == firstOrigin;
            continue;
        }
        if (!transfer.deliverHeaders()) throw Error(transfer.refusal);
        // The library reads a declared length that begins with digits ("12abc") as that number;
        // such an answer is refused here, by the rule both systems share.
        checkDeclaredLength(request, response, hop.method, response.body.size());
        const std::size_t received = response.body.size();
        decodeBody(request, response, transfer.headerBytes);
        if (trace_) trace_.line(traceBodyLine(received, response.body.size()));
        return response;
    }
}

}  // namespace brackle::platform
