#include "platform/http_client.h"

#include <algorithm>
#include <cstdlib>

#include <curl/curl.h>

#include "core/error.h"
#include "platform/ca_certificates.h"
#include "platform/memory.h"

namespace brackle::platform {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

// libcurl is set up once per process, at the first request rather than at start-up.
void initialiseCurl() {
    static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (initialised != CURLE_OK) throw Error(std::string("cannot start the HTTP client: ") + curl_easy_strerror(initialised));
}

bool startsWithHttps(std::string_view url) {
    constexpr std::string_view kScheme = "https://";
    return url.size() >= kScheme.size() && sameName(url.substr(0, kScheme.size()), kScheme);
}

// Tells libcurl where the trusted certificates are, so that one executable checks servers on any
// distribution. Without any, an https request fails here with the places looked at; a plain http
// request goes on (a redirect to https then fails in the TLS library).
void setCaCertificates(CURL* handle, const std::string& url) {
    const char* certFile = std::getenv("SSL_CERT_FILE");
    const char* certDir = std::getenv("SSL_CERT_DIR");
    CaCertificates found;
    try {
        found = findCaCertificates(certFile != nullptr ? certFile : "", certDir != nullptr ? certDir : "");
    } catch (const Error&) {
        if (startsWithHttps(url)) throw;
        return;
    }
    if (!found.file.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, found.file.c_str());
    if (!found.directory.empty()) curl_easy_setopt(handle, CURLOPT_CAPATH, found.directory.c_str());
}

struct Transfer {
    const HttpRequest* request = nullptr;
    HttpResponse* response = nullptr;
    bool headersDelivered = false;

    void deliverHeaders() {
        if (headersDelivered) return;
        headersDelivered = true;
        reserveBody();
        if (request->onHeaders) request->onHeaders(response->status, response->headers);
    }

    // Room for the whole body at once: a body of megabytes grown by doubling would be copied and
    // faulted in several times over, while reserved pages cost nothing until they are written.
    void reserveBody() {
        constexpr unsigned long long kMostReserved = 64ULL << 20;
        std::string length = firstHeader(response->headers, "Content-Length");
        unsigned long long bytes = std::strtoull(length.c_str(), nullptr, 10);
        // Compressed JSON expands some four to ten times.
        if (!firstHeader(response->headers, "Content-Encoding").empty()) bytes *= 8;
        // 64 bytes more, the look-ahead room that JSON readers want past the end of their text.
        response->body.reserve(static_cast<std::size_t>(std::min(bytes, kMostReserved)) + 64);
        adviseLargeBuffer(response->body.data(), response->body.capacity());
    }
};

size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.substr(0, 5) == "HTTP/") {
        // A new response begins (after a redirect or an interim answer): forget the last one's headers.
        transfer->response->headers.clear();
        auto space = line.find(' ');
        if (space != std::string_view::npos) {
            transfer->response->status = std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
        }
        return size * count;
    }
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
    transfer->deliverHeaders();
    transfer->response->body.append(data, size * count);
    return size * count;
}

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '~';
}

void appendFormEscaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        if (unreserved(c)) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
}

}  // namespace

std::string firstHeader(const HeaderList& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (sameName(key, name)) return value;
    }
    return {};
}

std::string formEncode(const std::vector<std::pair<std::string, std::string>>& fields) {
    auto sorted = fields;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out;
    for (const auto& [key, value] : sorted) {
        if (!out.empty()) out += '&';
        appendFormEscaped(out, key);
        out += '=';
        appendFormEscaped(out, value);
    }
    return out;
}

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
    Transfer transfer{&request, &response};
    char errorText[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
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
    for (const auto& [name, value] : request.headers) {
        headers = curl_slist_append(headers, (name + ": " + value).c_str());
    }
    // Send the body at once rather than waiting for a "100 Continue".
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);

    CURLcode code = curl_easy_perform(handle);
    curl_slist_free_all(headers);
    if (code != CURLE_OK) {
        std::string message = request.method + " " + request.url + ": " + curl_easy_strerror(code);
        if (errorText[0] != '\0') message += std::string(" (") + errorText + ")";
        throw Error(message);
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    response.status = status;
    transfer.deliverHeaders();
    return response;
}

}  // namespace brackle::platform
