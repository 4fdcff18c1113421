#include "platform/http_client.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <cstdlib>
#include <map>
#include <optional>
#include <tuple>

#include "core/ascii.h"
#include "core/error.h"
#include "core/trace.h"
#include "core/url.h"
#include "platform/content_encoding.h"
#include "platform/wide.h"

namespace brackle::platform {

namespace {

using Clock = std::chrono::steady_clock;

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

// What a failure of the system's HTTP service means, in words a user can act on: the reason (in
// the words the Linux client uses where it has them, so that a failure reads the same on both
// systems) and what to do about it, where there is something to do.
struct FailureWords {
    const char* reason;
    const char* advice;  // "" when there is no advice
};

constexpr const char* kInspectingProxy =
    "if a proxy or security program inspects https on this network, add its root certificate to Windows' "
    "trusted root certificates; otherwise check the system's date and time";

FailureWords wordsFor(DWORD code) {
    switch (code) {
        case ERROR_WINHTTP_CANNOT_CONNECT:
            return {"Couldn't connect to server",
                    "check the network connection, the proxy settings (HTTPS_PROXY, NO_PROXY) and the URL's host and port"};
        case ERROR_WINHTTP_CONNECTION_ERROR:
            return {"Failure when receiving data from the peer",
                    "the connection was closed or reset on the way; try again, and check the proxy settings if it persists"};
        case ERROR_WINHTTP_TIMEOUT:
            return {"Timeout was reached", ""};
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
            return {"Couldn't resolve host name", "check the URL's host name and the network connection"};
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
            return {"the secure (TLS) connection could not be set up",
                    "check the system's date and time, that TLS 1.2 or later is enabled in Windows, and that no proxy "
                    "or security program interferes with https"};
        case ERROR_WINHTTP_SECURE_FAILURE:
            return {"the server's certificate was not accepted", kInspectingProxy};
        case ERROR_WINHTTP_SECURE_INVALID_CA:
            return {"the server's certificate was issued by an authority that Windows does not trust", kInspectingProxy};
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
            return {"the server's certificate is for another host name",
                    "check the URL's host name; a proxy that inspects https may also cause this"};
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
            return {"the server's certificate has expired or is not yet valid", "check the system's date and time"};
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
            return {"the server's certificate is not valid", kInspectingProxy};
        case ERROR_WINHTTP_SECURE_CERT_REVOKED:
            return {"the server's certificate has been revoked", "do not use this server until its certificate is replaced"};
        case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
            return {"whether the server's certificate was revoked could not be checked",
                    "allow this machine to reach the certificate authority's revocation lists, or check the proxy settings"};
        case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
            return {"the server asks for a client certificate, which brackle does not send",
                    "connect without the proxy or security program that asks for it"};
        case ERROR_WINHTTP_AUTODETECTION_FAILED:
        case ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR:
        case ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT:
        case ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT:
            return {"the system's automatic proxy configuration failed",
                    "check the proxy settings of Windows, or set HTTPS_PROXY to the proxy's URL"};
        case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW:
        case ERROR_WINHTTP_CHUNKED_ENCODING_HEADER_SIZE_OVERFLOW:
            return {"the server's answer has headers too large to read", ""};
        case ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW:
            return {"the server's answer is too large to read", ""};
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
            return {"Unsupported protocol", ""};
        case ERROR_WINHTTP_INVALID_URL:
            return {"URL using bad/illegal format or missing URL", ""};
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
            return {"Weird server reply", ""};
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return {"Out of memory", ""};
        default:
            return {"Failure", ""};
    }
}

// The most bytes of response headers the system's HTTP service keeps, and the most it reads and
// drops of an answer it does not hand over (a redirect's or an authentication challenge's body).
// Both are set rather than left to the system, whose defaults vary.
constexpr DWORD kMostHeaderBytes = 64 * 1024;
constexpr DWORD kMostDrainBytes = 64 * 1024;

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

// The proxy the environment names for a URL of this scheme, as Linux reads it, or nothing;
// source is set to the variable it came from.
std::optional<ProxySetting> environmentProxy(const std::string& scheme, std::string& source) {
    const wchar_t* name = scheme == "https" ? L"HTTPS_PROXY" : L"HTTP_PROXY";
    std::string proxy = variable(name);
    if (proxy.empty()) {
        name = L"ALL_PROXY";
        proxy = variable(name);
    }
    if (proxy.empty()) return std::nullopt;
    source = utf8FromWide(name);
    return readProxySetting(source, proxy);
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
    // A host written as a number (2130706433, 0x7f.1, 127.1) goes to the system as the address it
    // stands for, so that the host the loopback test passed is the host connected to, never a
    // name for the resolver to look up.
    if (auto address = ipv4Number(utf8FromWide(split.host))) split.host = wideFromUtf8(dottedIpv4(*address));
    split.port = parts.nPort;
    split.target.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    split.target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (split.target.empty()) split.target = L"/";
    return split;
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

// What the system's HTTP service tells of a request as it goes, for the trace: the address
// connected to and why a certificate was refused. Called on the sending thread, as requests are
// synchronous; the context value is the trace.
void CALLBACK onRequestStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID information, DWORD length) {
    const auto* trace = reinterpret_cast<const Trace*>(context);
    if (trace == nullptr || !*trace) return;
    auto text = [&] {
        if (information == nullptr) return std::string();
        const auto* wide = static_cast<const wchar_t*>(information);
        return utf8FromWide(std::wstring_view(wide, ::wcsnlen(wide, length)));
    };
    switch (status) {
        case WINHTTP_CALLBACK_STATUS_CONNECTING_TO_SERVER:
            trace->line("http: connecting to " + traceText(text()));
            break;
        case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER:
            trace->line("http: connected to " + traceText(text()));
            break;
        case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE: {
            const DWORD flags = information != nullptr && length >= sizeof(DWORD) ? *static_cast<const DWORD*>(information) : 0;
            std::string why;
            const std::pair<DWORD, const char*> reasons[] = {
                {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, "revocation could not be checked"},
                {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, "invalid certificate"},
                {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, "certificate revoked"},
                {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, "authority not trusted"},
                {WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, "name does not match"},
                {WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, "certificate expired or not yet valid"},
                {WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE, "certificate not for servers"},
                {WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, "TLS error"},
            };
            for (const auto& [flag, words] : reasons) {
                if ((flags & flag) == 0) continue;
                if (!why.empty()) why += ", ";
                why += words;
            }
            trace->line("http: TLS failure: " + (why.empty() ? std::string("no reason given") : why));
            break;
        }
        default:
            break;
    }
}

// The TLS version the system's service negotiated, where it tells it (Windows 10 2004 and later
// answer WINHTTP_OPTION_SECURITY_INFO, whose first member names the protocol); "" elsewhere.
std::string tlsVersion(HINTERNET request) {
    constexpr DWORD kSecurityInfo = 151;
    alignas(DWORD) unsigned char info[512] = {};
    DWORD size = sizeof info;
    if (!::WinHttpQueryOption(request, kSecurityInfo, info, &size) || size < sizeof(DWORD)) return {};
    DWORD protocol = 0;
    std::memcpy(&protocol, info, sizeof protocol);
    if ((protocol & 0x3000) != 0) return "TLSv1.3";
    if ((protocol & 0xC00) != 0) return "TLSv1.2";
    if ((protocol & 0x300) != 0) return "TLSv1.1";
    if ((protocol & 0xC0) != 0) return "TLSv1.0";
    return {};
}

std::chrono::microseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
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

HttpClient::HttpClient(const Trace& trace) : trace_(trace), impl_(std::make_unique<Impl>()) {}
HttpClient::~HttpClient() = default;

HttpResponse HttpClient::send(const HttpRequest& request) {
    const Clock::time_point started = Clock::now();
    const Clock::time_point deadline = started + request.timeout;
    auto failure = [&](DWORD code) {
        // Past the deadline, whatever step gave up gave up on it. Every step's own time-out is a
        // share of what is left before the deadline, so a socket's time-out (which some stacks
        // report as Winsock's code rather than WinHTTP's) is the deadline's doing too.
        if (Clock::now() >= deadline || code == WSAETIMEDOUT) code = ERROR_WINHTTP_TIMEOUT;
        const FailureWords words = wordsFor(code);
        if (trace_) {
            trace_.line("http: ended after " + traceMillis(Clock::now() - started) + ": " + words.reason + " (error " +
                        std::to_string(code) + ")");
        }
        std::string message = requestLine(request) + words.reason + " (" + systemMessage(code) + ")";
        if (*words.advice != '\0') message += std::string(" \u2014 ") + words.advice;
        return Error(message);
    };
    if (hasBlankOrControl(request.url)) throw Error(blankOrControlRefused(request, request.url));
    std::string url = request.url;
    std::string method = request.method;
    bool sendBody = method == "POST";
    bool withAuthorization = true;
    const std::string firstOrigin = urlOrigin(url);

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
        std::string proxySource;
        const bool loopback = isLoopbackHost(host);
        if (trace_) trace_.line(traceRequestLine(method, url, sendBody ? request.body.size() : 0));
        if (loopback || exemptFromProxy(host)) {
            route = Route::Direct;
        } else {
            try {
                if (auto fromEnvironment = environmentProxy(scheme, proxySource)) named = std::move(*fromEnvironment);
            } catch (const Error& unusable) {
                throw Error(requestLine(request) + unusable.message());
            }
            // The user information stays out of the name, which WinHTTP would not read; the
            // credentials answer the proxy's 407 instead.
            if (!named.server.empty()) route = Route::Named;
        }
        if (trace_) {
            std::string way;
            if (route == Route::Direct) way = loopback ? "no proxy (loopback host)" : "no proxy (NO_PROXY names the host)";
            if (route == Route::System) way = "the system's proxy settings (none set in the environment)";
            if (route == Route::Named) {
                way = "proxy " + traceText(named.server) + (named.user.empty() && named.password.empty() ? "" : " (with credentials)") +
                      " from " + proxySource;
            }
            trace_.line("http: " + way);
            if (scheme == "https") trace_.line("http: CA certificates: the system store");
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
        // Endless headers must end the exchange, not fill the memory.
        DWORD headerLimit = static_cast<DWORD>(std::min<std::size_t>(kMostHeaderBytes, request.maxResponseBytes));
        ::WinHttpSetOption(handle.handle, WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, &headerLimit, sizeof headerLimit);
        DWORD drainLimit = kMostDrainBytes;
        ::WinHttpSetOption(handle.handle, WINHTTP_OPTION_MAX_RESPONSE_DRAIN_SIZE, &drainLimit, sizeof drainLimit);
        if (trace_) {
            trace_.line("http: options: redirects followed by brackle, not the system; at most " + std::to_string(headerLimit) +
                        " header bytes, " + std::to_string(drainLimit) + " drained; every step's time-out a share of the deadline");
            DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&trace_);
            ::WinHttpSetOption(handle.handle, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
            ::WinHttpSetStatusCallback(handle.handle, onRequestStatus,
                                       WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER | WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);
        }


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
        const Clock::time_point hopStart = Clock::now();
        std::chrono::microseconds firstByte{0};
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
            firstByte = since(hopStart);
            if (response.status == 407 && tryAgainFor(Challenge::ProxyCredentials, tried, named) &&
                giveProxyCredentials(handle.handle, named)) {
                if (trace_) trace_.line("http: 407 from the proxy; asking again with the proxy URL's credentials");
                tried.gaveProxyCredentials = true;
                continue;
            }
            break;
        }
        if (trace_ && scheme == "https") {
            const std::string version = tlsVersion(handle.handle);
            trace_.line("http: TLS version " + (version.empty() ? std::string("not reported by the system") : version));
        }
        if (headerBytes > request.maxResponseBytes) throw Error(answerTooLarge(request));
        const long status = response.status;
        const std::string location = response.header("Location");
        if (isRedirectStatus(status) && !location.empty()) {
            // The target checked is the target followed: resolved here, and sent as it reads.
            const std::string target = resolveReference(url, location);
            std::string refusal;
            if (auto why = redirectRefusal(url, target)) {
                refusal = redirectRefused(request, target, *why);
            } else if (hasBlankOrControl(target)) {
                refusal = blankOrControlRefused(request, target);
            } else if (hop >= kMostRedirects) {
                refusal = requestLine(request) + "Number of redirects hit maximum amount";
            }
            if (trace_) {
                trace_.line(traceAnswerLine(status, firstByte, since(hopStart), 0, response.headers));
                trace_.line("http: redirect to " + traceUrl(target) + (refusal.empty() ? " followed" : " refused"));
            }
            if (!refusal.empty()) throw Error(refusal);
            url = target;
            method = redirectedMethod(status, method);
            sendBody = method == "POST";
            withAuthorization = withAuthorization && urlOrigin(url) == firstOrigin;
            continue;
        }

        // The final answer: headers to the caller, then the body within the limit. A compressed
        // body is never larger than its decoding, so the limit holds for it as it arrives.
        const std::string encoding = response.header("Content-Encoding");
        // A malformed length is refused as such, before it is read as a (huge) number.
        const std::string length = response.header("Content-Length");
        if (response.header("Transfer-Encoding").empty() && length.find_first_not_of("0123456789") != std::string::npos) {
            throw Error(requestLine(request) + "Weird server reply (Invalid Content-Length: value)");
        }
        const unsigned long long declared = std::strtoull(length.c_str(), nullptr, 10);
        if (encoding.empty() && declared > request.maxResponseBytes) throw Error(answerTooLarge(request));
        constexpr unsigned long long kMostReserved = 64ULL << 20;
        response.body.reserve(
            static_cast<std::size_t>(std::min<unsigned long long>({declared, kMostReserved, request.maxResponseBytes})));
        if (request.onHeaders) request.onHeaders(response.status, response.headers);
        // The answer ends at its declared length, as libcurl ends it: what a server sends past it
        // belongs to no answer.
        const bool framedByLength = response.header("Transfer-Encoding").empty() && !length.empty();
        while (!framedByLength || response.body.size() < declared) {
            // A server that sends a byte now and then must not hold the request past its limit.
            if (!limitToDeadline(handle.handle, deadline)) throw failure(ERROR_WINHTTP_TIMEOUT);
            DWORD available = 0;
            if (!::WinHttpQueryDataAvailable(handle.handle, &available)) throw failure(::GetLastError());
            if (available == 0) break;
            const std::size_t before = response.body.size();
            if (framedByLength) available = static_cast<DWORD>(std::min<unsigned long long>(available, declared - before));
            if (headerBytes + before + available > request.maxResponseBytes) throw Error(answerTooLarge(request));
            char* into = response.body.appendUninitialised(available);
            DWORD got = 0;
            if (!::WinHttpReadData(handle.handle, into, available, &got)) {
                throw failure(::GetLastError());
            }
            response.body.truncate(before + got);
            if (got == 0) break;
        }
        // A body cut short, or a length that other lengths contradict, is refused here, as libcurl
        // refuses it.
        checkDeclaredLength(request, response, method, response.body.size());
        const std::size_t received = response.body.size();
        if (trace_) trace_.line(traceAnswerLine(status, firstByte, since(hopStart), received, response.headers));
        decodeBody(request, response, headerBytes);
        if (trace_) trace_.line(traceBodyLine(received, response.body.size()));
        return response;
    }
}

}  // namespace brackle::platform
