#include "platform/http_client.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <tuple>

#include "core/ascii.h"
#include "core/error.h"
#include "core/url.h"
#include "platform/content_encoding.h"
#include "platform/wide.h"

namespace brackle::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMostRedirects = 10;

// Closes a WinHTTP handle on every way out.
struct InternetHandle {
    HINTERNET handle = nullptr;
    InternetHandle() = default;
    explicit InternetHandle(HINTERNET h) : handle(h) {}
    InternetHandle(InternetHandle&& other) noexcept : handle(other.handle) { other.handle = nullptr; }
    InternetHandle& operator=(InternetHandle&& other) noexcept {
        std::swap(handle, other.handle);
        return *this;
    }
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    ~InternetHandle() {
        if (handle != nullptr) ::WinHttpCloseHandle(handle);
    }
};

// The reasons in the words the Linux client uses, so that a failure reads the same on both
// systems; the system's own text follows in brackets.
std::string reasonOf(DWORD code) {
    switch (code) {
        case ERROR_WINHTTP_CANNOT_CONNECT:
        case ERROR_WINHTTP_CONNECTION_ERROR:
            return code == ERROR_WINHTTP_CANNOT_CONNECT ? "Couldn't connect to server"
                                                         : "Failure when receiving data from the peer";
        case ERROR_WINHTTP_TIMEOUT:
            return "Timeout was reached";
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
            return "Couldn't resolve host name";
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_INVALID_CA:
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_REVOKED:
            return "SSL peer certificate or SSH remote key was not OK";
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
            return "Unsupported protocol";
        case ERROR_WINHTTP_INVALID_URL:
            return "URL using bad/illegal format or missing URL";
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
            return "Weird server reply";
        default:
            return "Failure";
    }
}

std::string variable(const wchar_t* name) {
    DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return {};
    std::wstring value(size, L'\0');
    size = ::GetEnvironmentVariableW(name, value.data(), size);
    value.resize(size);
    return utf8FromWide(value);
}

// Whether NO_PROXY (comma-separated host names or domain suffixes, "*" for all) exempts host.
bool exemptFromProxy(std::string host) {
    std::string list = variable(L"NO_PROXY");
    if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        std::string entry = asciiLowered(list.substr(start, end - start));
        start = end + 1;
        entry.erase(0, entry.find_first_not_of(" \t"));
        entry.erase(entry.find_last_not_of(" \t") + 1);
        if (entry.empty()) continue;
        if (entry == "*") return true;
        if (entry.front() == '.') entry.erase(0, 1);
        if (host == entry || (host.size() > entry.size() && host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
                              host[host.size() - entry.size() - 1] == '.')) {
            return true;
        }
    }
    return false;
}

// The proxy the environment names for a URL of this scheme, as Linux reads it, or nothing.
std::optional<ProxySetting> environmentProxy(const std::string& scheme) {
    const wchar_t* name = scheme == "https" ? L"HTTPS_PROXY" : L"HTTP_PROXY";
    std::string proxy = variable(name);
    if (proxy.empty()) {
        name = L"ALL_PROXY";
        proxy = variable(name);
    }
    if (proxy.empty()) return std::nullopt;
    return readProxySetting(utf8FromWide(name), proxy);
}

// Answers a proxy's 407 with the credentials of the proxy setting, in the strongest scheme the
// proxy offers.
bool giveProxyCredentials(HINTERNET request, const ProxySetting& proxy) {
    DWORD supported = 0, first = 0, target = 0;
    if (!::WinHttpQueryAuthSchemes(request, &supported, &first, &target)) return false;
    DWORD scheme = 0;
    for (DWORD candidate : {WINHTTP_AUTH_SCHEME_NEGOTIATE, WINHTTP_AUTH_SCHEME_NTLM, WINHTTP_AUTH_SCHEME_DIGEST,
                            WINHTTP_AUTH_SCHEME_BASIC}) {
        if ((supported & candidate) != 0) {
            scheme = candidate;
            break;
        }
    }
    if (scheme == 0) return false;
    const std::wstring user = wideFromUtf8(proxy.user);
    const std::wstring password = wideFromUtf8(proxy.password);
    return ::WinHttpSetCredentials(request, WINHTTP_AUTH_TARGET_PROXY, scheme, user.c_str(), password.c_str(),
                                   nullptr) != FALSE;
}

