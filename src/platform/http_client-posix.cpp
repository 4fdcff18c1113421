#include "platform/http_client.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include <curl/curl.h>

#include "core/error.h"
#include "platform/memory.h"

namespace brackle::platform {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

void initialiseOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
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
    initialiseOnce();
    if (impl_->handle == nullptr) {
        impl_->handle = curl_easy_init();
        if (impl_->handle == nullptr) throw Error("cannot start the HTTP client");
    } else {
        // Keeps the open connection and its TLS session while forgetting the last request's options.
        curl_easy_reset(impl_->handle);
    }
    CURL* curl = impl_->handle;
    HttpResponse response;
    Transfer transfer{&request, &response};
    char errorText[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count() * 1000));
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeaderLine);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    if (request.method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else if (request.method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    struct curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) {
        headers = curl_slist_append(headers, (name + ": " + value).c_str());
    }
    // Send the body at once rather than waiting for a "100 Continue".
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    CURLcode code = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    if (code != CURLE_OK) {
        std::string message = request.method + " " + request.url + ": " + curl_easy_strerror(code);
        if (errorText[0] != '\0') message += std::string(" (") + errorText + ")";
        throw Error(message);
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    response.status = status;
    transfer.deliverHeaders();
    return response;
}

}  // namespace brackle::platform
