// The parts of the HTTP client that both systems share: header lookup, form encoding and the
// wording of the client's own refusals.
#include "platform/http_client.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "core/ascii.h"
#include "core/error.h"
#include "core/terminal_text.h"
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

}  // namespace

std::string requestLine(const HttpRequest& request) {
    return request.method + " " + terminalSafe(request.url, LineBreaks::Escape) + ": ";
}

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

namespace {

int hexValue(char c) {
    if (isAsciiDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// What a "+" stands for: itself (URL parts) or a blank (form encoding).
enum class Plus { Itself, Blank };

// %XX sequences decoded; anything else, a stray "%" included, kept as it is.
std::string percentDecoded(std::string_view text, Plus plus = Plus::Itself) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+' && plus == Plus::Blank) {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

ProxySetting readProxySetting(std::string_view variable, std::string_view value) {
    std::string_view rest = value;
    const std::size_t schemeEnd = rest.find("://");
    if (schemeEnd != std::string_view::npos) {
        const std::string scheme = asciiLowered(rest.substr(0, schemeEnd));
        if (scheme != "http") {
            throw Error(std::string(variable) + " names a " + terminalSafe(scheme, LineBreaks::Escape) +
                        ":// proxy, which brackle cannot use on Windows \u2014 set " + std::string(variable) +
                        " to an http:// proxy, or unset it");
        }
        rest.remove_prefix(schemeEnd + 3);
    }
    rest = rest.substr(0, rest.find_first_of("/?#"));
    ProxySetting proxy;
    // The last "@" ends the user information: a password may hold one unescaped.
    const std::size_t at = rest.rfind('@');
    if (at != std::string_view::npos) {
        const std::string_view userInfo = rest.substr(0, at);
        const std::size_t colon = userInfo.find(':');
        proxy.user = percentDecoded(userInfo.substr(0, colon));
        if (colon != std::string_view::npos) proxy.password = percentDecoded(userInfo.substr(colon + 1));
        rest.remove_prefix(at + 1);
    }
    proxy.server = std::string(rest);
    return proxy;
}

bool tryAgainFor(Challenge challenge, const TriesSoFar& tried, const ProxySetting& proxy) {
    switch (challenge) {
        case Challenge::ClientCertificate:
            return !tried.declinedClientCertificate;
        case Challenge::ProxyCredentials:
            return !tried.gaveProxyCredentials && !proxy.user.empty();
    }
    return false;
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

std::string redirectRefused(const HttpRequest& request, std::string_view target, RedirectRefusal why) {
    std::string reason;
    switch (why) {
    case RedirectRefusal::OtherProtocol:
        reason = "refusing to follow a redirect to a protocol other than http or https";
        break;
    case RedirectRefusal::Downgrade:
        reason = "refusing to follow a redirect from https to http";
        break;
    case RedirectRefusal::CleartextElsewhere:
        reason = "refusing to follow a redirect to plain http on another machine";
        break;
    }
    return requestLine(request) + reason + " (" + serverTextLine(target) + ")";
}

std::string blankOrControlRefused(const HttpRequest& request, std::string_view url) {
    if (url == request.url) return requestLine(request) + "refusing a URL that holds a blank or a control character";
    return requestLine(request) + "refusing to follow a redirect to a URL that holds a blank or a control character (" +
           serverTextLine(url) + ")";
}

std::string redirectedMethod(long status, const std::string& method) {
    if (status == 303 || ((status == 301 || status == 302) && method == "POST")) return "GET";
    return method;
}

void checkDeclaredLength(const HttpRequest& request, const HttpResponse& response, std::string_view method,
                         std::size_t received) {
    if (method == "HEAD" || response.status < 200 || response.status == 204 || response.status == 304) return;
    // A transfer coding frames the body itself; a Content-Length beside it is ignored.
    if (!response.header("Transfer-Encoding").empty()) return;
    std::optional<unsigned long long> declared;
    for (const auto& [name, value] : response.headers) {
        if (!sameHeaderName(name, "Content-Length")) continue;
        unsigned long long length = 0;
        bool number = !value.empty() && value.size() <= 19;
        for (char c : value) {
            if (!isAsciiDigit(c)) number = false;
            else length = length * 10 + static_cast<unsigned>(c - '0');
        }
        if (!number || (declared && *declared != length)) {
            throw Error(requestLine(request) + "Weird server reply (Invalid Content-Length: value)");
        }
        declared = length;
    }
    if (!declared || *declared == received) return;
    if (received < *declared) {
        throw Error(requestLine(request) + "Transferred a partial file (transfer closed with " +
                    std::to_string(*declared - received) + " bytes remaining to read)");
    }
    throw Error(requestLine(request) + "Weird server reply (the body is longer than its Content-Length)");
}

bool isRedirectStatus(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string formDecode(std::string_view text) { return percentDecoded(text, Plus::Blank); }

}  // namespace brackle::platform

namespace brackle::platform {

namespace {

// How much of a header's value the trace keeps.
constexpr std::size_t kTracedHeaderBytes = 120;

// The headers a trace may show, checked by name; anything else (cookies, authentication
// challenges, whatever a server adds) never reaches it.
constexpr std::string_view kTracedHeaders[] = {
    "Content-Type", "Content-Encoding", "Content-Length", "Transfer-Encoding", "X-Mervane-CLI-Latest", "Location",
};

std::string millis(std::chrono::microseconds time) { return std::to_string(time.count() / 1000) + "ms"; }

// The host of a URL's authority (or of a bare "host:port"), lowered, without brackets or port.
std::string proxyTestHost(std::string_view url) {
    std::string host = asciiLowered(urlHost(url));
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return host;
}

// Whether a NO_PROXY list ("*", or host names and domain suffixes separated by commas) names host.
bool noProxyNames(std::string_view list, const std::string& host) {
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        std::string entry = asciiLowered(trimSpace(list.substr(0, comma)));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        if (entry == "*") return true;
        if (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
        if (entry.empty()) continue;
        if (host == entry || (host.size() > entry.size() && endsWith(host, "." + entry))) return true;
    }
    return false;
}

}  // namespace

std::string traceRequestLine(std::string_view method, std::string_view url, std::size_t bodyBytes) {
    std::string line = "http: " + std::string(method) + " " + traceUrl(url);
    if (bodyBytes > 0) line += " (" + std::to_string(bodyBytes) + " bytes sent)";
    return line;
}

std::string traceHeaders(const HeaderList& headers) {
    std::string out;
    for (std::string_view name : kTracedHeaders) {
        const auto found = std::find_if(headers.begin(), headers.end(),
                                        [&](const auto& header) { return sameHeaderName(header.first, name); });
        if (found == headers.end()) continue;
        if (!out.empty()) out += "; ";
        out += std::string(name) + ": " +
               traceText(name == "Location" ? traceUrl(found->second) : found->second, kTracedHeaderBytes);
    }
    return out;
}

std::string traceProxy(std::string_view proxyUrl) {
    std::string_view rest = proxyUrl;
    const std::size_t scheme = rest.find("://");
    if (scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
    // The last "@" ends the credentials, even where a password holds an unescaped "/" or "?".
    const std::size_t at = rest.rfind('@');
    const bool credentials = at != std::string_view::npos;
    if (credentials) rest.remove_prefix(at + 1);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    return traceText(rest, kTracedHeaderBytes) + (credentials ? " (with credentials)" : "");
}

std::string traceEnvironmentProxy(std::string_view url, const std::function<std::string(const char*)>& variable) {
    const std::string scheme = asciiLowered(urlScheme(url));
    std::vector<const char*> names;
    if (scheme == "http") names = {"http_proxy"};
    if (scheme == "https") names = {"https_proxy", "HTTPS_PROXY"};
    names.insert(names.end(), {"all_proxy", "ALL_PROXY"});
    for (const char* name : names) {
        const std::string proxy = variable(name);
        if (proxy.empty()) continue;
        for (const char* exempt : {"no_proxy", "NO_PROXY"}) {
            const std::string list = variable(exempt);
            if (list.empty()) continue;
            if (noProxyNames(list, proxyTestHost(url))) return std::string("no proxy (") + exempt + " names the host)";
            break;
        }
        return "proxy " + traceProxy(proxy) + " from " + name;
    }
    return "no proxy (none set)";
}

std::string traceAnswerLine(long status, std::chrono::microseconds firstByte, std::chrono::microseconds total,
                            std::size_t wireBytes, const HeaderList& headers) {
    std::string line = "http: " + std::to_string(status) + " after " + millis(total) + " (first byte " +
                       millis(firstByte) + "), " + std::to_string(wireBytes) + " body bytes on the wire";
    const std::string shown = traceHeaders(headers);
    if (!shown.empty()) line += "; " + shown;
    return line;
}

std::string traceBodyLine(std::size_t wireBytes, std::size_t decodedBytes) {
    return "http: body " + std::to_string(wireBytes) + " bytes on the wire, " + std::to_string(decodedBytes) + " decoded";
}

}  // namespace brackle::platform