// The pieces of a URL that WinHTTP takes apart.
struct UrlParts {
    std::string scheme;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring target;  // path and query
};

std::optional<UrlParts> splitUrl(const std::string& url) {
    std::wstring wide = wideFromUtf8(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength =
        static_cast<DWORD>(-1);
    if (!::WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) return std::nullopt;
    UrlParts split;
    split.scheme = asciiLowered(utf8FromWide(std::wstring_view(parts.lpszScheme, parts.dwSchemeLength)));
    split.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    split.port = parts.nPort;
    split.target.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    split.target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (split.target.empty()) split.target = L"/";
    return split;
}

// scheme://host:port of a URL, for telling whether a redirect leaves the origin.
std::string originOf(const std::string& url) {
    auto parts = splitUrl(url);
    if (!parts) return url;
    return parts->scheme + "://" + asciiLowered(utf8FromWide(parts->host)) + ":" + std::to_string(parts->port);
}

// The absolute URL a Location value points to, seen from the URL that answered with it.
std::string resolveLocation(const std::string& base, const std::string& location) {
    if (!urlScheme(location).empty()) return location;
    const std::string scheme = urlScheme(base);
    const std::size_t authorityStart = base.find("://") + 3;
    if (location.rfind("//", 0) == 0) return scheme + ":" + location;
    std::size_t pathStart = base.find_first_of("/?#", authorityStart);
    const std::string origin = base.substr(0, pathStart);
    if (!location.empty() && location.front() == '/') return origin + location;
    std::string path = pathStart == std::string::npos ? "/" : base.substr(pathStart);
    path = path.substr(0, path.find_first_of("?#"));
    if (!location.empty() && location.front() == '?') return origin + path + location;
    return origin + path.substr(0, path.rfind('/') + 1) + location;
}

std::string queryText(HINTERNET request, DWORD what) {
    DWORD size = 0;
    ::WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
    std::wstring text(size / sizeof(wchar_t), L'\0');
    if (!::WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                               WINHTTP_NO_HEADER_INDEX)) {
        return {};
    }
    text.resize(size / sizeof(wchar_t));
    return utf8FromWide(text);
}

// The status line and header lines of the answer, as received.
void readHeaders(HINTERNET request, HttpResponse& response, std::size_t& headerBytes) {
    DWORD status = 0;
    DWORD size = sizeof status;
    ::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                          &status, &size, WINHTTP_NO_HEADER_INDEX);
    response.status = static_cast<long>(status);
    response.headers.clear();
    const std::string raw = queryText(request, WINHTTP_QUERY_RAW_HEADERS_CRLF);
    headerBytes = 0;
    std::size_t start = raw.find("\r\n");  // after the status line
    while (start != std::string::npos && start + 2 < raw.size()) {
        start += 2;
        std::size_t end = raw.find("\r\n", start);
        std::string_view line(raw.data() + start, (end == std::string::npos ? raw.size() : end) - start);
        start = end;
        if (line.empty()) continue;
        headerBytes += line.size() + 2;
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
}

int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 1, 0x7fffffff));
}

// Gives the next blocking call on request no more than the time left before the deadline. Each
// WinHTTP time-out covers one step, so they are set afresh before every call: the name lookup,
// the connection and the sending of one WinHttpSendRequest share what is left, and every wait
// for the answer or for more of the body gets what remains then. False once the deadline passed.
bool limitToDeadline(HINTERNET request, Clock::time_point deadline) {
    if (Clock::now() >= deadline) return false;
    const int left = remainingMs(deadline);
    const int share = std::max(1, left / 3);
    ::WinHttpSetTimeouts(request, share, share, share, left);
    DWORD response = static_cast<DWORD>(left);
    ::WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response, sizeof response);
    return true;
}

}  // namespace

// How a request reaches its host.
enum class Route {
    System,  // the system's proxy settings (automatic configuration included)
    Direct,  // no proxy: this machine, or a host NO_PROXY names
    Named,   // the proxy the environment names
};

struct HttpClient::Impl {
    // One session per way out, since a session holds its proxy; WinHTTP keeps the sockets of a
    // connection handle open between requests, so one connection handle per origin and route.
    std::map<std::pair<Route, std::wstring>, InternetHandle> sessions;
    std::map<std::tuple<Route, std::wstring, std::string, std::wstring, INTERNET_PORT>, InternetHandle> connections;

