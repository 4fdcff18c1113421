/*
 * Turns the session file into a Credentials record and back, and picks the credential in force
 * from it. A table of fields for each record type drives both directions, and the session's table
 * reaches the organization table for the entries of its map. Loading and saving both refuse a path
 * that another user could have planted before they touch the file. updateCredentials joins the
 * parts as lock, load, change, save; code that does its own read-modify-write has to take
 * CredentialsLock before it reads.
 */
#include "auth/credentials_store.h"

#include <ostream>

#include "core/terminal_text.h"
#include "core/text.h"
#include "json/object_writer.h"
#include "json/document.h"
#include "json/record.h"
#include "platform/dirs.h"
#include "platform/files.h"
#include "settings/settings.h"

namespace brackle {

namespace {

// The member pointer names a field of OrganizationCredential, so one definition serves an
// organization and, through inheritance, the session itself. The writer has no test for the zero
// time: a credential without a recorded expiry still gets an "expiry" key.
template <typename Record>
json::Field<Record> timeField(std::string_view key, TimePoint OrganizationCredential::*member) {
    // The reader keeps the key as a view and the tables live until the program ends, so the key
    // must be a literal or text that lives as long.
    return {key,
            [key, member](const json::Value& v, Record& record) {
                std::string text;
                json::readString(v, key, text);
                auto parsed = parseRfc3339(text);
                if (!parsed) {
                    throw Error("cannot read " + std::string(key) + ": " + quote(text) + " is not an RFC 3339 time");
                }
                // Assigned only after the text has parsed, so a bad time leaves the record's
                // member as it was.
                record.*member = *parsed;
            },
            [member](json::ObjectWriter& out, std::string_view key, const Record& record) {
                out.string(key, formatRfc3339(record.*member));
            }};
}

// The fields an organization's credential and the session's top level have in common, in file
// order. An organization always writes its access token, even empty; the top level omits it.
template <typename Record>
std::vector<json::Field<Record>> tokenFields(json::Presence accessToken) {
    using json::Presence;
    return {
        json::stringField<Record>("access_token", &OrganizationCredential::accessToken, accessToken),
        json::stringField<Record>("refresh_token", &OrganizationCredential::refreshToken, Presence::OmitEmpty),
        json::stringField<Record>("client_id", &OrganizationCredential::clientId, Presence::OmitEmpty),
        timeField<Record>("expiry", &OrganizationCredential::expiry),
        json::stringField<Record>("issuer", &OrganizationCredential::issuer, Presence::OmitEmpty),
    };
}

// Built on the first call and shared by reference afterwards, so decoding many organizations does
// not rebuild the table.
const std::vector<json::Field<OrganizationCredential>>& organizationFields() {
    static const auto fields = tokenFields<OrganizationCredential>(json::Presence::Always);
    return fields;
}

json::Field<Credentials> organizationsField() {
    constexpr std::string_view key = "organizations";
    return {key,
            [key](const json::Value& v, Credentials& session) {
                json::readMap(v, key, [&](const std::string& slug, const json::Value& entry) {
                    // Declared inside the callback so that a field missing from one entry stays
                    // empty instead of taking the previous entry's value.
                    OrganizationCredential credential;
                    json::readRecord(entry, "organization credential", organizationFields(), credential);
                    // Should the same slug be reported twice, the later entry replaces the earlier
                    // one.
                    session.organizations[slug] = std::move(credential);
                });
            },
            [](json::ObjectWriter& out, std::string_view key, const Credentials& session) {
                // A session with only top-level tokens is written without an "organizations" key.
                if (session.organizations.empty()) return;
                json::ObjectWriter organizations;
                // The map yields slugs in byte order whatever order they were added in: "beta",
                // "Zed" and "acme" come out as "Zed", "acme", "beta", capitals first.
                for (const auto& [slug, entry] : session.organizations) {
                    // The entry is finished JSON by now, hence raw; writing it as a string would
                    // quote the whole object.
                    organizations.raw(slug, json::writeRecord(organizationFields(), entry));
                }
                out.raw(key, organizations.finish());
            }};
}

const std::vector<json::Field<Credentials>>& sessionFields() {
    static const auto fields = [] {
        auto table = tokenFields<Credentials>(json::Presence::OmitEmpty);
        table.push_back(json::stringField<Credentials>("active_organization", &Credentials::activeOrganization,
                                                       json::Presence::OmitEmpty));
        table.push_back(organizationsField());
        return table;
    }();
    return fields;
}

}  // namespace

std::string encodeCredentials(const Credentials& session) { return json::writeRecord(sessionFields(), session); }

Credentials decodeCredentials(std::string_view text) {
    Credentials session;
    json::readRecord(json::parseWhole(text), "credentials", sessionFields(), session);
    return session;
}

Credentials loadCredentials(const std::string& path) {
    // In the shared temporary folder another user could have left a session of theirs for this
    // program to act with.
    if (platform::plantedInSharedFolder(path)) throw Error("the session file " + path + " is not used: another user could have written it");
    return decodeCredentials(platform::readFile(path, kMaxCredentialsBytes));
}

void saveCredentials(const std::string& path, const Credentials& session, std::ostream& err) {
    // Tested before the directory is made, so a refused path leaves nothing behind.
    if (platform::plantedInSharedFolder(path)) {
        throw Error("cannot save the session: another user could have written " + path + " \u2014 set HOME or BRACKLE_CREDENTIALS");
    }
    platform::createDirectories(platform::parentDirectory(path), 0700);
    // Encoded in full before the file is touched, so a failure here leaves the stored session
    // intact.
    std::string bytes = encodeCredentials(session);
    // Tokens readable by other users are secrets stored in the clear, whatever mode the file had.
    if (platform::writeFileAtomic(path, bytes, 0600, platform::ExistingAccess::OwnerOnly)) {
        // The new file is already in place at this point, so the earlier exposure is reported as a
        // warning and the save still counts as done.
        err << "warning: the session file " << path
                   << " was readable by other users; it is now readable by you only\n";
    }
}

ActiveCredential activeOrganizationCredential(const Credentials& session) {
    // Top-level tokens count only while the map is empty; once an organization is stored they are
    // ignored, even when set.
    if (session.organizations.empty()) {
        // A refresh token alone is enough, since the caller can redeem it for an access token.
        if (session.accessToken.empty() && session.refreshToken.empty()) return {};
        // The cast copies just the token fields. The empty slug tells the caller to put a renewed
        // token back at the top level.
        return {"", static_cast<const OrganizationCredential&>(session), true};
    }
    // With "acme" and "zeta" stored, " zeta " selects zeta, while "old" matches nothing and falls
    // through to acme. The slug returned is the map's own key, so a renewed credential goes back
    // to the entry it came from.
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

Error errNotAuthenticated(const MountedKeyPath& mountedKeyPath) {
    // The path is dereferenced only after this test has passed; the other message does without it.
    if (insideAgentVell(mountedKeyPath)) {
        return Error("the Agent Vell's mounted credential is missing or unreadable (" + *mountedKeyPath +
                     "). This is a platform fault, not a missing login: you cannot sign in here, and you must "
                     "NOT ask anyone for an API key or token. Report it as a blocker");
    }
    return Error("not signed in \u2014 run `brackle login` (or set BRACKLE_API_KEY for automation)");
}

std::string credentialsLockPath(std::string_view credentialsPath) {
    return std::string(credentialsPath) + ".lock";
}

CredentialsLock::CredentialsLock(const std::string& credentialsPath) {
    // No directory means no session to protect; taking the lock would only litter a new directory.
    if (!platform::isDirectory(platform::parentDirectory(credentialsPath))) return;
    try {
        // Held until this object is destroyed, so the caller must keep it in scope across both the
        // read and the save.
        lock_.emplace(credentialsLockPath(credentialsPath));
    } catch (const Error&) {
        // Without a lock file the session is handled as it always was: unlocked.
    }
}

Credentials loadCredentialsOrNotSignedIn(const std::string& path, const MountedKeyPath& mountedKeyPath) {
    try {
        return loadCredentials(path);
    } catch (const Error&) {
        // A damaged file ends here as well as a missing one, and the original cause is dropped.
        throw errNotAuthenticated(mountedKeyPath);
    }
}

void updateCredentials(const std::string& path, const MountedKeyPath& mountedKeyPath, std::ostream& err,
                       const std::function<void(Credentials&)>& change) {
    // Taken before the read and released after the save, so a second process reads what the first
    // one wrote instead of saving an older copy over it. The change callback runs with the lock
    // held: whatever it waits for, other processes wait for too.
    CredentialsLock lock(path);
    Credentials session = loadCredentialsOrNotSignedIn(path, mountedKeyPath);
    change(session);
    saveCredentials(path, session, err);
}

}  // namespace brackle
