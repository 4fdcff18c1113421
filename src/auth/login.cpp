/*
 * Runs the browser sign-in from discovery to a stored session. A local listener is opened, a
 * client is registered for its port, and the user is sent to the authorization URL; the code then
 * arrives through the callback or as a pasted line, and is exchanged for credentials that are
 * saved under the session lock. The client ID, redirect URI and PKCE verifier are made once per
 * attempt and reused, because the exchange must match the authorization request. Errors from
 * discovery, registration and exchange are rethrown with the failed step named in front.
 */
#include "auth/login.h"

#include <iostream>

#include "auth/credentials_store.h"
#include "auth/pkce.h"
#include "auth/signin_wait.h"
#include "core/ascii.h"
#include "core/terminal_text.h"
#include "core/text.h"
#include "platform/http_client.h"
#include "platform/process.h"
#include "settings/settings.h"

namespace brackle {

namespace {

// Five minutes for the user to finish in the browser or paste the code.
constexpr std::chrono::seconds kSignInTimeout{300};

// The process's own standard input lives as long as the process and may never deliver a line,
// so its reader is let go; any other stream belongs to a caller who will destroy it.
ReaderEnd readerEndFor(const std::istream& input) {
    // Compares addresses, so a different stream object that shares std::cin's buffer still counts
    // as the caller's own.
    return &input == &std::cin ? ReaderEnd::Abandon : ReaderEnd::Await;
}

void printSignedIn(Context& ctx, const Credentials& session) {
    const std::string path = ctx.paths.credentials;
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

std::string authorizationUrl(const ServerMetadata& metadata, std::string_view clientId, std::string_view redirectUri,
                             std::string_view state, std::string_view challenge) {
    return metadata.authorization + "?" +
           platform::formEncode({
               {"response_type", "code"},
               {"client_id", std::string(clientId)},
               {"redirect_uri", std::string(redirectUri)},
               {"scope", "mcp"},
               {"org_access", "all"},
               {"state", std::string(state)},
               {"code_challenge", std::string(challenge)},
               {"code_challenge_method", "S256"},
               {"brackle_cli_fallback", "1"},
           });
}

bool openBrowser(const std::string& url) noexcept {
    // The opener would also start programs or open local files for other schemes.
    std::string_view scheme(url);
    scheme = scheme.substr(0, scheme.find(':'));
    const std::string lower = asciiLowered(scheme);
    if (lower != "https" && lower != "http") return false;
    return platform::openUrl(url);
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

    // Opened before registration because the redirect URI to be registered contains the port.
    platform::LoopbackServer server;
    const std::string redirectUri = "http://127.0.0.1:" + std::to_string(server.port()) + "/callback";
    const Trace& trace = ctx.trace;
    if (trace) trace.line("sign-in: listening on 127.0.0.1 port " + std::to_string(server.port()));

    std::string clientId;
    try {
        clientId = registerClient(ctx, metadata, redirectUri);
    } catch (const Error& cause) {
        throw wrapError("client registration failed: ", cause);
    }

    auto [verifier, challenge] = pkce();
    const std::string state = randomUrlSafe(24);
    const std::string url = authorizationUrl(metadata, clientId, redirectUri, state, challenge);

    OauthResultQueue callbackQueue;
    // Serving starts before the URL is shown, so even an immediate callback finds its handler. The
    // server is declared before state and callbackQueue and is therefore destroyed after them;
    // capturing by value keeps the handler from referring to locals that are gone.
    server.serve([state, callbackQueue](const platform::LoopbackRequest& request) {
        return handleCallback(request, state, callbackQueue);
    });

    ctx.io.out << "Opening your browser to sign in. If it does not open, visit:\n"
               << "  " << terminalSafe(url, LineBreaks::Escape) << "\n";
    // Flushed first so that the address is on screen while the opener runs.
    ctx.io.out.flush();
    // A browser that does not start is no error: the user can still visit the printed address.
    const bool opened = openBrowser(url);
    if (trace) {
        trace.line("sign-in: browser opener " + (opened ? std::string("started") : std::string("not started")) +
                   " for " + traceUrl(url));
    }
    ctx.io.out << "If the browser cannot return to the CLI, paste the fallback code shown there and press Enter.\n"
               << "Fallback code: ";
    // The prompt has no newline to push it out, so it is flushed before the wait begins.
    ctx.io.out.flush();

    std::string code;
    try {
        code = waitForOauthResult(callbackQueue, ctx.io.in, kSignInTimeout, readerEndFor(ctx.io.in), trace);
    } catch (const Error&) {
        // Ends the prompt's line, so the error message starts on a line of its own.
        ctx.io.out << "\n";
        throw;
    }
    ctx.io.out << "\n";

    Credentials session;
    try {
        // The redirect URI and client ID repeat those of the authorization request, and the
        // verifier is the counterpart of the challenge sent there; a mismatch makes the server
        // refuse the code.
        session = exchange(ctx, metadata,
                           {
                               {"grant_type", "authorization_code"},
                               {"code", code},
                               {"code_verifier", verifier},
                               {"client_id", clientId},
                               {"redirect_uri", redirectUri},
                           });
    } catch (const Error& cause) {
        throw wrapError("token exchange failed: ", cause);
    }
    {
        // A refresh in another process must not write the old session back over this one.
        CredentialsLock lock(ctx.paths.credentials);
        // The old session is replaced whole, without being read: organizations stored by an
        // earlier sign-in remain only if this answer names them too.
        saveCredentials(ctx.paths.credentials, session, ctx.io.err);
    }
    printSignedIn(ctx, session);
}

}  // namespace brackle