    HINTERNET sessionHandle(Route route, const std::wstring& proxy) {
        InternetHandle& session = sessions[{route, proxy}];
        if (session.handle != nullptr) return session.handle;
        if (route == Route::Named) {
            session.handle = ::WinHttpOpen(L"brackle", WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.c_str(),
                                           WINHTTP_NO_PROXY_BYPASS, 0);
        } else if (route == Route::Direct) {
            session.handle = ::WinHttpOpen(L"brackle", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                           WINHTTP_NO_PROXY_BYPASS, 0);
        } else {
            // The system's proxy settings (including automatic configuration) where the system
            // offers them; the older default otherwise.
            session.handle = ::WinHttpOpen(L"brackle", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                           WINHTTP_NO_PROXY_BYPASS, 0);
            if (session.handle == nullptr) {
                session.handle = ::WinHttpOpen(L"brackle", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                               WINHTTP_NO_PROXY_BYPASS, 0);
            }
        }
        if (session.handle == nullptr) throw Error("cannot start the HTTP client: " + systemMessage(::GetLastError()));
        return session.handle;
    }

    HINTERNET connection(Route route, const std::wstring& proxy, const UrlParts& parts) {
        auto key = std::make_tuple(route, proxy, parts.scheme, parts.host, parts.port);
        auto found = connections.find(key);
        if (found != connections.end()) return found->second.handle;
        HINTERNET connect = ::WinHttpConnect(sessionHandle(route, proxy), parts.host.c_str(), parts.port, 0);
        if (connect == nullptr) return nullptr;
        connections.emplace(key, InternetHandle(connect));
        return connect;
    }
};

HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) {}
HttpClient::~HttpClient() = default;

