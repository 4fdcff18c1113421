/*
 * Answers the session commands from the credentials file that the context names, writing to the
 * context's output stream. Listing and whoami read the session, selecting changes it inside an
 * updateCredentials callback, and logout removes the file while holding a CredentialsLock. A
 * session with an empty organization map counts as a legacy one, which each command that looks at
 * organizations handles apart. Stored names and issuers pass through terminalSafe before they are
 * printed.
 */
#include "auth/session_commands.h"

#include <cstdint>

#include "auth/credentials_store.h"
#include "core/error.h"
#include "core/terminal_text.h"
#include "core/text.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "settings/settings.h"

namespace brackle {

namespace {

std::string joined(const std::vector<std::string>& names, std::string_view separator) {
    std::string out;
    for (const auto& name : names) {
        // The test is on the text so far, so leading empty names add no separator.
        if (!out.empty()) out += separator;
        out += name;
    }
    return out;
}

std::string accessTokenState(const TimePoint& expiry) {
    // Must come before the comparison, which would otherwise treat the missing expiry as a real
    // instant.
    if (expiry.isZero()) return "no expiry recorded";
    TimePoint now = platform::currentTime();
    // Strictly later, so an expiry equal to now reads "valid for 0s", and formatRemaining gets an
    // until that is not before now.
    if (compareInstants(now, expiry) > 0) return "expired (will refresh on next call)";
    return "valid for " + formatRemaining(now, expiry);
}

}  // namespace

std::string formatRemaining(const TimePoint& now, const TimePoint& until) {
    // Whole seconds and nanoseconds apart, kept separate so that far-off instants cannot overflow.
    std::int64_t seconds = until.unixSeconds - now.unixSeconds;
    std::int64_t nanos = std::int64_t{until.nanos} - now.nanos;
    // Borrows a second so that nanos is never negative: from 10.2 s to 12.1 s gives 2 s and
    // -100,000,000 ns, which becomes 1 s and 900,000,000 ns, then rounds to 2s.
    if (nanos < 0) {
        nanos += 1'000'000'000;
        seconds -= 1;
    }
    // Rounding comes before the split into units, so 59.5 s carries over to 1m0s instead of
    // showing 60s.
    if (nanos >= 500'000'000) seconds += 1;
    if (seconds <= 0) return "0s";
    // For 93787 seconds: 26 hours, 1563 % 60 = 3 minutes and 7 seconds, written 26h3m7s.
    std::int64_t hours = seconds / 3600, minutes = seconds / 60 % 60, rest = seconds % 60;
    if (hours > 0) return std::to_string(hours) + "h" + std::to_string(minutes) + "m" + std::to_string(rest) + "s";
    if (minutes > 0) return std::to_string(minutes) + "m" + std::to_string(rest) + "s";
    return std::to_string(rest) + "s";
}

void listOrganizations(Context& ctx) {
    Credentials session = loadCredentialsOrNotSignedIn(ctx.paths.credentials, ctx.mountedKeyPath);
    // A legacy session is still a valid answer here, whereas selectOrganization throws for it.
    if (session.organizations.empty()) {
        ctx.io.out << "legacy single-organization session (run `brackle login` to include all organizations)\n";
        return;
    }
    for (const auto& slug : organizationNames(session)) {
        // The star follows the stored text exactly; a stale or padded choice marks nothing.
        ctx.io.out << (slug == session.activeOrganization ? "* " : "  ") << terminalSafe(slug, LineBreaks::Escape) << "\n";
    }
}

void selectOrganization(Context& ctx, std::string_view slug) {
    // Trimmed once, so the lookup, the stored choice and the messages all use the same text.
    const std::string wanted(trimSpace(slug));
    // Under the session file's lock, so that a token refresh in another process cannot write back
    // the old choice.
    updateCredentials(ctx.paths.credentials, ctx.mountedKeyPath, ctx.io.err, [&](Credentials& session) {
        if (session.organizations.empty()) {
            throw Error("this is a legacy single-organization session \u2014 run `brackle login` once to sign in to "
                        "all organizations");
        }
        // Checked before the assignment, so an unknown name never becomes the active choice.
        if (!session.organizations.contains(wanted)) {
            throw Error("organization " + quote(wanted) + " is not in this login \u2014 available: " +
                        terminalSafe(joined(organizationNames(session), ", "), LineBreaks::Escape));
        }
        session.activeOrganization = wanted;
    });
    ctx.io.out << "Current organization: " << wanted << "\n";
}

void logout(Context& ctx) {
    const std::string path = ctx.paths.credentials;
    // A file another user may have put in the shared temporary folder is not this user's session.
    if (platform::pathExists(path) && !platform::plantedInSharedFolder(path)) {
        // A refresh running in another process must not write the session back after it is gone.
        CredentialsLock lock(path);
        platform::removeFile(path);
    }
    // Printed even when no file was removed, so signing out twice gives the same answer.
    ctx.io.out << "Signed out locally. Revoke the connection server-side with `brackle list-oauth-connections` and "
                  "`brackle revoke-oauth-connection`.\n";
}

void whoami(Context& ctx) {
    // The sources are tried in order of precedence, environment key, mounted key, then session;
    // the first one found returns before the session file is loaded.
    if (!environmentValue(ctx.env, "BRACKLE_API_KEY", "MERVANE_API_KEY").empty()) {
        ctx.io.out << "authenticated with BRACKLE_API_KEY (or its MERVANE_API_KEY compatibility alias; overrides any "
                      "session)\n";
        return;
    }
    if (mountedKeyPresent(ctx.mountedKeyPath)) {
        ctx.io.out << "authenticated with the Agent Vell's mounted key (" << *ctx.mountedKeyPath << ")\n";
        return;
    }
    Credentials session = loadCredentialsOrNotSignedIn(ctx.paths.credentials, ctx.mountedKeyPath);
    ActiveCredential active = activeOrganizationCredential(session);
    // A session can load and still yield no active credential, which is reported as not being
    // signed in.
    if (!active.found) throw errNotAuthenticated(ctx.mountedKeyPath);

    const OrganizationCredential& credential = active.credential;
    // Trimming serves only the blank test; an issuer with text is shown with its spaces.
    const std::string issuer =
        trimSpace(credential.issuer).empty() ? std::string("the control plane") : credential.issuer;
    ctx.io.out << "signed in via MCP OAuth at " << terminalSafe(issuer, LineBreaks::Escape) << "\n";
    if (!session.organizations.empty()) {
        ctx.io.out << "  organizations: " << session.organizations.size() << " stored; current "
                   << terminalSafe(active.slug, LineBreaks::Escape) << "\n";
    }
    ctx.io.out << "  access token: " << accessTokenState(credential.expiry) << "\n";
    ctx.io.out << "  refresh token: "
               << (credential.refreshToken.empty()
                       ? "absent (you will need to sign in again when the access token expires)"
                       : "stored")
               << "\n";
    ctx.io.out << "  credentials:   " << ctx.paths.credentials << "\n";
}

}  // namespace brackle
