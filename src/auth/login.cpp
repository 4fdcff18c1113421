#include "auth/login.h"

#include <iostream>
#include <random>
#include <system_error>
#include <thread>

#include "auth/auth_client.h"
#include "auth/credentials_store.h"
#include "auth/signin.h"
#include "core/text.h"
#include "platform/crypto.h"
#include "platform/http_client.h"
#include "platform/process.h"
#include "settings/settings.h"

namespace brackle {

namespace {

constexpr std::chrono::seconds kSignInTimeout{300};
// How much of the text of a callback's error reaches the message, as for a server's error text.
constexpr std::size_t kServerTextCut = 300;

// The state must match byte for byte; comparing in constant time gives a local observer nothing
// to measure.
bool sameState(std::string_view got, std::string_view expected) {
    if (got.size() != expected.size()) return false;
    // Every byte is looked at whatever the earlier ones held; volatile keeps the compiler from
    // ending the loop at the first difference.
    volatile unsigned char difference = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        difference = static_cast<unsigned char>(difference | (got[i] ^ expected[i]));
    }
    return difference == 0;
}

// Text that arrived in a URL goes into a terminal message: on one line, cut, and unable to drive
// the terminal.
std::string oneLine(std::string_view text) { return terminalSafe(cutBytes(text, kServerTextCut), LineBreaks::Escape); }

// The process's own standard input lives as long as the process and may never deliver a line,
// so its reader is let go; any other stream belongs to a caller who will destroy it.
ReaderEnd readerEndFor(const std::istream& input) {
    return &input == &std::cin ? ReaderEnd::Abandon : ReaderEnd::Await;
}

// A thread that is joined, if still joinable, on every way out of its scope.
struct AwaitedThread {
    std::thread thread;
    ~AwaitedThread() {
        if (thread.joinable()) thread.join();
    }
};

void printSignedIn(Context& ctx, const Credentials& session) {
    const std::string path = credentialsPath(ctx.env);
    if (!session.organizations.empty()) {
        ctx.io.out << "Signed in to " << session.organizations.size()
                   << " organizations. Current organization: "
                   << terminalSafe(session.activeOrganization, LineBreaks::Escape) << ".\n"
                   << "Switch locally with `brackle org <slug>`. Credentials stored in " << path << " (mode 0600).\n";
    } else {
        ctx.io.out << "Signed in. Credentials stored in " << path << " (mode 0600).\n";
    }
}

}  // namespace

OauthResultQueue::OauthResultQueue() : OauthResultQueue(std::make_shared<WakeUp>()) {}

OauthResultQueue::OauthResultQueue(std::shared_ptr<WakeUp> wakeUp)
    : wakeUp_(std::move(wakeUp)), slot_(std::make_shared<Slot>()) {}

OauthResultQueue OauthResultQueue::sibling() const { return OauthResultQueue(wakeUp_); }

bool OauthResultQueue::tryPut(OauthLoginResult result) const {
    {
        std::lock_guard<std::mutex> lock(wakeUp_->mutex);
        if (slot_->item) return false;
        slot_->item = std::move(result);
    }
    wakeUp_->ready.notify_all();
    return true;
}

std::optional<OauthLoginResult> OauthResultQueue::tryTake() const {
    std::lock_guard<std::mutex> lock(wakeUp_->mutex);
    return std::exchange(slot_->item, std::nullopt);
}

std::optional<OauthLoginResult> OauthResultQueue::takeFirst(const OauthResultQueue& a, const OauthResultQueue& b,
                                                            std::chrono::steady_clock::time_point deadline) {
    if (a.wakeUp_ != b.wakeUp_) throw Error("internal error: a wait over queues that do not share a wake-up");
    std::unique_lock<std::mutex> lock(a.wakeUp_->mutex);
    bool ready = a.wakeUp_->ready.wait_until(lock, deadline, [&] { return a.slot_->item || b.slot_->item; });
    if (!ready) return std::nullopt;
    Slot* chosen = a.slot_.get();
    if (a.slot_->item && b.slot_->item) {
        // Neither source has priority when both answered.
        if (std::random_device{}() % 2 == 1) chosen = b.slot_.get();
    } else if (!a.slot_->item) {
        chosen = b.slot_.get();
    }
    return std::exchange(chosen->item, std::nullopt);
}

std::string base64Url(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += kAlphabet[v & 63];
    }
    std::size_t left = bytes.size() - i;
    if (left > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (left == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        if (left == 2) out += kAlphabet[v >> 6 & 63];
    }
    return out;
}

std::string randomURLSafe(std::size_t n) {
    return base64Url(platform::randomBytes(n));
}

std::string pkceChallenge(std::string_view verifier) {
    return base64Url(platform::sha256(verifier));
}

std::pair<std::string, std::string> pkce() {
    std::string verifier = randomURLSafe(48);
    std::string challenge = pkceChallenge(verifier);
    return {std::move(verifier), std::move(challenge)};
}

std::string authorizationURL(const ServerMetadata& metadata, std::string_view clientID, std::string_view redirectURI,
                             std::string_view state, std::string_view challenge) {
    return metadata.authorization + "?" +
           platform::formEncode({
               {"response_type", "code"},
               {"client_id", std::string(clientID)},
               {"redirect_uri", std::string(redirectURI)},
               {"scope", "mcp"},
               {"org_access", "all"},
               {"state", std::string(state)},
               {"code_challenge", std::string(challenge)},
               {"code_challenge_method", "S256"},
               {"brackle_cli_fallback", "1"},
           });
}