HttpResponse HttpClient::send(const HttpRequest& request) {
    const Clock::time_point deadline = Clock::now() + request.timeout;
    auto failure = [&](DWORD code) {
        // Past the deadline, whatever step gave up (a socket's own time-out included) gave up on it.
        if (Clock::now() >= deadline) code = ERROR_WINHTTP_TIMEOUT;
        return Error(request.method + " " + request.url + ": " + reasonOf(code) + " (" + systemMessage(code) + ")");
    };
    std::string url = request.url;
    std::string method = request.method;
    bool sendBody = method == "POST";
    bool withAuthorization = true;
    const std::string firstOrigin = originOf(url);

    for (int hop = 0;; ++hop) {
        const std::string scheme = urlScheme(url);
        if (scheme != "http" && scheme != "https") throw failure(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
        auto parts = splitUrl(url);
        if (!parts) throw failure(ERROR_WINHTTP_INVALID_URL);

        // A proxy, which may be on another machine, must not see what is sent to this one. Other
        // hosts go through the environment's proxy as on Linux, else the system's.
        const std::string host = urlHost(url);
        Route route = Route::System;
        ProxySetting named;
        if (isLoopbackHost(host) || exemptFromProxy(host)) {
            route = Route::Direct;
        } else {
            try {
                if (auto fromEnvironment = environmentProxy(scheme)) named = std::move(*fromEnvironment);
            } catch (const Error& unusable) {
                throw Error(request.method + " " + request.url + ": " + unusable.message());
            }
            // The user information stays out of the name, which WinHTTP would not read; the
            // credentials answer the proxy's 407 instead.
            if (!named.server.empty()) route = Route::Named;
        }
        HINTERNET connect = impl_->connection(route, wideFromUtf8(named.server), *parts);
        if (connect == nullptr) throw failure(::GetLastError());
        InternetHandle handle(::WinHttpOpenRequest(connect, wideFromUtf8(method).c_str(), parts->target.c_str(),
                                                   nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                   WINHTTP_FLAG_ESCAPE_DISABLE |
                                                       (scheme == "https" ? WINHTTP_FLAG_SECURE : 0)));
        if (handle.handle == nullptr) throw failure(::GetLastError());
        // Redirects are followed here, one by one, so that each target passes the policy and the
        // Authorization header stays with its origin.
        DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        ::WinHttpSetOption(handle.handle, WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects);


        std::wstring headers;
        bool ownEncoding = false;
        for (const auto& [name, value] : request.headers) {
            if (!withAuthorization && sameHeaderName(name, "Authorization")) continue;
            if (!sendBody && sameHeaderName(name, "Content-Type")) continue;
            ownEncoding = ownEncoding || sameHeaderName(name, "Accept-Encoding");
            headers += wideFromUtf8(name + ": " + value) + L"\r\n";
        }
        // Compressed answers arrive as they are and are decoded whole at the end (decodeContent).
        if (!ownEncoding) headers += wideFromUtf8("Accept-Encoding: " + std::string(kAcceptedEncodings)) + L"\r\n";
        const std::string_view body = sendBody ? std::string_view(request.body) : std::string_view();
        HttpResponse response;
        std::size_t headerBytes = 0;
        TriesSoFar tried;
        while (true) {
            if (!limitToDeadline(handle.handle, deadline)) throw failure(ERROR_WINHTTP_TIMEOUT);
            bool answered = ::WinHttpSendRequest(handle.handle, headers.c_str(), static_cast<DWORD>(headers.size()),
                                                 const_cast<char*>(body.data()), static_cast<DWORD>(body.size()),
                                                 static_cast<DWORD>(body.size()), 0);
            if (answered) {
                if (!limitToDeadline(handle.handle, deadline)) throw failure(ERROR_WINHTTP_TIMEOUT);
                answered = ::WinHttpReceiveResponse(handle.handle, nullptr);
            }
            if (!answered) {
                const DWORD code = ::GetLastError();
                // An optional client certificate (a server, or a proxy that inspects TLS): none
                // is sent, as the certificate is optional, and the request goes again.
                if (code == ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED &&
                    tryAgainFor(Challenge::ClientCertificate, tried, named)) {
                    ::WinHttpSetOption(handle.handle, WINHTTP_OPTION_CLIENT_CERT_CONTEXT,
                                       WINHTTP_NO_CLIENT_CERT_CONTEXT, 0);
                    tried.declinedClientCertificate = true;
                    continue;
                }
                throw failure(code);
            }
            readHeaders(handle.handle, response, headerBytes);
            if (response.status == 407 && tryAgainFor(Challenge::ProxyCredentials, tried, named) &&
                giveProxyCredentials(handle.handle, named)) {
                tried.gaveProxyCredentials = true;
                continue;
            }
            break;
        }
        if (headerBytes > request.maxResponseBytes) throw Error(answerTooLarge(request));
        const long status = response.status;
        const std::string location = response.header("Location");
        if ((status == 301 || status == 302 || status == 303 || status == 307 || status == 308) && !location.empty()) {
            if (!isRedirectAllowed(url, location)) throw Error(redirectRefused(request, location));
            if (hop >= kMostRedirects) {
                throw Error(request.method + " " + request.url + ": Number of redirects hit maximum amount");
            }
            url = resolveLocation(url, location);
            // As browsers do: a POST answered with 301, 302 or 303 is followed by a GET.
            if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
                method = "GET";
                sendBody = false;
            }
            withAuthorization = withAuthorization && originOf(url) == firstOrigin;
            continue;
        }

        // The final answer: headers to the caller, then the body within the limit. A compressed
        // body is never larger than its decoding, so the limit holds for it as it arrives.
        const std::string encoding = response.header("Content-Encoding");
        const unsigned long long declared = std::strtoull(response.header("Content-Length").c_str(), nullptr, 10);
        if (encoding.empty() && declared > request.maxResponseBytes) throw Error(answerTooLarge(request));
        constexpr unsigned long long kMostReserved = 64ULL << 20;
        response.body.reserve(
            static_cast<std::size_t>(std::min<unsigned long long>({declared, kMostReserved, request.maxResponseBytes})));
        if (request.onHeaders) request.onHeaders(response.status, response.headers);
        while (true) {
            // A server that sends a byte now and then must not hold the request past its limit.
            if (!limitToDeadline(handle.handle, deadline)) throw failure(ERROR_WINHTTP_TIMEOUT);
            DWORD available = 0;
            if (!::WinHttpQueryDataAvailable(handle.handle, &available)) throw failure(::GetLastError());
            if (available == 0) break;
            const std::size_t before = response.body.size();
            if (headerBytes + before + available > request.maxResponseBytes) throw Error(answerTooLarge(request));
            char* into = response.body.appendUninitialised(available);
            DWORD got = 0;
            if (!::WinHttpReadData(handle.handle, into, available, &got)) {
                throw failure(::GetLastError());
            }
            response.body.truncate(before + got);
            if (got == 0) break;
        }
        decodeBody(request, response, headerBytes);
        return response;
    }
}

}  // namespace brackle::platform
