#include "auth/bearer_token.h"

#include <chrono>

#include "auth/auth_client.h"
#include "auth/credentials_store.h"
#include "core/error.h"
#include "core/text.h"
#include "core/trace.h"
#include "core/time.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "settings/settings.h"

namespace brackle {

namespace {

// A token this close to its expiry is renewed first, so it cannot run out in flight.
constexpr std::int64_t kExpiryMarginSeconds = 30;
// A key is a line of text; anything near this size is not one.
constexpr std::size_t kMaxKeyFileBytes = 64 * 1024;

// The Agent Vell's key, or "" when the file is missing, unreadable or blank.
std::string mountedKey(const MountedKeyPath& mountedKeyPath) {
    if (!mountedKeyPath) return {};
    try {
        return std::string(trimSpace(platform::readFile(*mountedKeyPath, kMaxKeyFileBytes)));
    } catch (const Error&) {
        return {};
    }
}

bool usableNow(const OrganizationCredential& credential) {
    if (credential.accessToken.empty()) return false;
    if (credential.expiry.isZero()) return true;
    TimePoint deadline = addSeconds(credential.expiry, -kExpiryMarginSeconds);
    return compareInstants(platform::currentTime(), deadline) < 0;
}

struct SessionChoice {
    Credentials session;
    ActiveCredential active;
};

// The stored session and its credential in force; any failure is "not signed in".
SessionChoice readSession(const std::string& path, const MountedKeyPath& mountedKeyPath) {
    SessionChoice choice;
    choice.session = loadCredentialsOrNotSignedIn(path, mountedKeyPath);
    choice.active = activeOrganizationCredential(choice.session);
    if (!choice.active.found) throw errNotAuthenticated(mountedKeyPath);
    return choice;
}

void storeRenewed(Credentials& session, const std::string& slug, const OrganizationCredential& renewed) {
    if (!slug.empty()) {
        session.organizations[slug] = renewed;
        return;
    }
    session.accessToken = renewed.accessToken;
    session.refreshToken = renewed.refreshToken;
    session.clientId = renewed.clientId;
    session.expiry = renewed.expiry;
    session.issuer = renewed.issuer;
}

// "expires 2026-01-02T03:04:05Z" or "no expiry recorded"; never the token itself.
std::string describeExpiry(const TimePoint& expiry) {
    return expiry.isZero() ? "no expiry recorded" : "expires " + formatRfc3339(expiry);
}

void traceSessionChoice(const Trace& trace, const std::string& path, const SessionChoice& choice) {
    const ActiveCredential& active = choice.active;
    trace.line("token: session " + path + ", " +
               (active.slug.empty() ? std::string("no organization") : "organization " + active.slug) + ", " +
               describeExpiry(active.credential.expiry) + (usableNow(active.credential) ? "" : " (expired or about to)"));
}

std::string sessionToken(Context& ctx) {
    const Trace& trace = ctx.trace;
    SessionChoice choice = readSession(ctx.paths.credentials, ctx.mountedKeyPath);
    if (trace) traceSessionChoice(trace, ctx.paths.credentials, choice);
    if (usableNow(choice.active.credential)) return choice.active.credential.accessToken;
    if (choice.active.credential.refreshToken.empty()) throw Error("session expired \u2014 run `brackle login` again");

    // Many processes may find the same expired token at once. A server that rotates refresh
    // tokens revokes the whole session when one is redeemed twice, so only one of them refreshes:
    // the others wait here and then find the renewed token in the file.
    const auto waitStart = std::chrono::steady_clock::now();
    CredentialsLock lock(ctx.paths.credentials);
    if (trace) trace.line("token: session lock taken after " + traceMillis(std::chrono::steady_clock::now() - waitStart));
    choice = readSession(ctx.paths.credentials, ctx.mountedKeyPath);
    const OrganizationCredential& current = choice.active.credential;
    if (usableNow(current)) {
        if (trace) trace.line("token: another process refreshed the session; " + describeExpiry(current.expiry));
        return current.accessToken;
    }
    if (current.refreshToken.empty()) throw Error("session expired \u2014 run `brackle login` again");

    OrganizationCredential renewed;
    try {
        if (trace) trace.line("token: refreshing the session");
        renewed = refreshAccessToken(ctx, current);
    } catch (const Error& failure) {
        if (trace) trace.line("token: refresh failed");
        throw wrapError("session expired and could not be refreshed (", failure,
                        ") \u2014 run `brackle login` again");
    }
    if (trace) {
        trace.line("token: refreshed; " + describeExpiry(renewed.expiry) +
                   (renewed.refreshToken == current.refreshToken ? ", refresh token kept" : ", refresh token renewed"));
    }
    storeRenewed(choice.session, choice.active.slug, renewed);
    try {
        saveCredentials(ctx.paths.credentials, choice.session, ctx.io.err);
    } catch (const Error& failure) {
        ctx.io.err << "warning: could not save refreshed credentials: " << failure.message() << "\n";
    }
    return renewed.accessToken;
}

}  // namespace

std::string bearerToken(Context& ctx) {
    const Trace& trace = ctx.trace;
    std::string apiKey = environmentValue(ctx.env, "BRACKLE_API_KEY", "MERVANE_API_KEY");
    if (!apiKey.empty()) {
        if (trace) trace.line("token: API key from " + std::string(settingSource(ctx.env, "BRACKLE_API_KEY", "MERVANE_API_KEY")));
        return apiKey;
    }
    std::string mounted = mountedKey(ctx.mountedKeyPath);
    if (!mounted.empty()) {
        if (trace) trace.line("token: mounted key " + *ctx.mountedKeyPath);
        return mounted;
    }
    std::string bearer = environmentValue(ctx.env, "BRACKLE_MCP_BEARER", "MERVANE_MCP_BEARER");
    if (!bearer.empty()) {
        if (trace) trace.line("token: bearer token from " + std::string(settingSource(ctx.env, "BRACKLE_MCP_BEARER", "MERVANE_MCP_BEARER")));
        return bearer;
    }
    return sessionToken(ctx);
}

}  // namespace brackle
