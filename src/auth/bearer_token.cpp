#include "auth/bearer_token.h"

#include "auth/auth_client.h"
#include "auth/credentials_store.h"
#include "core/error.h"
#include "core/text.h"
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

std::string sessionToken(Context& ctx) {
    SessionChoice choice = readSession(ctx.paths.credentials, ctx.mountedKeyPath);
    if (usableNow(choice.active.credential)) return choice.active.credential.accessToken;
    if (choice.active.credential.refreshToken.empty()) throw Error("session expired \u2014 run `brackle login` again");

    // Many processes may find the same expired token at once. A server that rotates refresh
    // tokens revokes the whole session when one is redeemed twice, so only one of them refreshes:
    // the others wait here and then find the renewed token in the file.
    CredentialsLock lock(ctx.paths.credentials);
    choice = readSession(ctx.paths.credentials, ctx.mountedKeyPath);
    const OrganizationCredential& current = choice.active.credential;
    if (usableNow(current)) return current.accessToken;
    if (current.refreshToken.empty()) throw Error("session expired \u2014 run `brackle login` again");

    OrganizationCredential renewed;
    try {
        renewed = refreshAccessToken(ctx, current);
    } catch (const Error& failure) {
        throw wrapError("session expired and could not be refreshed (", failure,
                        ") \u2014 run `brackle login` again");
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
    std::string apiKey = environmentValue(ctx.env, "BRACKLE_API_KEY", "MERVANE_API_KEY");
    if (!apiKey.empty()) return apiKey;
    std::string mounted = mountedKey(ctx.mountedKeyPath);
    if (!mounted.empty()) return mounted;
    std::string bearer = environmentValue(ctx.env, "BRACKLE_MCP_BEARER", "MERVANE_MCP_BEARER");
    if (!bearer.empty()) return bearer;
    return sessionToken(ctx);
}

}  // namespace brackle