void deliverResult(const OauthResultQueue& callbackQueue, OauthLoginResult result) {
    // Only the first result counts; a reload or a stray request must not block the server.
    callbackQueue.tryPut(std::move(result));
}

platform::LoopbackResponse handleCallback(const platform::LoopbackRequest& request, std::string_view expectedState,
                                          const OauthResultQueue& callbackQueue) {
    platform::LoopbackResponse answer;
    OauthLoginResult result;
    if (std::string error = request.param("error"); !error.empty()) {
        answer.status = 400;
        answer.body = "authorization failed: " + error + "\n";
        result.err = Error("authorization denied: " + oneLine(error) + " " + oneLine(request.param("error_description")));
    } else if (!sameState(request.param("state"), expectedState)) {
        answer.status = 400;
        answer.body = "state mismatch\n";
        result.err = Error("state mismatch \u2014 the callback did not come from this login");
    } else {
        answer.contentType = "text/html; charset=utf-8";
        answer.body = "<!doctype html><p>Brackle CLI is signed in. You can close this tab.";
        result.code = request.param("code");
    }
    deliverResult(callbackQueue, std::move(result));
    return answer;
}

void readFallbackCode(std::istream& input, const OauthResultQueue& fallbackQueue) {
    std::string line;
    std::getline(input, line);
    std::string code(trimSpace(line));
    if (!code.empty()) {
        fallbackQueue.tryPut({code, std::nullopt});
    } else if (input.bad()) {
        fallbackQueue.tryPut({"", wrapError("could not read fallback code: ", Error("read error on standard input"))});
    }
}

std::string waitForOAuthResult(const OauthResultQueue& callbackQueue, std::istream& input,
                               std::chrono::milliseconds timeout, ReaderEnd readerEnd) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    OauthResultQueue fallbackQueue = callbackQueue.sibling();
    // The reader must not flush a tied output stream from its own thread while this one writes.
    input.tie(nullptr);
    AwaitedThread reader;
    try {
        reader.thread = std::thread([&input, fallbackQueue] { readFallbackCode(input, fallbackQueue); });
    } catch (const std::system_error& failure) {
        throw Error(std::string("could not start the fallback reader: ") + failure.what());
    }
    if (readerEnd == ReaderEnd::Abandon) reader.thread.detach();
    std::optional<OauthLoginResult> result = OauthResultQueue::takeFirst(callbackQueue, fallbackQueue, deadline);
    if (!result) throw Error("timed out waiting for the browser callback or fallback code");
    if (result->err) throw *result->err;
    return result->code;
}

void openBrowser(const std::string& url) noexcept {
    // The opener would also start programs or open local files for other schemes.
    std::string_view scheme(url);
    scheme = scheme.substr(0, scheme.find(':'));
    std::string lower;
    for (char c : scheme) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower != "https" && lower != "http") return;
    platform::openUrl(url);
}

void login(Context& ctx) {
    ServerMetadata metadata;
    try {
        metadata = discoverServer(ctx);
        // Only sign-in sends the user there; a refresh, which also discovers, does not need it.
        requireProtectedEndpoint("authorization endpoint", metadata.authorization);
    } catch (const Error& cause) {
        throw wrapError("could not discover the authorization server: ", cause);
    }

    platform::LoopbackServer server;
    const std::string redirectURI = "http://127.0.0.1:" + std::to_string(server.port()) + "/callback";

    std::string clientID;
    try {
        clientID = registerClient(ctx, metadata, redirectURI);
    } catch (const Error& cause) {
        throw wrapError("client registration failed: ", cause);
    }

    auto [verifier, challenge] = pkce();
    const std::string state = randomURLSafe(24);
    const std::string url = authorizationURL(metadata, clientID, redirectURI, state, challenge);

    OauthResultQueue callbackQueue;
    server.serve([state, callbackQueue](const platform::LoopbackRequest& request) {
        return handleCallback(request, state, callbackQueue);
    });

    ctx.io.out << "Opening your browser to sign in. If it does not open, visit:\n"
               << "  " << terminalSafe(url, LineBreaks::Escape) << "\n";
    ctx.io.out.flush();
    openBrowser(url);
    ctx.io.out << "If the browser cannot return to the CLI, paste the fallback code shown there and press Enter.\n"
               << "Fallback code: ";
    ctx.io.out.flush();

    std::string code;
    try {
        code = waitForOAuthResult(callbackQueue, ctx.io.in, kSignInTimeout, readerEndFor(ctx.io.in));
    } catch (const Error&) {
        ctx.io.out << "\n";
        throw;
    }
    ctx.io.out << "\n";

    Credentials session;
    try {
        session = exchange(ctx, metadata,
                           {
                               {"grant_type", "authorization_code"},
                               {"code", code},
                               {"code_verifier", verifier},
                               {"client_id", clientID},
                               {"redirect_uri", redirectURI},
                           });
    } catch (const Error& cause) {
        throw wrapError("token exchange failed: ", cause);
    }
    {
        // A refresh in another process must not write the old session back over this one.
        CredentialsLock lock(ctx);
        saveCredentials(ctx, session);
    }
    printSignedIn(ctx, session);
}

}  // namespace brackle
