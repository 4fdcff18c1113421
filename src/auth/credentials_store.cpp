#include "auth/credentials_store.h"

#include "core/text.h"
#include "json/compact_writer.h"
#include "json/ordered_value.h"
#include "json/record_reader.h"
#include "platform/dirs.h"
#include "settings/settings.h"

namespace brackle {

namespace {

void readTime(const json::Value& v, std::string_view key, TimePoint& target) {
    std::string text;
    json::readString(v, key, text);
    auto parsed = parseRfc3339(text);
    if (!parsed) throw Error("cannot read " + std::string(key) + ": " + quote(text) + " is not an RFC 3339 time");
    target = *parsed;
}

OrganizationCredential decodeOrganization(const json::Value& v) {
    OrganizationCredential entry;
    json::readRecord(v, "organization credential", {
        {"access_token", [&](const json::Value& m) { json::readString(m, "access_token", entry.accessToken); }},
        {"refresh_token", [&](const json::Value& m) { json::readString(m, "refresh_token", entry.refreshToken); }},
        {"client_id", [&](const json::Value& m) { json::readString(m, "client_id", entry.clientId); }},
        {"expiry", [&](const json::Value& m) { readTime(m, "expiry", entry.expiry); }},
        {"issuer", [&](const json::Value& m) { json::readString(m, "issuer", entry.issuer); }},
    });
    return entry;
}

std::string encodeOrganization(const OrganizationCredential& entry) {
    json::ObjectWriter out;
    out.string("access_token", entry.accessToken);
    if (!entry.refreshToken.empty()) out.string("refresh_token", entry.refreshToken);
    if (!entry.clientId.empty()) out.string("client_id", entry.clientId);
    out.string("expiry", formatRfc3339(entry.expiry));
    if (!entry.issuer.empty()) out.string("issuer", entry.issuer);
    return out.finish();
}

}  // namespace

std::string encodeCredentials(const Credentials& session) {
    json::ObjectWriter out;
    if (!session.accessToken.empty()) out.string("access_token", session.accessToken);
    if (!session.refreshToken.empty()) out.string("refresh_token", session.refreshToken);
    if (!session.clientId.empty()) out.string("client_id", session.clientId);
    out.string("expiry", formatRfc3339(session.expiry));
    if (!session.issuer.empty()) out.string("issuer", session.issuer);
    if (!session.activeOrganization.empty()) out.string("active_organization", session.activeOrganization);
    if (!session.organizations.empty()) {
        json::ObjectWriter organizations;
        for (const auto& [slug, entry] : session.organizations) organizations.raw(slug, encodeOrganization(entry));
        out.raw("organizations", organizations.finish());
    }
    return out.finish();
}

Credentials decodeCredentials(std::string_view text) {
    json::Value document = json::parseWhole(text);
    Credentials session;
    json::readRecord(document, "credentials", {
        {"access_token", [&](const json::Value& m) { json::readString(m, "access_token", session.accessToken); }},
        {"refresh_token", [&](const json::Value& m) { json::readString(m, "refresh_token", session.refreshToken); }},
        {"client_id", [&](const json::Value& m) { json::readString(m, "client_id", session.clientId); }},
        {"expiry", [&](const json::Value& m) { readTime(m, "expiry", session.expiry); }},
        {"issuer", [&](const json::Value& m) { json::readString(m, "issuer", session.issuer); }},
        {"active_organization",
         [&](const json::Value& m) { json::readString(m, "active_organization", session.activeOrganization); }},
        {"organizations",
         [&](const json::Value& m) {
             json::readMap(m, "organizations", [&](const std::string& slug, const json::Value& entry) {
                 session.organizations[slug] = decodeOrganization(entry);
             });
         }},
    });
    return session;
}

Credentials loadCredentials(const Context& ctx) {
    return decodeCredentials(platform::readFile(ctx.paths.credentials, kMaxCredentialsBytes));
}

void saveCredentials(const Context& ctx, const Credentials& session) {
    std::string path = ctx.paths.credentials;
    platform::createDirectories(platform::parentDirectory(path), 0700);
    std::string bytes = encodeCredentials(session);
    // Tokens readable by other users are secrets stored in the clear, whatever mode the file had.
    if (platform::writeFileAtomic(path, bytes, 0600, platform::ExistingAccess::OwnerOnly)) {
        ctx.io.err << "warning: the session file " << path
                   << " was readable by other users; it is now readable by you only\n";
    }
}

ActiveCredential activeOrganizationCredential(const Credentials& session) {
    if (session.organizations.empty()) {
        if (session.accessToken.empty() && session.refreshToken.empty()) return {};
        return {"",
                {session.accessToken, session.refreshToken, session.clientId, session.expiry, session.issuer},
                true};
    }
    std::string active(trimSpace(session.activeOrganization));
    if (auto entry = session.organizations.find(active); entry != session.organizations.end()) {
        return {entry->first, entry->second, true};
    }
    // A stale or empty choice falls back to the smallest slug; the file keeps what it says.
    const auto& first = *session.organizations.begin();
    return {first.first, first.second, true};
}

std::vector<std::string> organizationNames(const Credentials& session) {
    std::vector<std::string> names;
    names.reserve(session.organizations.size());
    for (const auto& entry : session.organizations) names.push_back(entry.first);
    return names;
}

Error errNotAuthenticated(const Context& ctx) {
    if (insideAgentVell(ctx.mountedKeyPath)) {
        return Error("the Agent Vell's mounted credential is missing or unreadable (" + ctx.mountedKeyPath +
                     "). This is a platform fault, not a missing login: you cannot sign in here, and you must "
                     "NOT ask anyone for an API key or token. Report it as a blocker");
    }
    return Error("not signed in \u2014 run `brackle login` (or set BRACKLE_API_KEY for automation)");
}

std::string credentialsLockPath(const Context& ctx) { return ctx.paths.credentials + ".lock"; }

CredentialsLock::CredentialsLock(const Context& ctx) {
    // No directory means no session to protect; taking the lock would only litter a new directory.
    if (!platform::isDirectory(platform::parentDirectory(ctx.paths.credentials))) return;
    try {
        lock_.emplace(credentialsLockPath(ctx));
    } catch (const Error&) {
        // Without a lock file the session is handled as it always was: unlocked.
    }
}

void updateCredentials(Context& ctx, const std::function<void(Credentials&)>& change) {
    CredentialsLock lock(ctx);
    Credentials session;
    try {
        session = loadCredentials(ctx);
    } catch (const Error&) {
        throw errNotAuthenticated(ctx);
    }
    change(session);
    saveCredentials(ctx, session);
}

}  // namespace brackle
