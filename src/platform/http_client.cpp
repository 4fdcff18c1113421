// The parts of the HTTP client that both systems share: header lookup, form encoding and the
// wording of the client's own refusals.
#include "platform/http_client.h"

#include <algorithm>

#include "core/text.h"
#include "core/url.h"

namespace brackle::platform {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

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

std::string requestLine(const HttpRequest& request) {
    return request.method + " " + terminalSafe(request.url, LineBreaks::Escape) + ": ";
}

}  // namespace

bool sameHeaderName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

std::string firstHeader(const HeaderList& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (sameHeaderName(key, name)) return value;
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

std::string answerTooLarge(const HttpRequest& request) {
    return requestLine(request) + "the answer is larger than " + describeBytes(request.maxResponseBytes);
}

std::string redirectRefused(const HttpRequest& request, std::string_view location) {
    std::string target = urlScheme(location);
    std::string reason = target.empty() || target == "http" || target == "https"
                             ? "refusing to follow a redirect from https to http"
                             : "refusing to follow a redirect to a protocol other than http or https";
    return requestLine(request) + reason + " (" + terminalSafe(location, LineBreaks::Escape) + ")";
}

}  // namespace brackle::platform
