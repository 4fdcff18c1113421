#include "auth/credentials_store.h"

#include "core/text.h"
#include "json/compact_writer.h"
#include "json/ordered_value.h"
#include "json/record_reader.h"
#include "platform/dirs.h"
#include "settings/settings.h"

namespace brackle {

namespace {

void readTime(const json::value& v, std::string_view key, json::timePoint& target) {
    std::string text;
    json::readString(v, key, text);
    auto parsed = json::parseRfc3339(text);
    if (!parsed) throw Error("cannot read " + std::string(key) + ": " + quote(text) + " is not an RFC 3339 time");
    target = *parsed;
}

organizationCredential decodeOrganization(const json::value& v) {
    organizationCredential entry;
    json::readRecord(v, "organization credential", {
        {"access_token", [&](const json::value& m) { json::readString(m, "access_token", entry.AccessToken); }},
        {"refresh_token", [&](const json::value& m) { json::readString(m, "refresh_token", entry.RefreshToken); }},
        {"client_id", [&](const json::value& m) { json::readString(m, "client_id", entry.ClientID); }},
        {"expiry", [&](const json::value& m) { readTime(m, "expiry", entry.Expiry); }},
        {"issuer", [&](const json::value& m) { json::readString(m, "issuer", entry.Issuer); }},
    });
    return entry;
}

std::string encodeOrganization(const organizationCredential& entry) {
    json::objectWriter out;
    out.string("access_token", entry.AccessToken);
    if (!entry.RefreshToken.empty()) out.string("refresh_token", entry.RefreshToken);
    if (!entry.ClientID.empty()) out.string("client_id", entry.ClientID);
    out.string("expiry", json::formatRfc3339(entry.Expiry));
    if (!entry.Issuer.empty()) out.string("issuer", entry.Issuer);
    return out.finish();
}

}  // namespace

std::string encodeCredentials(const credentials& session) {
    json::objectWriter out;
    if (!session.AccessToken.empty()) out.string("access_token", session.AccessToken);
    if (!session.RefreshToken.empty()) out.string("refresh_token", session.RefreshToken);
    if (!session.ClientID.empty()) out.string("client_id", session.ClientID);
    out.string("expiry", json::formatRfc3339(session.Expiry));
    if (!session.Issuer.empty()) out.string("issuer", session.Issuer);
    if (!session.ActiveOrganization.empty()) out.string("active_organization", session.ActiveOrganization);
    if (!session.Organizations.empty()) {
        json::objectWriter organizations;
        for (const auto& [slug, entry] : session.Organizations) organizations.raw(slug, encodeOrganization(entry));
        out.raw("organizations", organizations.finish());
    }
    return out.finish();
}

credentials decodeCredentials(std::string_view text) {
    json::value document = json::parseWhole(text);
    credentials session;
    json::readRecord(document, "credentials", {
        {"access_token", [&](const json::value& m) { json::readString(m, "access_token", session.AccessToken); }},
        {"refresh_token", [&](const json::value& m) { json::readString(m, "refresh_token", session.RefreshToken); }},
        {"client_id", [&](const json::value& m) { json::readString(m, "client_id", session.ClientID); }},
        {"expiry", [&](const json::value& m) { readTime(m, "expiry", session.Expiry); }},
        {"issuer", [&](const json::value& m) { json::readString(m, "issuer", session.Issuer); }},
        {"active_organization",
         [&](const json::value& m) { json::readString(m, "active_organization", session.ActiveOrganization); }},
        {"organizations",
         [&](const json::value& m) {
             json::readMap(m, "organizations", [&](const std::string& slug, const json::value& entry) {
                 session.Organizations[slug] = decodeOrganization(entry);
             });
         }},
    });
    return session;
}

credentials loadCredentials(const Context& ctx) {
    return decodeCredentials(platform::readFile(credentialsPath(ctx.env), kMaxCredentialsBytes));
}

void saveCredentials(const Context& ctx, const credentials& session) {
    std::string path = credentialsPath(ctx.env);
    platform::createDirectories(platform::parentDirectory(path), 0700);
    std::string bytes = encodeCredentials(session);
    // Tokens readable by other users are secrets stored in the clear, whatever mode the file had.
    if (platform::writeFileAtomic(path, bytes, 0600, platform::ExistingAccess::OwnerOnly)) {
        ctx.io.err << "warning: the session file " << path
                   << " was readable by other users; it is now readable by you only\n";
    }
}

activeCredential activeOrganizationCredential(const credentials& session) {
    if (session.Organizations.empty()) {
        if (session.AccessToken.empty() && session.RefreshToken.empty()) return {};
        return {"",
                {session.AccessToken, session.RefreshToken, session.ClientID, session.Expiry, session.Issuer},
                true};
    }
    std::string active(trimSpace(session.ActiveOrganization));
    if (auto entry = session.Organizations.find(active); entry != session.Organizations.end()) {
        return {entry->first, entry->second, true};
    }
    // A stale or empty choice falls back to the smallest slug; the file keeps what it says.
    const auto& first = *session.Organizations.begin();
    return {first.first, first.second, true};
}

std::vector<std::string> organizationNames(const credentials& session) {
    std::vector<std::string> names;
    names.reserve(session.Organizations.size());
    for (const auto& entry : session.Organizations) names.push_back(entry.first);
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

std::string credentialsLockPath(const Context& ctx) { return credentialsPath(ctx.env) + ".lock"; }

credentialsLock::credentialsLock(const Context& ctx) {
    // No directory means no session to protect; taking the lock would only litter a new directory.
    if (!platform::isDirectory(platform::parentDirectory(credentialsPath(ctx.env)))) return;
    try {
        lock_.emplace(credentialsLockPath(ctx));
    } catch (const Error&) {
        // Without a lock file the session is handled as it always was: unlocked.
    }
}

void updateCredentials(Context& ctx, const std::function<void(credentials&)>& change) {
    credentialsLock lock(ctx);
    credentials session;
    try {
        session = loadCredentials(ctx);
    } catch (const Error&) {
        throw errNotAuthenticated(ctx);
    }
    change(session);
    saveCredentials(ctx, session);
}

}  // namespace brackle
