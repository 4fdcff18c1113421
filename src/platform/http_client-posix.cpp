#include "platform/http_client.h"

#include <algorithm>
#include <cstdlib>

#include <curl/curl.h>

#include "core/error.h"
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
void setCaCertificates(CURL* handle, const std::string& url) {
    const char* certFile = std::getenv("SSL_CERT_FILE");
    const char* certDir = std::getenv("SSL_CERT_DIR");
    CaCertificates found;
    try {
        found = findCaCertificates(certFile != nullptr ? certFile : "", certDir != nullptr ? certDir : "");
    } catch (const Error&) {
        if (urlScheme(url) == "https") throw;
        return;
    }
    if (!found.file.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, found.file.c_str());
    if (!found.directory.empty()) curl_easy_setopt(handle, CURLOPT_CAPATH, found.directory.c_str());
}

struct Transfer {
    const HttpRequest* request = nullptr;
    HttpResponse* response = nullptr;
    CURL* handle = nullptr;
    bool headersDelivered = false;
    std::size_t headerBytes = 0;
    // Why the transfer was ended from a callback; the error that send throws.
    std::string refusal;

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

    // The URL whose answer is being read: the request's own, or the last redirect's target.
    std::string currentUrl() const {
        char* url = nullptr;
        curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url);
        return url != nullptr ? std::string(url) : request->url;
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
        // A new response begins (after a redirect or an interim answer): forget the last one's headers.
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
    std::string_view name = line.substr(0, colon);
    // The library follows the Location of any redirect; a target that may not be followed ends
    // the exchange here, before the library acts on it.
    long status = transfer->response->status;
    if (status >= 300 && status <= 399 && sameHeaderName(name, "Location") &&
        !isRedirectAllowed(transfer->currentUrl(), value)) {
        transfer->refusal = redirectRefused(*transfer->request, value);
        return 0;
    }
    transfer->response->headers.emplace_back(std::string(name), std::string(value));
    return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    if (!transfer->deliverHeaders() || !transfer->withinLimit(size * count)) return 0;
    transfer->response->body.append(std::string_view(data, size * count));
    return size * count;
}

}  // namespace

struct HttpClient::Impl {
    CURL* handle = nullptr;
    ~Impl() {
        if (handle != nullptr) curl_easy_cleanup(handle);
    }
};

HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) {}
HttpClient::~HttpClient() = default;

HttpResponse HttpClient::send(const HttpRequest& request) {
    initialiseCurl();
    if (impl_->handle == nullptr) {
        impl_->handle = curl_easy_init();
        if (impl_->handle == nullptr) throw Error("cannot start the HTTP client");
    } else {
        // Keeps the open connection and its TLS session while forgetting the last request's options.
        curl_easy_reset(impl_->handle);
    }
    CURL* handle = impl_->handle;
    HttpResponse response;
    Transfer transfer;
    transfer.request = &request;
    transfer.response = &response;
    transfer.handle = handle;
    char errorText[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
    // No signals from the library (threads may run). A peer that closes early cannot raise SIGPIPE
    // either: the library writes with MSG_NOSIGNAL on Linux and sets SO_NOSIGPIPE on macOS.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
    // The header callback refuses a bad redirect first; the library's own lists are the second
    // guard. Older libraries lack these options and ignore them.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, urlScheme(request.url) == "https" ? "https" : "http,https");
    // A proxy, which may be on another machine, must not see what is sent to this one.
    if (isLoopbackHost(urlHost(request.url))) curl_easy_setopt(handle, CURLOPT_PROXY, "");
    setCaCertificates(handle, request.url);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count() * 1000));
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeaderLine);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    if (request.method == "POST") {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else if (request.method != "GET") {
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    struct curl_slist* headers = nullptr;
    bool ownEncoding = false;
    for (const auto& [name, value] : request.headers) {
        ownEncoding = ownEncoding || sameHeaderName(name, "Accept-Encoding");
        headers = curl_slist_append(headers, (name + ": " + value).c_str());
    }
    // Compressed answers arrive as they are and are decoded whole at the end (decodeContent),
    // which is faster than the library's piecewise decoding and copies nothing while the body grows.
    if (!ownEncoding) headers = curl_slist_append(headers, ("Accept-Encoding: " + std::string(kAcceptedEncodings)).c_str());
    // Send the body at once rather than waiting for a "100 Continue".
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);

    CURLcode code = curl_easy_perform(handle);
    curl_slist_free_all(headers);
    if (!transfer.refusal.empty()) throw Error(transfer.refusal);
    if (code != CURLE_OK) {
        std::string message = request.method + " " + request.url + ": " + curl_easy_strerror(code);
        if (errorText[0] != '\0') message += std::string(" (") + errorText + ")";
        throw Error(message);
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    response.status = status;
    if (!transfer.deliverHeaders()) throw Error(transfer.refusal);
    decodeBody(request, response, transfer.headerBytes);
    return response;
}

}  // namespace brackle::platform
