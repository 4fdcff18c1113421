// The parts of the HTTP client that both systems share: header lookup, form encoding and the
// wording of the client's own refusals.
#include "platform/http_client.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/error.h"
#include "core/text.h"
#include "core/url.h"
#include "platform/content_encoding.h"

namespace brackle::platform {

namespace {

bool unreserved(char c) { return isAsciiAlpha(c) || isAsciiDigit(c) || c == '-' || c == '_' || c == '.' || c == '~'; }

void appendFormEscaped(std::string& out, std::string_view text) {
    for (char c : text) {
        if (unreserved(c)) {
            out += c;
        } else if (c == ' ') {
            out += '+';
        } else {
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += kUpperHexDigits[byte >> 4];
            out += kUpperHexDigits[byte & 0xF];
        }
    }
}

std::string requestLine(const HttpRequest& request) {
    return request.method + " " + terminalSafe(request.url, LineBreaks::Escape) + ": ";
}

}  // namespace

bool sameHeaderName(std::string_view a, std::string_view b) { return equalIgnoringAsciiCase(a, b); }

std::string firstHeader(const HeaderList& headers, std::string_view name) {
    return firstValue(headers, name, NameMatch::IgnoreAsciiCase);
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

void decodeBody(const HttpRequest& request, HttpResponse& response, std::size_t headerBytes) {
    const std::size_t room = request.maxResponseBytes > headerBytes ? request.maxResponseBytes - headerBytes : 0;
    switch (decodeContent(response.body, response.header("Content-Encoding"), room)) {
    case Decoding::Done:
        if (response.body.size() > room) throw Error(answerTooLarge(request));
        return;
    case Decoding::TooLarge:
        throw Error(answerTooLarge(request));
    case Decoding::Bad:
        break;
    }
    throw Error(requestLine(request) + "Unrecognized or bad HTTP Content or Transfer-Encoding");
}

std::string redirectRefused(const HttpRequest& request, std::string_view location) {
    std::string target = urlScheme(location);
    std::string reason = target.empty() || target == "http" || target == "https"
                             ? "refusing to follow a redirect from https to http"
                             : "refusing to follow a redirect to a protocol other than http or https";
    return requestLine(request) + reason + " (" + terminalSafe(location, LineBreaks::Escape) + ")";
}

}  // namespace brackle::platform
