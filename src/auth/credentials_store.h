#pragma once
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/time.h"
#include "platform/files.h"
#include "settings/settings.h"

namespace brackle {

// The tokens of one organization.
struct OrganizationCredential {
    std::string accessToken;
    std::string refreshToken;
    std::string clientId;
    TimePoint expiry;  // the zero time: no expiry recorded
    std::string issuer;
};

// The whole session file: per-organization credentials, or the legacy top-level tokens alone,
// which are an organization's fields kept at the top.
struct Credentials : OrganizationCredential {
    std::string activeOrganization;
    std::map<std::string, OrganizationCredential> organizations;  // ordered by slug, bytewise
};

// The credential in force and the slug it is stored under (empty for a legacy session).
struct ActiveCredential {
    std::string slug;
    OrganizationCredential credential;
    bool found = false;
};

// The largest session file read: thousands of organizations' tokens fit many times over.
inline constexpr std::size_t kMaxCredentialsBytes = std::size_t{16} << 20;

// Reads and decodes the session file at path (a regular file of at most kMaxCredentialsBytes);
// throws the read or decode error unchanged.
Credentials loadCredentials(const std::string& path);

// As loadCredentials, where any failure to read the session means the same to the user: there is
// no usable sign-in (errNotAuthenticated).
Credentials loadCredentialsOrNotSignedIn(const std::string& path, const MountedKeyPath& mountedKeyPath);

// Writes the session file at path whole and atomically: parent directory 0700, a new file 0600, an
// existing file loses any access for group and others, with a warning on err when it had some.
// Throws the first failure unchanged.
void saveCredentials(const std::string& path, const Credentials& session, std::ostream& err);

// The session file's exact text: compact, keys in field order, organizations by slug.
std::string encodeCredentials(const Credentials& session);

// Decodes the session file's text; throws on malformed JSON, a wrong type or a bad expiry.
Credentials decodeCredentials(std::string_view text);

// The credential in force: the active organization's (trimmed name), else the smallest slug's,
// else the legacy top-level tokens when either token is set.
ActiveCredential activeOrganizationCredential(const Credentials& session);

// Every stored organization slug in ascending byte order.
std::vector<std::string> organizationNames(const Credentials& session);

// The error for "no usable credential", worded for inside or outside the Agent Vell (told apart by
// mountedKeyPath, which the wording names).
Error errNotAuthenticated(const MountedKeyPath& mountedKeyPath);

// The lock that serialises read-modify-write of the session file across processes. Holding it
// waits for other holders. When the session's directory is missing, or the lock file cannot be
// made (a read-only directory), it holds nothing and the caller goes ahead unlocked.
class CredentialsLock {
public:
    // Waits for and takes the lock of the session file at credentialsPath, or holds nothing.
    explicit CredentialsLock(const std::string& credentialsPath);

private:
    std::optional<platform::FileLock> lock_;
};

// Path of the lock file beside the session file at credentialsPath.
std::string credentialsLockPath(std::string_view credentialsPath);

// Under the session file's lock: reads the session at path (any failure becomes
// errNotAuthenticated(mountedKeyPath)), lets change edit it (an exception from change saves
// nothing), then saves it with saveCredentials's warning on err (failure thrown as is).
void updateCredentials(const std::string& path, const MountedKeyPath& mountedKeyPath, std::ostream& err,
                       const std::function<void(Credentials&)>& change);

}  // namespace brackle
